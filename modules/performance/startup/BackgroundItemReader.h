#pragma once
// The system's dump of login and background registrations, read strictly, and the process-wide
// snapshot of it. Only reading the registrations as root stores a snapshot; every other reader
// takes the stored one while it is younger than 300 s and is told to ask for a new reading
// otherwise, so no scan ever prompts for an administrator password.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "model/records/BackgroundItemInventory.h"
#include "platform/Dates.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::BackgroundItemInventory {

class InventoryError : public std::runtime_error {
public:
    enum class Kind { authorizationRequired, unavailable, unsupportedFormat, malformedRecord, conflictingRecords };
    explicit InventoryError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Parses a whole dump; throws InventoryError (unsupportedFormat, malformedRecord,
// conflictingRecords). Touches nothing.
Snapshot parse(const std::string& text);

// The stored snapshot while it is at least 0 and less than 300 s old; otherwise
// authorizationRequired, or an empty snapshot (no registrations) where the dump tool `tool` does
// not exist, so there is nothing a reading could ever find. `now` is the clock (tests move it).
Snapshot capture(
    const std::function<Date()>& now = [] { return std::chrono::system_clock::now(); },
    const std::string& tool = "/usr/bin/sfltool");

// Runs the dump tool as root behind one prompt, parses its output and stores the snapshot. The
// tool does not exist on this system: without it the reading is unavailable and nobody is asked.
void readRegistrations(
    const std::function<Date()>& now = [] { return std::chrono::system_clock::now(); },
    const PrivilegedRunner::Executor& executor = {}, const std::string& tool = "/usr/bin/sfltool");

// Drops the stored snapshot (tests).
void clearStored();

}  // namespace sorvanto::BackgroundItemInventory
