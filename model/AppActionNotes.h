#pragma once
// Remarks an action on an application leaves for the user while it still succeeds (a login item
// that is still listed, a registration to finish in the system's settings), kept per result-item
// id until the item's outcome is reported. Memory only; nothing is persisted.

#include <string>
#include <vector>

namespace sorvanto::AppActionNotes {

// Removes every note of the item.
void reset(const std::string& itemID);
// Appends a note after the item's existing notes.
void add(const std::string& note, const std::string& itemID);
// The item's notes in the order they were added; they are removed.
std::vector<std::string> take(const std::string& itemID);

}  // namespace sorvanto::AppActionNotes
