/*
 * Turns the entries listed in the App Store manifest into cleanup items and later removes one such
 * entry per call. Both scan and perform rest on readManifest; scan filters its paths with
 * detail::safeLeaf, measures them and packs the findings into a Proof, stored as a tag on the
 * item. perform unpacks that tag and lets validate gather the same facts from disk again and
 * compare them. No state is kept between the two calls, the item carries it, so a change to the
 * Proof fields has to be made in proofTag, decodeProof and validate together.
 */
#include "modules/cleanup/AppStoreDownloadCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "model/FileRevision.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/ScanAccessError.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppStoreDownloadCache {

namespace {

using platform::codesign::PropertyList;

constexpr std::int64_t kManifestLimit = 1048576;
// A longer list makes readManifest give up on the whole manifest instead of using its first part.
constexpr std::size_t kPurgeableLimit = 4096;
constexpr std::size_t kPathLimit = 4096;
// Shared by safeLeaf and measuredRevision, so the check and the measurement of a tree stop at the
// same bound.
constexpr std::int64_t kTreeLimit = 10000;
// Counts the prefix too and is tested before any decoding, which bounds the work spent on an
// overlong tag.
constexpr std::size_t kProofTagLimit = 32768;
// One matching bit on any entry of a tree is enough for safeLeaf to refuse the whole tree.
constexpr std::uint32_t kLockedFlags = 0xA0002;

// The findings of one successful readManifest. The file is held by its full snapshot and digest,
// but the folder only by its identity: removing one entry changes the folder's times, and a
// snapshot of it would then invalidate the proofs of the remaining items.
struct Manifest {
    std::string root;
    std::string rootIdentity;
    std::string identity;
    std::string digest;
    // Holds canonical paths, so two spellings of one entry, with and without the leading
    // "/private", collapse into one.
    std::set<std::string> paths;
};

// Links an item to the state it was offered in: the folder, the manifest and the entry each have
// their own field, and validate needs all of them to match.
struct Proof {
    std::int64_t version = 1;
    std::string root;
    std::string rootIdentity;
    std::string manifestIdentity;
    std::string manifestDigest;
    std::string path;
    std::string revision;
};

// Closes a descriptor on every way out.
struct Closer {
    // A negative descriptor is left alone, so a Closer may hold the result of a failed open.
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

// Names a file by device, inode, mode, owner and group. Size and times are left out on purpose of
// the comparison: a folder keeps this value while entries come and go, but a replaced folder or
// changed permissions give another one.
std::string identity(const struct stat& s) {
    return std::to_string(static_cast<std::uint64_t>(s.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(s.st_ino)) + ":" + std::to_string(s.st_mode) + ":" +
           std::to_string(s.st_uid) + ":" + std::to_string(s.st_gid);
}

// Extends identity with size, modification time and status change time down to nanoseconds. A
// rewrite that keeps the length still moves the times, so equal snapshots before and after a read
// speak for unchanged content.
std::string snapshot(const struct stat& s) {
    return identity(s) + ":" + std::to_string(s.st_size) + ":" + std::to_string(s.st_mtim.tv_sec) + ":" +
           std::to_string(s.st_mtim.tv_nsec) + ":" + std::to_string(s.st_ctim.tv_sec) + ":" +
           std::to_string(s.st_ctim.tv_nsec);
}

// Requires the current user as owner and no write permission for group or others. Mode 0755
// passes, since 0755 & 022 is 0; mode 0775 fails, since 020 remains.
bool privateTo(const struct stat& s) { return s.st_uid == ::getuid() && (s.st_mode & 022) == 0; }

// Besides type and ownership, the path has to equal its own fully resolved form, so callers must
// pass it already resolved.
bool trustedDirectory(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISDIR(status->st_mode) || !privateTo(*status)) return false;
    return SafetyGuard::resolveFully(path) == path;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an
// empty string.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Checks the folders first, then opens and reads the file, and finally compares its state before
// and after the read. An unsuitable or changing manifest gives nothing; a refusal of access while
// opening is thrown, so that the caller can tell "no permission" from "nothing to offer".
std::optional<Manifest> readManifest(const std::string& cacheDirectory, const std::string& home,
                                     const IgnoreList& ignoreList) {
    concurrency::checkCancellation();
    const std::string cache = SafetyGuard::normalize(cacheDirectory);
    if (SafetyGuard::resolveFully(cacheDirectory) != cache) return std::nullopt;
    const auto darwin = DarwinUserCacheDirectory::current(home);
    // Accepts the Darwin cache folder of this home or a folder below the home. The added slash
    // matters: without it "/Users/anna" would pass as lying inside "/Users/ann".
    if (!(darwin && *darwin == cache) && !cache.starts_with(SafetyGuard::resolveFully(home) + "/")) return std::nullopt;
    const std::string root = cache + "/com.apple.appstore";
    if (!trustedDirectory(cache) || !trustedDirectory(root)) return std::nullopt;
    try {
        SafetyGuard::check(root, cache, ignoreList, home);
    } catch (const SafetyGuard::Violation&) {
        return std::nullopt;
    }
    const std::string manifestPath = root + "/manifest.plist";
    if (ignoreList.contains(manifestPath)) return std::nullopt;
    if (SafetyGuard::normalize(manifestPath) != SafetyGuard::resolveFully(manifestPath)) return std::nullopt;

    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // if a FIFO has this name; the type itself is tested on the descriptor below.
    const int fd = ::open(manifestPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) throw ScanAccessError::unreadableLocation(manifestPath);
        return std::nullopt;
    }
    Closer closer{fd};
    struct stat first {};
    // Tested on the open descriptor, so the answers belong to the very file that is read. A second
    // hard link is refused because the content could then be changed under another name.
    if (::fstat(fd, &first) != 0 || !S_ISREG(first.st_mode) || !privateTo(first) || first.st_nlink != 1 ||
        first.st_size < 1 || first.st_size > kManifestLimit) {
        return std::nullopt;
    }
    // One byte of room beyond the reported size exposes growth: for a file of 100 bytes the loop
    // may read 101, and a total of 101 no longer matches.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(first.st_size) + 1);
    std::size_t total = 0;
    while (total < buffer.size()) {
        concurrency::checkCancellation();
        const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (got < 0) {
            // An interrupted read has consumed nothing and is simply repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    struct stat second {};
    struct stat atPath {};
    // The descriptor shows writes to the open file, the path shows a replacement by another file.
    // Both have to match the first snapshot, otherwise the bytes in the buffer may not be what the
    // path now holds.
    if (total != static_cast<std::size_t>(first.st_size) || ::fstat(fd, &second) != 0 ||
        ::lstat(manifestPath.c_str(), &atPath) != 0 || snapshot(second) != snapshot(first) ||
        snapshot(atPath) != snapshot(first) || SafetyGuard::resolveFully(manifestPath) != manifestPath) {
        return std::nullopt;
    }
    // Drops the spare byte so that the parser and the digest see exactly the bytes of the file.
    buffer.resize(total);
    const auto list = PropertyList::parse(buffer);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    const auto array = PropertyList::array(PropertyList::item(list->root(), "purgeables"));
    if (!array || array->size() > kPurgeableLimit) return std::nullopt;
    std::vector<std::string> listed;
    for (const auto node : *array) {
        auto text = PropertyList::string(node);
        // An element that is not text discredits the whole manifest, whereas a text that is no
        // acceptable path is only left out further down.
        if (!text) return std::nullopt;
        listed.push_back(std::move(*text));
    }
    // The folder is looked at again after the read, so rootIdentity describes it as it was once
    // the content was known.
    const auto rootStatus = CleanupSupport::linkStatus(root);
    if (!rootStatus || !trustedDirectory(root)) return std::nullopt;
    Manifest manifest;
    manifest.root = root;
    manifest.rootIdentity = identity(*rootStatus);
    manifest.identity = snapshot(first);
    manifest.digest =
        platform::codesign::toHex(platform::codesign::digestOf(platform::codesign::HashType::sha256, buffer));
    for (const auto& path : listed) {
        if (auto canonical = detail::canonicalCandidate(path, root)) manifest.paths.insert(std::move(*canonical));
    }
    return manifest;
}

// Encodes three bytes as four characters, rounding up, plus one for the NUL that EVP_EncodeBlock
// appends. Four bytes need 4 * 2 + 1 = 9 characters of room; the returned length is 8, and the
// resize cuts the NUL off.
std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Checks the alphabet itself because EVP_DecodeBlock tolerates surrounding whitespace, then
// corrects the length, since that function counts padding as decoded zero bytes. "TQ==" decodes to
// 3 bytes, and each of the two "=" takes one away, leaving 1.
std::optional<std::string> unbase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Padding may stand only in the last two places; an "=" earlier in the text is refused.
        const bool padding = c == '=' && i + 2 >= text.size();
        if (!(std::isalnum(c) || c == '+' || c == '/' || padding)) return std::nullopt;
    }
    // Refuses a group such as "AB=C", where padding is followed by a character again.
    if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(length);
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    bytes.resize(size);
    return bytes;
}

// An ordered object keeps the fields in the order written here, so the same proof gives the same
// tag text. decodeProof looks the fields up by these key names.
std::string proofTag(const Proof& proof) {
    nlohmann::ordered_json json;
    json["version"] = proof.version;
    json["root"] = proof.root;
    json["rootIdentity"] = proof.rootIdentity;
    json["manifestIdentity"] = proof.manifestIdentity;
    json["manifestDigest"] = proof.manifestDigest;
    json["path"] = proof.path;
    json["revision"] = proof.revision;
    return kProofPrefix + base64(json.dump());
}

// Returns nothing unless the item has exactly one proof tag; with two it would be unclear which
// one counts. Only the form is checked here, while the version number and the values are left to
// perform and validate.
std::optional<Proof> decodeProof(const CleanItem& item) {
    std::vector<std::string> tags;
    for (const auto& tag : item.tags) {
        if (tag.starts_with(kProofPrefix)) tags.push_back(tag);
    }
    if (tags.size() != 1 || tags.front().size() > kProofTagLimit) return std::nullopt;
    const auto bytes = unbase64(tags.front().substr(std::string(kProofPrefix).size()));
    if (!bytes) return std::nullopt;
    // With exceptions switched off, broken JSON comes back as a discarded value, which is not an
    // object and so fails the next test.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    // Tests the type before reading, because get would throw on a number or an array.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer()) return std::nullopt;
    Proof proof;
    proof.version = version->get<std::int64_t>();
    const auto root = text("root"), rootIdentity = text("rootIdentity"), manifestIdentity = text("manifestIdentity"),
               manifestDigest = text("manifestDigest"), path = text("path"), revision = text("revision");
    if (!root || !rootIdentity || !manifestIdentity || !manifestDigest || !path || !revision) return std::nullopt;
    proof.root = *root;
    proof.rootIdentity = *rootIdentity;
    proof.manifestIdentity = *manifestIdentity;
    proof.manifestDigest = *manifestDigest;
    proof.path = *path;
    proof.revision = *revision;
    return proof;
}

// Returns normally only if each fact of the proof still holds. It reads the manifest afresh on
// each call, which is why perform can use it twice. The cheap comparisons come first and the
// measurement of the tree last.
void validate(const Proof& proof, const PerformOptions& options, const Runtime& runtime) {
    const auto cache = runtime.cacheDirectory ? runtime.cacheDirectory(options.home) : std::nullopt;
    if (!cache) throw Failure();
    const auto manifest = readManifest(*cache, options.home, options.ignoreList);
    if (!manifest) throw Failure();
    if (manifest->root != proof.root || manifest->rootIdentity != proof.rootIdentity ||
        manifest->identity != proof.manifestIdentity || manifest->digest != proof.manifestDigest) {
        throw Failure();
    }
    // An equal digest proves only that the list is the same. The path comes from the item's tag,
    // so it still has to be found in that list.
    if (!manifest->paths.count(proof.path)) throw Failure();
    if (!detail::safeLeaf(proof.path, proof.root, options.home, options.ignoreList)) throw Failure();
    if (AppLeftovers::measuredRevision(proof.path, kTreeLimit).revision != proof.revision) throw Failure();
}

}  // namespace

Runtime::Runtime()
    : cacheDirectory(DarwinUserCacheDirectory::current),
      remove([](const std::string& path, DeletionMode mode, const std::string& home) {
          CleanupPerformer::remove(path, mode, home);
      }) {}

Failure::Failure()
    : std::runtime_error(tr("The App Store cache or its purgeable manifest changed. Finish App Store downloads and "
                            "scan again before cleaning.")) {}

// Both spellings of the App Store identifier are needed, as the set compares letter case.
const std::set<std::string>& appStoreBundleIDs() {
    static const std::set<std::string> ids = {"com.apple.appstore", "com.apple.AppStore", "com.apple.appstoreagent",
                                              "com.apple.storeagent"};
    return ids;
}

namespace detail {

// Judges the lowercased name alone, without looking at the file. safeLeaf applies it to each entry
// of a tree, so a single "x.part" deep inside rules out the whole candidate.
bool safeName(const std::string& original) {
    static const std::set<std::string> names = {"downloads", "install", "installation", "staging",
                                                "staged",    "active",  "inprogress",   "in-progress",
                                                "pending",   "lock",    "locks"};
    static const std::set<std::string> extensions = {"db",       "sqlite",  "sqlite3", "plist", "lock",
                                                     "download", "partial", "part",    "tmp",   "inprogress"};
    const std::string name = CleanupSupport::lowercased(original);
    if (name.empty() || name.front() == '.' || name == "manifest.plist" || names.count(name)) return false;
    // Looks at the part after the last dot only: "data.tmp" is refused here, "data.tmp.old" is
    // not.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && extensions.count(name.substr(dot + 1)))
        return false;
    // Catches database side files that the extension test misses: for "store.sqlite-wal" the
    // extension is "sqlite-wal", which is not in the list.
    for (const char* suffix : {"-wal", "-shm", "-journal", ".download"}) {
        const std::string s = suffix;
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return false;
    }
    return name.find("in-progress") == std::string::npos && name.find("inprogress") == std::string::npos;
}

// Refuses instead of repairing: a relative path, an empty, "." or ".." component, or one starting
// with "~" gives nothing. A trailing slash counts as an empty last component and is refused as
// well.
std::optional<std::string> canonicalCandidate(const std::string& original, const std::string& root) {
    if (original.size() > kPathLimit || original.find('\0') != std::string::npos || original.empty() ||
        original.front() != '/') {
        return std::nullopt;
    }
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = original.find('/', start);
        const std::string part = original.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.front() == '~') return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string path = original;
    // On macOS "/var" is a link to "/private/var", and the root is held in resolved form. Without
    // this step a listed "/var/folders/..." path would not match the root below.
    if (path.starts_with("/var/folders/")) path = "/private" + path;
    // Only direct children pass: with root "/r", "/r/a" is accepted and "/r/a/b" is not.
    if (!path.starts_with(root + "/") || parentOf(path) != root) return std::nullopt;
    if (SafetyGuard::normalize(path) != path || SafetyGuard::resolveFully(path) != path) return std::nullopt;
    if (!safeName(CleanupSupport::lastComponent(path))) return std::nullopt;
    return path;
}

// Walks the tree with an explicit stack and stops at the first entry that breaks a rule, so the
// answer holds for the tree as a whole. Cancellation also ends in false, not in an exception; scan
// notices it at its next check, and validate turns it into a Failure.
bool safeLeaf(const std::string& path, const std::string& root, const std::string& home, const IgnoreList& ignoreList) {
    const auto canonical = canonicalCandidate(path, root);
    if (!canonical || *canonical != path) return false;
    try {
        SafetyGuard::check(path, root, ignoreList, home);
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
    std::vector<std::string> stack = {path};
    std::int64_t examined = 0;
    std::optional<dev_t> device;
    while (!stack.empty()) {
        const std::string entry = std::move(stack.back());
        stack.pop_back();
        if (concurrency::isCancelled()) return false;
        if (++examined > kTreeLimit) return false;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0 || !privateTo(status)) return false;
        if (FileFlags::read(entry).value_or(0) & kLockedFlags) return false;
        if (!safeName(CleanupSupport::lastComponent(entry))) return false;
        if (SafetyGuard::resolveFully(entry) != entry) return false;
        // The first entry sets the device, and an entry on another one is refused, which keeps a
        // volume mounted inside the tree out of the removal.
        if (device && *device != status.st_dev) return false;
        device = status.st_dev;
        if (S_ISREG(status.st_mode)) {
            if (status.st_nlink != 1) return false;
        } else if (S_ISDIR(status.st_mode)) {
            DIR* folder = ::opendir(entry.c_str());
            if (!folder) return false;
            std::vector<std::string> children;
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            while (const dirent* child = ::readdir(folder)) {
                const std::string name = child->d_name;
                if (name == "." || name == "..") continue;
                children.push_back(entry + "/" + name);
            }
            // Kept before closedir, which may set errno itself.
            const bool failed = errno != 0;
            ::closedir(folder);
            if (failed) return false;
            // Counts waiting entries too, so a huge folder is refused before its children are
            // queued: 6,000 examined, 1,000 waiting and 3,001 children make 10,001.
            if (examined + static_cast<std::int64_t>(stack.size() + children.size()) > kTreeLimit) return false;
            for (auto& child : children) stack.push_back(std::move(child));
        } else {
            // Links, sockets, FIFOs and devices end up here, since lstat reports a link as itself.
            return false;
        }
    }
    return true;
}

}  // namespace detail

// Returns the group without items when there is no usable manifest. Items are gathered in a local
// list and handed to the group only after the manifest has been read a second time with the same
// result.
CleanGroup scan(const ScanContext& context, const std::vector<InstalledApp>& apps, const Runtime& runtime) {
    CleanGroup group;
    group.id = "appStoreDownloadCaches";
    group.title = tr("App Store Download Cache Files");
    group.icon = ItemIcons::Symbol{"arrow.down.circle"};
    const auto cache = runtime.cacheDirectory ? runtime.cacheDirectory(context.home) : std::nullopt;
    if (!cache) return group;
    const auto manifest = readManifest(*cache, context.home, context.ignoreList);
    if (!manifest) return group;
    std::set<std::string> owners = appStoreBundleIDs();
    for (const auto& app : apps) {
        // Adds the related identifiers of an installed App Store, so that its helpers count as
        // holders of the cache as well.
        if (appStoreBundleIDs().count(app.bundleID))
            owners.insert(app.relatedBundleIDs.begin(), app.relatedBundleIDs.end());
    }
    std::vector<CleanItem> items;
    for (const auto& path : manifest->paths) {
        concurrency::checkCancellation();
        if (!detail::safeLeaf(path, manifest->root, context.home, context.ignoreList)) continue;
        std::string revision;
        try {
            // An entry that cannot be measured is skipped, but cancellation is caught ahead of the
            // general handler and passed on, so it ends the scan instead of costing one entry.
            revision = AppLeftovers::measuredRevision(path, kTreeLimit).revision;
        } catch (const concurrency::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
        const std::int64_t size = FileWalker::allocatedSize(path);
        if (size <= 0) continue;
        // Filled by position, so the order has to follow the fields of Proof; most are strings,
        // and a swap would still compile.
        const Proof proof{1,    manifest->root, manifest->rootIdentity, manifest->identity, manifest->digest,
                          path, revision};
        CleanItem item;
        item.id = "appstore-download:" + path;
        item.name = CleanupSupport::lastComponent(path);
        item.detail = CleanupSupport::displayPath(path, context.home);
        item.paths = {path};
        item.size = size;
        item.date = FileWalker::modificationDate(path);
        item.icon = ItemIcons::File{path};
        item.action = ItemActions::Custom{kActionID};
        // perform compares this with the root in the proof, so both must come from the same
        // manifest.
        item.allowedRoot = manifest->root;
        item.tags = {"cache", "cache-opt-in", "cache-policy:appStore-download", proofTag(proof)};
        item.runningApplicationBundleIDs = owners;
        item.selectionReason =
            tr("The App Store manifest lists this download cache as purgeable. Finish App Store downloads and select "
               "it explicitly; active downloads and installation metadata are preserved.");
        items.push_back(std::move(item));
    }
    // Measuring takes time. If the folder or the manifest changed meanwhile, the proofs are
    // already out of date, and no item is offered at all.
    const auto again = readManifest(*cache, context.home, context.ignoreList);
    if (!again || again->rootIdentity != manifest->rootIdentity || again->identity != manifest->identity ||
        again->digest != manifest->digest) {
        return group;
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

// Proves the item, prepares the removal, proves it again and only then removes. A dry run stops
// after the first proof, so it still reports a stale item as a Failure.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    concurrency::checkCancellation();
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom || custom->actionID != kActionID || item.paths.size() != 1) throw Failure();
    const auto proof = decodeProof(item);
    // The proof has to speak of the same path and root as the item; otherwise a valid proof of one
    // entry could cover the removal of another.
    if (!proof || proof->version != 1 || proof->path != item.paths.front() || !item.allowedRoot ||
        *item.allowedRoot != proof->root) {
        throw Failure();
    }
    validate(*proof, options, runtime);
    if (options.dryRun) return 0;
    const auto plan = CleanupPreflight::capture(item, options, false);
    CleanupPreflight::requireApplicationsStopped(item, {}, options, runtime.preflight);
    // Repeated because the application check lies between the first proof and the removal, and the
    // entry may have changed during it. The plan captured above is compared afterwards as a
    // further check.
    validate(*proof, options, runtime);
    plan.revalidate(proof->path, options, true);
    concurrency::checkCancellation();
    // Measured before the removal, as nothing is left to measure later. The Trash frees no space,
    // hence 0.
    const std::int64_t freed = options.alwaysTrash ? 0 : FileWalker::allocatedSize(proof->path);
    runtime.remove(proof->path, options.alwaysTrash ? DeletionMode::trash : DeletionMode::delete_, options.home);
    struct stat status {};
    // Only ENOENT counts as success: an entry that is still there, or a path that cannot be
    // examined, is reported as a Failure.
    if (::lstat(proof->path.c_str(), &status) == 0 || errno != ENOENT) throw Failure();
    return freed;
}

}  // namespace sorvanto::AppStoreDownloadCache
