#pragma once
// The installer's receipts on one volume: for every installed package a property list
// "<identifier>.plist" (PackageIdentifier, PackageVersion, InstallPrefixPath, InstallDate, ...)
// and its bill of materials "<identifier>.bom", kept in the receipt folders. Read only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemPaths.h"
#include "platform/receipts/BillOfMaterials.h"

namespace sorvanto::platform::receipts {

// The folders holding receipts, relative to the volume, searched in this order.
inline constexpr std::array<std::string_view, 2> kReceiptFolders = {
    "/var/db/receipts",
    "/Library/Apple/System/Library/Receipts",
};

// Receipt property lists are a few hundred bytes; bills of materials of large packages run to
// tens of megabytes.
inline constexpr std::size_t kReceiptPlistLimit = 1024 * 1024;
inline constexpr std::size_t kBomFileLimit = 256 * 1024 * 1024;
// Receipt files listed per folder; a folder holding more is refused rather than listed in part.
inline constexpr std::size_t kReceiptListLimit = 1'000'000;

// Whether a package identifier may name receipt files: not empty, not beginning with "-" (it
// would read as an option to a tool), without "/" (it would leave the receipt folder) and
// without NUL.
bool isUsableIdentifier(std::string_view identifier);

// What a receipt property list says.
struct ReceiptInfo {
    std::string packageIdentifier;
    std::string installPrefixPath;
    std::optional<std::string> packageVersion;
    // Seconds since 1970.
    std::optional<std::int64_t> installTime;
};

// A receipt that cannot be found or read; the message is for the user of the tool.
class ReceiptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReceiptStore {
public:
    // The receipts of `volume` (a system path, "/" for the system volume) under the system root.
    // Throws std::invalid_argument for a relative volume or one with a ".." component.
    ReceiptStore(SystemPaths paths, std::string volume = "/");

    // The volume as the tool names it: "/" or the volume's path with a trailing "/".
    std::string volumeName() const;

    // Every identifier that has a receipt property list (a regular file, links followed) in one
    // of the folders, sorted by bytes, without repeats. Names that could not be printed one to a
    // line (empty, holding a line feed) are left out. Throws ReceiptError when a folder that
    // exists cannot be listed or holds more than kReceiptListLimit entries.
    std::vector<std::string> identifiers() const;

    // The receipt property list of a package, from the first folder that has it. Throws
    // ReceiptError for an unusable identifier (before any file is looked at), a package without
    // a receipt, and a receipt that is too large, not a dictionary or lacks PackageIdentifier or
    // InstallPrefixPath.
    ReceiptInfo info(const std::string& identifier) const;

    // The paths of the package's bill of materials, beside its property list, as bomPaths gives
    // them. Throws ReceiptError as info() does, and for a missing, too large or damaged bill of
    // materials.
    std::vector<std::string> paths(const std::string& identifier) const;

private:
    // The resolved folder holding the package's property list.
    std::string folderOf(const std::string& identifier) const;
    std::vector<std::string> folders() const;

    SystemPaths paths_;
    std::string volume_;
};

}  // namespace sorvanto::platform::receipts
