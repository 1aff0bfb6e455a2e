#pragma once
// The edits of the Ignore List pane on the stored "ignoreList". Each edit reads the stored list
// again just before it writes, so a change made elsewhere while the pane was open (another
// window, another process on the same file) is merged, never overwritten by the pane's old copy.
//
// Entries are kept in the form the cleaning executor compares paths in: standardised (no "."
// or "..", no doubled or trailing slash) with the parent's symbolic links resolved. An entry
// covers a path equal to it or below it by whole components, so "/a/b" covers "/a/b/c" and not
// "/a/bc".

#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace sorvanto::IgnoreListEdit {

inline constexpr const char* kKey = "ignoreList";

// The stored list; empty when absent or not a list of strings.
std::vector<std::string> stored(const platform::UserDefaults& defaults);

// The executor's form of an entry; empty for a path that is not absolute or holds a NUL.
std::string normalized(const std::string& path);

// Adds the paths (normalised; unusable ones dropped) to the list stored now, removes
// duplicates, sorts by plain string order, writes it and returns it.
std::vector<std::string> add(platform::UserDefaults& defaults, const std::vector<std::string>& paths);

// Removes every entry equal to `path` from the list stored now, keeping the others' order,
// writes it and returns it.
std::vector<std::string> remove(platform::UserDefaults& defaults, const std::string& path);

}  // namespace sorvanto::IgnoreListEdit
