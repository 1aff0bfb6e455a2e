/*
 * Reduces a package bundle to values that can be compared as strings: a cheap identity key, a
 * digest of its tree, and a signature of its contents. `read` walks the tree once and leaves a
 * sorted entry list, which `contentSignature` then follows to open the files, so it needs the
 * manifest of that same bundle. Large applications with a valid code signature can skip reading
 * every file. A failure or a cancellation gives no value instead of a partial one, so that an
 * incomplete bundle is not taken for a match.
 */
#include "modules/clutter/PackageManifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ContentDigest.h"
#include "modules/clutter/TextOrder.h"
#include "platform/Descriptor.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"

namespace sorvanto {

namespace {

namespace cs = platform::codesign;

// Files are streamed through one buffer of this many bytes, so memory use does not grow with their
// size.
constexpr std::size_t kContentChunk = 1'048'576;

// Owns one OpenSSL digest context and serves for one digest: `hexDigest` finalises the context, so
// nothing may be added after it.
class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void update(const void* data, std::size_t length) { EVP_DigestUpdate(context_.get(), data, length); }
    std::string hexDigest() {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return ContentDigest::hex(digest, length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// Without a probe, or when the probe has no answer, the entry counts as local and is treated like
// any other.
bool isCloudOnly(const std::string& path, const PackageManifest::FlagsProbe& flags) {
    if (!flags) return false;
    const auto found = flags(path);
    return found && (*found & ClutterRules::kDatalessFlag);
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // `readlink` cuts a long target short without an error and adds no terminator. A result that
    // fills the buffer may therefore be cut, so 4095 bytes is the longest target accepted.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

}  // namespace

std::optional<PackageManifest> PackageManifest::read(const std::string& bundle, const IsCancelled& isCancelled,
                                                     const FlagsProbe& flags) {
    PackageManifest manifest;
    bool failed = false;
    bool started = false;
    // `bundle` must not be empty, as its last character is read. The prefix ends in a slash so
    // that the cut below leaves none in front: "/A/X.app/Contents" under "/A/X.app" becomes
    // "Contents".
    const std::string prefix = bundle.back() == '/' ? bundle : bundle + "/";
    const bool finished = FileWalker::walk(
        bundle, false, isCancelled ? isCancelled : FileWalker::CancelTest([] { return false; }),
        [&](const FileWalker::Entry& entry) {
            if (entry.level == 0) {
                // Tells an empty bundle, which gets a valid manifest without entries, from a walk
                // that never reported its root.
                started = true;
                if (!entry.isDirectory || isCloudOnly(entry.path, flags)) {
                    failed = true;
                    return FileWalker::Decision::stop;
                }
                return FileWalker::Decision::proceed;
            }
            // One cloud-only entry gives up the whole bundle. Leaving it out of the list instead
            // would let the bundle share a shape with a tree that really lacks that entry.
            if (isCloudOnly(entry.path, flags)) {
                failed = true;
                return FileWalker::Decision::stop;
            }
            Entry item;
            item.relativePath = entry.path.substr(prefix.size());
            if (entry.isDirectory) {
                item.type = 'd';
            } else if (entry.isRegularFile) {
                item.type = 'f';
                item.size = entry.logicalSize;
                manifest.allocated += entry.allocatedSize;
                manifest.logicalSize += entry.logicalSize;
            } else {
                struct stat status {};
                // `lstat` looks at the link itself; `stat` would follow it and report the kind of
                // its target.
                if (::lstat(entry.path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
                    return FileWalker::Decision::proceed;  // a pipe, socket or device adds nothing
                }
                item.type = 'l';
                item.linkTarget = linkTarget(entry.path);
            }
            manifest.entries.push_back(std::move(item));
            return FileWalker::Decision::proceed;
        },
        [&](const std::string&) { failed = true; });
    if (!finished || failed || !started) return std::nullopt;

    // The order of the walk must not reach the digest, or two equal trees could differ in shape.
    // `contentSignature` hashes the files in this same order.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const Entry& a, const Entry& b) { return TextOrder::unicodeLess(a.relativePath, b.relativePath); });
    Sha256 shape;
    for (const auto& entry : manifest.entries) {
        // A file of 1200 bytes gives "f", tab, "Contents/Info.plist", tab, "1200", tab, newline. A
        // folder has size 0, and only a link puts text after the last tab.
        std::string line;
        line.push_back(entry.type);
        line.push_back('\t');
        line += entry.relativePath;
        line.push_back('\t');
        line += std::to_string(entry.size);
        line.push_back('\t');
        if (entry.linkTarget) line += *entry.linkTarget;
        line.push_back('\n');
        shape.update(line.data(), line.size());
    }
    manifest.shape = shape.hexDigest();
    return manifest;
}

std::optional<std::string> PackageManifest::codeDirectoryHash(const std::string& bundle) {
    return CodeSignature::info(bundle, false, CodeSignature::Validation::signatureOnly).codeDigest;
}

// The two routes carry different prefixes, so bundles get equal results only when both took the
// same route. A "content:" result leaves out folders and links, so it should be compared only
// between bundles of equal shape, as `packageSets` does.
std::optional<std::string> PackageManifest::contentSignature(const std::string& bundle, const PackageManifest& manifest,
                                                             const IsCancelled& isCancelled, const FlagsProbe& flags,
                                                             std::int64_t signatureRouteAbove) {
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    std::string lower = ClutterRules::lowercased(bundle);
    // The tests run from cheap to costly: size and name first, the full validation last. With the
    // default limit, a bundle of exactly 1,073,741,824 bytes is still read in full, as the size
    // must exceed it.
    if (manifest.logicalSize > signatureRouteAbove && lower.size() >= 4 &&
        lower.compare(lower.size() - 4, 4, ".app") == 0 &&
        CodeSignature::info(bundle, false, CodeSignature::Validation::full).isValid) {
        // The code directory hash and the seal name the bytes only while the signature holds:
        // a copy altered after signing keeps both and must be compared by its content.
        if (auto directory = codeDirectoryHash(bundle)) {
            // When the code directory hash or the seal file cannot be had, control falls through
            // to the reading of every file below.
            if (auto seal =
                    ContentDigest::fullSha256(bundle + "/Contents/_CodeSignature/CodeResources", isCancelled, flags)) {
                return "signature:" + *directory + ":" + *seal + ":" + manifest.shape;
            }
        }
    }
    Sha256 digest;
    std::vector<std::uint8_t> buffer(kContentChunk);
    for (const auto& entry : manifest.entries) {
        if (entry.type != 'f') continue;
        if (cancelled()) return std::nullopt;
        // Path and bytes go in without a length or separator between them. Equal shapes fix the
        // paths and sizes beforehand, which keeps the boundaries between files unambiguous.
        digest.update(entry.relativePath.data(), entry.relativePath.size());
        const std::string path = bundle + "/" + entry.relativePath;
        // Asked again just before opening, since a file may have become cloud-only after the walk.
        if (isCloudOnly(path, flags)) return std::nullopt;
        // The entry may have been replaced since the walk. `O_NOFOLLOW` refuses a link in its
        // place, `O_NONBLOCK` keeps the open from waiting on a pipe, and `fstat` then checks the
        // object that was really opened.
        platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0) {
                // A read interrupted by a signal has delivered nothing and is simply repeated.
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (got == 0) break;
            if (cancelled()) return std::nullopt;
            digest.update(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return "content:" + digest.hexDigest();
}

std::optional<std::string> PackageIdentity::of(const std::string& bundle) {
    const std::string extension = ClutterRules::lowercasedExtension(platform::PathText::lastComponent(bundle));
    // Other packages are grouped by extension alone, for example "document:rtfd"; shape and
    // contents have to tell them apart.
    if (extension != "app") return "document:" + extension;
    const auto list = platform::PropertyListFile::read(bundle + "/Contents/Info.plist");
    if (!list || !cs::PropertyList::isDictionary(list->root())) return std::nullopt;
    const auto identifier = cs::PropertyList::string(cs::PropertyList::item(list->root(), "CFBundleIdentifier"));
    if (!identifier) return std::nullopt;
    // A missing version becomes empty text and does not void the key, so two applications that
    // both lack it can still meet in one group.
    const auto text = [&](const char* key) {
        return cs::PropertyList::string(cs::PropertyList::item(list->root(), key)).value_or("");
    };
    // The separator keeps neighbouring fields from running together: version "1" with build "23"
    // differs from "12" with "3".
    const char separator = '\x1f';
    return std::string("app") + separator + *identifier + separator + text("CFBundleShortVersionString") + separator +
           text("CFBundleVersion");
}

}  // namespace sorvanto
