#pragma once
// The system journal (systemd-journald's store), its own tool, which root may ask to remove
// archived journal files, and the system's log folder beside it.

#include <string>
#include <vector>

namespace sorvanto::platform::SystemJournal {

// The command, to run as root, that removes the archived journal files older than `days` days;
// the active files stay.
std::vector<std::string> vacuumCommand(int days);

// The folder of the system's log files, in the system's form ("/var/log"): the services' own logs
// and their rotated copies, and the journal's persistent store in its "journal" folder.
const std::string& logFolder();

}  // namespace sorvanto::platform::SystemJournal
