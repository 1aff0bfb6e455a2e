#pragma once
// The system journal (systemd-journald's store) and its own tool, which root may ask to remove
// archived journal files.

#include <string>
#include <vector>

namespace sorvanto::platform::SystemJournal {

// The command, to run as root, that removes the archived journal files older than `days` days;
// the active files stay.
std::vector<std::string> vacuumCommand(int days);

}  // namespace sorvanto::platform::SystemJournal
