#pragma once
// Local backups of phones and tablets in the home's device backup folder, grouped by device,
// newest first: the newest of each device is kept unselected and tagged, the older ones are
// offered, and backups without a device name form a "Broken Backups" group.
#include <optional>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "platform/Dates.h"

namespace sorvanto::IOSBackupsScanner {

struct Backup {
    std::string path;
    std::optional<std::string> deviceKey;
    std::optional<std::string> deviceName;
    std::optional<std::string> productType;
    std::optional<Date> date;
    std::optional<Date> modified;
    bool operator==(const Backup&) const = default;
};

// The device groups, largest first, then the broken group when there is one. `root` absent:
// the home's "Library/Application Support/MobileSync/Backup". Never throws.
std::vector<CleanGroup> groups(const ScanContext& context, const std::optional<std::string>& root, Date now);
// What one backup folder's "Info.plist" and "Status.plist" say about it.
Backup read(const std::string& path);

}  // namespace sorvanto::IOSBackupsScanner
