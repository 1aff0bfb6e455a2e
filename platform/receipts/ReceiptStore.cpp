/*
 * Finds and reads receipts by searching the receipt folders of one volume in a fixed order.
 * Listing walks all the folders and merges what they hold, while reading a property list or a bill
 * of materials first picks the first folder with the package's property list, so both files come
 * from the same place. The object keeps only the root and the volume, so each call looks at the
 * folders anew.
 */
#include "platform/receipts/ReceiptStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <plist/plist.h>

#include "platform/Dates.h"
#include "platform/PropertyListFile.h"

namespace sorvanto::platform::receipts {

namespace {

using codesign::PropertyList;

constexpr std::string_view kPlistSuffix = ".plist";

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string noReceipt(const std::string& identifier, const std::string& volume) {
    return fmt::format("No receipt for '{}' found at '{}'.", identifier, volume);
}

}  // namespace

// The empty test comes first because front() needs a character. A NUL would cut the path short in
// the C calls: "a\0b" would look up "a".
bool isUsableIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.front() != '-' && identifier.find('/') == std::string_view::npos &&
           identifier.find('\0') == std::string_view::npos;
}

// The check reads the members, as the parameters have been moved from by then.
ReceiptStore::ReceiptStore(SystemPaths paths, std::string volume)
    : paths_(std::move(paths)), volume_(std::move(volume)) {
    // Both are checked now, so that no later lookup can fail on them.
    (void)paths_.resolve(volume_);
}

// Trailing slashes are dropped before one is added: "/Volumes/Disk//" gives "/Volumes/Disk/", and
// "/" stays as it is.
std::string ReceiptStore::volumeName() const {
    std::string name = volume_;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name != "/") name += '/';
    return name;
}

// Here the last slash goes too, so "/" becomes "" and the join gives "/var/db/receipts" without a
// double slash.
std::vector<std::string> ReceiptStore::folders() const {
    std::string base = volume_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::vector<std::string> result;
    for (std::string_view folder : kReceiptFolders) result.push_back(paths_.resolve(base + std::string(folder)));
    return result;
}

std::vector<std::string> ReceiptStore::identifiers() const {
    std::set<std::string> found;
    for (const std::string& folder : folders()) {
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
        if (!listing) {
            // A volume need not have both folders, so a missing one counts as empty. Other errors,
            // such as a refused permission, throw, because a partial list would look complete.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            throw ReceiptError(fmt::format("Cannot read the receipts in '{}': {}", folder, std::strerror(errno)));
        }
        const int fd = ::dirfd(listing.get());
        std::size_t seen = 0;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared on each turn because a failed fstatat below may have left a
            // value in it.
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    throw ReceiptError(
                        fmt::format("Cannot read the receipts in '{}': {}", folder, std::strerror(errno)));
                }
                break;
            }
            // Counted before the filters, so entries that are not receipts use up the limit too.
            if (++seen > kReceiptListLimit) throw ReceiptError(fmt::format("Too many receipts in '{}'.", folder));
            const std::string_view name = entry->d_name;
            // With "<=" a file named just ".plist" is dropped, as its identifier would be empty.
            // "com.example.app.plist" has 21 bytes and keeps its first 15.
            if (name.size() <= kPlistSuffix.size() || !name.ends_with(kPlistSuffix)) continue;
            const std::string_view identifier = name.substr(0, name.size() - kPlistSuffix.size());
            if (identifier.find('\n') != std::string_view::npos) continue;
            struct stat status {};
            if (::fstatat(fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
            // The set stores its own copy; the view points into the directory entry, which the
            // next readdir may overwrite.
            found.emplace(identifier);
        }
    }
    return {found.begin(), found.end()};
}

// Both info() and paths() pass through here, so paths() also needs the property list to exist,
// though it reads only the file beside it.
std::string ReceiptStore::folderOf(const std::string& identifier) const {
    if (!isUsableIdentifier(identifier))
        throw ReceiptError(fmt::format("Invalid package identifier '{}'.", identifier));
    for (const std::string& folder : folders()) {
        if (isRegularFile(folder + "/" + identifier + std::string(kPlistSuffix))) return folder;
    }
    throw ReceiptError(noReceipt(identifier, volumeName()));
}

ReceiptInfo ReceiptStore::info(const std::string& identifier) const {
    const std::string path = folderOf(identifier) + "/" + identifier + std::string(kPlistSuffix);
    const auto list = PropertyListFile::read(path, kReceiptPlistLimit);
    const auto damaged = [&] { return ReceiptError(fmt::format("The receipt for '{}' cannot be read.", identifier)); };
    if (!list || !PropertyList::isDictionary(list->root())) throw damaged();
    const plist_t root = list->root();
    ReceiptInfo info;
    auto packageIdentifier = PropertyList::string(PropertyList::item(root, "PackageIdentifier"));
    auto prefix = PropertyList::string(PropertyList::item(root, "InstallPrefixPath"));
    if (!packageIdentifier || !prefix) throw damaged();
    // Taken from the file's contents, which need not match the file name asked for.
    info.packageIdentifier = std::move(*packageIdentifier);
    info.installPrefixPath = std::move(*prefix);
    info.packageVersion = PropertyList::string(PropertyList::item(root, "PackageVersion"));
    // An absent InstallDate, or one of another type, leaves the time empty without making the
    // receipt damaged. The seconds count from the property list reference date, not 1970, and are
    // widened before the offset is added so that the sum cannot overflow 32 bits.
    if (const plist_t date = PropertyList::item(root, "InstallDate"); date && plist_get_node_type(date) == PLIST_DATE) {
        std::int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(date, &seconds, &microseconds);
        info.installTime = static_cast<std::int64_t>(seconds) + static_cast<std::int64_t>(kReferenceDateUnixSeconds);
    }
    return info;
}

std::vector<std::string> ReceiptStore::paths(const std::string& identifier) const {
    const std::string path = folderOf(identifier) + "/" + identifier + ".bom";
    // The same bounded read as for property lists: a regular file no larger than the limit.
    const auto bytes = PropertyListFile::readBytes(path, kBomFileLimit);
    if (!bytes) throw ReceiptError(fmt::format("The bill of materials of '{}' cannot be read.", identifier));
    try {
        // The span only borrows the bytes, which outlive the call.
        return bomPaths(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    } catch (const BomFormatError& error) {
        throw ReceiptError(fmt::format("The bill of materials of '{}' is damaged: {}.", identifier, error.what()));
    }
}

}  // namespace sorvanto::platform::receipts
