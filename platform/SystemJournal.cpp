#include "platform/SystemJournal.h"

namespace sorvanto::platform::SystemJournal {

std::vector<std::string> vacuumCommand(int days) {
    return {"/usr/bin/journalctl", "--vacuum-time=" + std::to_string(days) + "d"};
}

}  // namespace sorvanto::platform::SystemJournal
