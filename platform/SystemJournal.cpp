#include "platform/SystemJournal.h"

namespace sorvanto::platform::SystemJournal {

std::vector<std::string> vacuumCommand(int days) {
    return {"/usr/bin/journalctl", "--vacuum-time=" + std::to_string(days) + "d"};
}

const std::string& logFolder() {
    static const std::string folder = "/var/log";
    return folder;
}

}  // namespace sorvanto::platform::SystemJournal
