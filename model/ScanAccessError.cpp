#include "model/ScanAccessError.h"

#include <fmt/format.h>

#include "platform/Localization.h"

namespace sorvanto {

ScanAccessError ScanAccessError::unreadableLocation(const std::string& path) {
    return ScanAccessError(
        Kind::unreadableLocation, path,
        fmt::format(fmt::runtime(tr("The scan could not read {}. Enable Full Disk Access in Settings and try again.")),
                    path));
}

}  // namespace sorvanto
