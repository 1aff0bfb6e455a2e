/*
 * Finds installed applications holding code for a second processor type and turns each into a
 * cleanup item sized by the bytes thinning would free. The group step drops ineligible
 * applications first, then walks the remaining bundles in parallel, reads Mach-O headers directly,
 * and builds one item per application that has something to remove. Nothing here changes a file:
 * the item carries the action name, root and paths that perform later checks. That step calls
 * isEligible and binaries again, so a rule changed in either affects both the scan and the
 * thinning.
 */
#include "modules/cleanup/UniversalBinaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::UniversalBinaries {

using platform::codesign::PropertyList;
namespace PathText = platform::PathText;

namespace {

// One matching bit in the application's flags is enough for isEligible to refuse it.
constexpr std::uint32_t kLockMask = 0xA0002;
constexpr const char* kOwnBundleID = "com.quendrel.Sorvanto";

// Fat headers are big-endian on every machine, so the value is built byte by byte: CA FE BA BE
// gives 0xCAFEBABE whatever the host order. Each byte is widened before the shift, which keeps a
// high first byte out of a signed int's sign bit.
std::uint32_t bigEndianUInt32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint64_t bigEndianUInt64(const unsigned char* bytes) {
    return (std::uint64_t{bigEndianUInt32(bytes)} << 32) | bigEndianUInt32(bytes + 4);
}

// For thin Mach-O headers, which both supported processors store little-endian: CF FA ED FE gives
// 0xFEEDFACF.
std::uint32_t littleEndianUInt32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

// Reads exactly `count` bytes (short reads retried); false on error or end of file.
bool readExactly(int fd, unsigned char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, buffer + done, count - done);
        // A read interrupted by a signal has moved no data and is repeated. End of file counts as
        // failure, so a file shorter than the header is rejected; the buffer may then be partly
        // filled and must not be used.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Owns one read-only descriptor for a scope; fd() is negative when the open failed, so callers
// test it first. Copying is deleted because two owners would close the same descriptor twice.
class File {
public:
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::int32_t nativeCPUType() {
    struct utsname name {};
    if (::uname(&name) == 0) {
        const std::string machine = name.machine;
        if (machine == "aarch64" || machine == "arm64") return kCPUTypeARM64;
    }
    // A failed uname also ends here and is treated as x86_64.
    return kCPUTypeX86_64;
}

std::string architectureName(std::int32_t cpuType) { return cpuType == kCPUTypeARM64 ? "arm64" : "x86_64"; }

bool isEligible(const InstalledApp& app, const ScanContext& context, const std::set<std::string>& rosetta) {
    std::set<std::string> identifiers = app.relatedBundleIDs;
    identifiers.insert(app.bundleID);
    const std::string resolved = SafetyGuard::resolveFully(app.path);
    for (const auto& prefix : SafetyGuard::protectedPrefixes()) {
        // The added slash limits the match to whole path components: a prefix /usr covers /usr/lib
        // but not /usrlocal.
        if (resolved == prefix || resolved.rfind(prefix + "/", 0) == 0) return false;
    }
    if (app.isAppleSystemApp) return false;
    if (app.bundleID == kOwnBundleID) return false;
    if (!CleanupSupport::linkStatus(app.path)) return false;
    if (CleanupSupport::flags(app.path) & kLockMask) return false;
    if (context.ignoreList.contains(app.path)) return false;
    // Related identifiers count too, so a running helper listed there blocks its application.
    // During thinning, perform fills in only the ignore list and home of the context and leaves
    // the running check to requireApplicationsStopped.
    for (const auto& id : identifiers) {
        if (context.runningBundleIDs.count(id)) return false;
    }
    // The set must hold lowercased identifiers, as rosettaBundleIDs produces them.
    return !rosetta.count(CleanupSupport::lowercased(app.bundleID));
}

std::set<std::string> rosettaBundleIDs(const std::string& home) {
    std::set<std::string> ids;
    const auto plist = platform::PropertyListFile::read(
        home + "/Library/Preferences/com.apple.LaunchServices/com.apple.LaunchServices.plist");
    if (!plist || !PropertyList::isDictionary(plist->root())) return ids;
    const plist_t value = PropertyList::item(plist->root(), "Architectures for arm64");
    if (!PropertyList::isDictionary(value)) return ids;
    // Only the keys matter: a listed application is excluded whatever its value says. A missing or
    // malformed file gives an empty set, which excludes nothing.
    for (const auto& [key, node] : PropertyList::entries(value)) ids.insert(CleanupSupport::lowercased(key));
    return ids;
}

std::optional<std::string> mainExecutable(const std::string& bundle) {
    const auto plist = platform::PropertyListFile::read(bundle + "/Contents/Info.plist");
    if (!plist || !PropertyList::isDictionary(plist->root())) return std::nullopt;
    const auto name = PropertyList::string(PropertyList::item(plist->root(), "CFBundleExecutable"));
    // A slash in the name could lead out of Contents/MacOS. The file itself is not checked here;
    // if it cannot be opened, runsNatively answers false.
    if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
    return bundle + "/Contents/MacOS/" + *name;
}

std::optional<std::vector<Slice>> slices(const std::string& path) {
    File file(path);
    if (file.fd() < 0) return std::nullopt;
    unsigned char header[8];
    if (!readExactly(file.fd(), header, sizeof header)) return std::nullopt;
    const std::uint32_t magic = bigEndianUInt32(header);
    // Clearing the lowest bit accepts both fat forms, 0xCAFEBABE with 32-bit sizes and 0xCAFEBABF
    // with 64-bit ones.
    if ((magic & ~1u) != 0xCAFEBABEu) return std::nullopt;
    const std::uint32_t count = bigEndianUInt32(header + 4);
    // The upper limit keeps the read below within the table's 16 entries. It also turns away Java
    // class files, which share the first magic: version 52 reads as a count of 52.
    if (count < 1 || count > 16) return std::nullopt;
    const bool wide = magic == 0xCAFEBABFu;
    const std::size_t entrySize = wide ? 32 : 20;
    unsigned char table[16 * 32];
    if (!readExactly(file.fd(), table, entrySize * count)) return std::nullopt;
    std::vector<Slice> result;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = table + i * entrySize;
        const auto cpuType = static_cast<std::int32_t>(bigEndianUInt32(entry));
        // The size follows the type, subtype and offset: at byte 12 with a 32-bit offset, at byte
        // 16 with a 64-bit one. The subtype is ignored, so variants of one processor type count as
        // the same.
        const std::uint64_t size = wide ? bigEndianUInt64(entry + 16) : bigEndianUInt32(entry + 12);
        // A 64-bit size field is untrusted: one that does not fit a byte count makes the file no
        // candidate rather than a negative or wrapped size.
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        result.push_back({cpuType, static_cast<std::int64_t>(size)});
    }
    return result;
}

std::optional<std::int32_t> thinCPUType(const std::string& path) {
    File file(path);
    if (file.fd() < 0) return std::nullopt;
    unsigned char header[8];
    if (!readExactly(file.fd(), header, sizeof header)) return std::nullopt;
    if ((littleEndianUInt32(header) & ~1u) != 0xFEEDFACEu) return std::nullopt;
    return static_cast<std::int32_t>(littleEndianUInt32(header + 4));
}

bool runsNatively(const std::string& path, std::int32_t native) {
    if (const auto list = slices(path)) {
        return std::any_of(list->begin(), list->end(), [&](const Slice& slice) { return slice.cpuType == native; });
    }
    // An empty optional never equals a value, so a script or unreadable file is not native. A fat
    // file is decided above and never reaches this line.
    return thinCPUType(path) == native;
}

std::set<std::string> sealedPaths(const std::string& codeResources) {
    std::set<std::string> paths;
    const auto plist = platform::PropertyListFile::read(codeResources);
    if (!plist || !PropertyList::isDictionary(plist->root())) return paths;
    // Sealed names are relative to the folder holding _CodeSignature: for
    // A.app/Contents/_CodeSignature/CodeResources the base is A.app/Contents.
    const std::string base = PathText::deletingLastComponent(PathText::deletingLastComponent(codeResources));
    for (const char* key : {"files", "files2"}) {
        const plist_t dictionary = PropertyList::item(plist->root(), key);
        if (!PropertyList::isDictionary(dictionary)) continue;
        for (const auto& [name, node] : PropertyList::entries(dictionary)) paths.insert(base + "/" + name);
    }
    return paths;
}

// With native arm64 and slices of 100 bytes arm64 and 120 bytes x86_64, the result is 120.
std::optional<std::int64_t> extraSize(const std::vector<Slice>& list, std::int32_t native) {
    std::int64_t sum = 0;
    for (const auto& slice : list) {
        if (slice.cpuType == native) continue;
        if (slice.size < 0 || __builtin_add_overflow(sum, slice.size, &sum)) return std::nullopt;
    }
    return sum;
}

std::optional<std::vector<Binary>> binaries(const std::string& bundle, std::int32_t native,
                                            const IgnoreList& ignoreList) {
    const auto executable = mainExecutable(bundle);
    // Without a native main executable the whole bundle is given up, since removing the other
    // slices could leave an application that no longer starts. An empty list instead means that
    // nothing was found to thin.
    if (!executable || !runsNatively(*executable, native)) return std::nullopt;
    std::set<std::string> sealed;
    std::vector<std::string> candidates;
    FileWalker::walk(bundle, false, [&](const FileWalker::Entry& entry) {
        const std::string name = PathText::lastComponent(entry.path);
        if (entry.isDirectory) {
            if (CleanupSupport::lowercased(PathText::pathExtension(entry.path)) == "lproj") {
                return FileWalker::Decision::skipDescendants;
            }
            if (ignoreList.contains(entry.path)) return FileWalker::Decision::skipDescendants;
            return FileWalker::Decision::proceed;
        }
        if (name == "CodeResources" &&
            PathText::lastComponent(PathText::deletingLastComponent(entry.path)) == "_CodeSignature") {
            const auto more = sealedPaths(entry.path);
            sealed.insert(more.begin(), more.end());
            return FileWalker::Decision::proceed;
        }
        // Only names without an extension are considered, so a .dylib is left alone.
        if (!entry.isRegularFile || !PathText::pathExtension(entry.path).empty()) return FileWalker::Decision::proceed;
        if (ignoreList.contains(entry.path)) return FileWalker::Decision::proceed;
        const auto status = CleanupSupport::linkStatus(entry.path);
        if (!status || (status->st_mode & 0111) == 0) return FileWalker::Decision::proceed;
        candidates.push_back(entry.path);
        return FileWalker::Decision::proceed;
    });
    std::vector<Binary> result;
    for (const auto& path : candidates) {
        // Sealed files are filtered after the walk because a CodeResources file may turn up later
        // than the files it lists. Changing a sealed file would break the signature that records
        // its hash.
        if (sealed.count(path)) continue;
        const auto list = slices(path);
        if (!list) continue;
        // Keeps out files with no native slice, from which thinning would remove everything.
        if (std::none_of(list->begin(), list->end(), [&](const Slice& s) { return s.cpuType == native; })) continue;
        const auto extra = extraSize(*list, native);
        if (!extra) continue;
        if (*extra > 0) result.push_back({path, *extra});
    }
    return result;
}

CleanItem item(const InstalledApp& app, const std::vector<Binary>& list, std::int32_t native) {
    const auto access = CleanupSupport::WriteAccess::current();
    CleanItem result;
    result.id = "universal-binaries:" + app.path;
    result.name = app.name;
    const std::string files = list.size() == 1 ? tr("1 file") : std::to_string(list.size()) + tr(" files");
    result.detail = files + tr(" · keeps ") + architectureName(native);
    std::int64_t size = 0;
    bool admin = false;
    for (const auto& binary : list) {
        result.paths.push_back(binary.path);
        size += binary.extraSize;
        // The folder is tested, not the file, because thinning writes a new file beside the old
        // one and renames it over it.
        if (!access.isWritable(PathText::deletingLastComponent(binary.path))) admin = true;
    }
    std::sort(result.paths.begin(), result.paths.end());
    result.size = size;
    result.icon = ItemIcons::File{app.path};
    // perform refuses an item without this exact identifier, an allowed root and at least one
    // path.
    result.action = ItemActions::Custom{"thinUniversalBinaries"};
    result.selectedByDefault = false;
    result.requiresAdmin = admin;
    result.allowedRoot = app.path;
    result.tags = {"universalBinaries", "no-admin-retry"};
    result.application = app;
    result.runningApplicationBundleIDs = app.relatedBundleIDs;
    result.runningApplicationBundleIDs.insert(app.bundleID);
    result.selectionReason =
        tr("Not selected automatically. The app keeps working on this computer, but could no longer run on a computer "
           "with the "
           "other processor.");
    return result;
}

CleanGroup group(const ScanContext& context, const std::vector<InstalledApp>& apps, std::int32_t native) {
    const auto rosetta = rosettaBundleIDs(context.home);
    std::vector<InstalledApp> eligible;
    for (const auto& app : apps) {
        if (isEligible(app, context, rosetta)) eligible.push_back(app);
    }
    // Results are matched to applications by index below, so found must stay in the order of
    // eligible.
    const auto found = ParallelWork::mapAsync(eligible, 4, [&](const InstalledApp& app) {
        concurrency::checkCancellation();
        return binaries(app.path, native, context.ignoreList);
    });
    std::vector<CleanItem> items;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        if (!found[i] || found[i]->empty()) continue;
        items.push_back(item(eligible[i], *found[i], native));
    }
    CleanGroup result;
    result.id = "universalBinaries";
    result.title = tr("Universal Binaries");
    result.subtitle = tr("Code for another kind of processor. Your computer only needs its own.");
    result.icon = ItemIcons::Symbol{"cpu"};
    result.items = sortedBySize(std::move(items));
    return result;
}

}  // namespace sorvanto::UniversalBinaries
