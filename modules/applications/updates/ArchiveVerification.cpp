/*
 * Decides whether a downloaded update may be opened and whether the app inside it may replace the
 * installed one. The capture functions freeze the installed app's declared settings and the
 * release's promises into a Policy. authorizeArchive() later judges those settings through
 * inputs(), checks the archive's contents through one open descriptor, and returns a
 * VerifiedArchive bound to the file's revision text. revalidate() compares that revision again at
 * the path, and validateApplicationVersion() compares the unpacked app with the installed one. No
 * state is shared between calls: each step reads Info.plist anew through readInfo(), and a refusal
 * leaves as a thrown Failure.
 */
#include "modules/applications/updates/ArchiveVerification.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/PropertyListError.h"
#include "modules/applications/updates/TextTrimming.h"
#include "modules/applications/updates/VersionCompare.h"
#include "platform/AsciiText.h"
#include "platform/Descriptor.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppcastSignatureVerification {

namespace {

namespace cs = platform::codesign;
using cs::PropertyList;
using Bytes = std::vector<std::uint8_t>;
using Kind = Failure::Kind;

// The switch covers every Kind and has no default label, so a compiler can warn when a new Kind
// lacks a text. The empty string after it is reached only by a value outside the enumeration.
std::string describe(Kind kind) {
    switch (kind) {
        case Kind::changed:
            return tr("The application's update trust settings changed. Scan again before updating it.");
        case Kind::invalidPublicKey:
            return tr("This app declares an invalid Appcast public key. Use the application's own updater.");
        case Kind::invalidSignature:
            return tr("The update's Appcast signature is missing or invalid. The downloaded file was not opened.");
        case Kind::signedFeedRequired:
            return tr("This app requires a signed update feed. Use the application's own updater.");
        case Kind::invalidArchive:
            return tr("The downloaded update changed or could not be verified. The file was not opened.");
        case Kind::invalidVersion:
            return tr(
                "The downloaded app's version does not match the selected update or is not newer than the installed "
                "app. Scan again before updating it.");
        case Kind::tooLarge:
            return tr("This update is too large to verify safely. Use the application's own updater.");
        case Kind::checksumMismatch:
            return tr("The download does not match its published checksum. The file was not opened.");
    }
    return {};
}

// Being noreturn lets callers go on to use a value right after the check that rejects its absence,
// with no dummy return.
[[noreturn]] void fail(Kind kind) { throw Failure(kind); }

// ---- File status ----

struct Status {
    bool regular = false;
    std::uint32_t links = 0;
    std::int64_t size = 0;
    // A text fingerprint of the file's identity and metadata, meant only for equality tests. The
    // access time is left out because reading the file may move it, which would make the checks
    // refuse their own reads.
    std::string revision;
};

std::optional<Status> statusOf(int directory, const char* path, int flags) {
    struct statx info {};
    if (::statx(directory, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &info) != 0) return std::nullopt;
    std::uint32_t fileFlags = 0;
    // The mask says whether the file system reports the attribute at all. An unreported attribute
    // counts as not set, which is the same on both sides of a later comparison.
    if ((info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (info.stx_attributes & STATX_ATTR_IMMUTABLE)) {
        fileFlags |= FileFlags::kUserImmutable;
    }
    if ((info.stx_attributes_mask & STATX_ATTR_APPEND) && (info.stx_attributes & STATX_ATTR_APPEND)) {
        fileFlags |= FileFlags::kUserAppend;
    }
    // The device is this platform's whole device number, so that no two devices share a text.
    const std::uint64_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
    Status status;
    status.regular = S_ISREG(info.stx_mode);
    status.links = info.stx_nlink;
    status.size = static_cast<std::int64_t>(info.stx_size);
    // The colons keep neighbouring numbers apart: device 1 with inode 23 gives "1:23", device 12
    // with inode 3 gives "12:3". The change time is included because a program can set the
    // modification time back, while the kernel updates the change time itself.
    status.revision = std::to_string(device) + ":" + std::to_string(info.stx_ino) + ":" +
                      std::to_string(static_cast<std::uint16_t>(info.stx_mode)) + ":" + std::to_string(info.stx_nlink) +
                      ":" + std::to_string(info.stx_uid) + ":" + std::to_string(info.stx_gid) + ":" +
                      std::to_string(status.size) + ":" + std::to_string(fileFlags) + ":" +
                      std::to_string(info.stx_mtime.tv_sec) + ":" + std::to_string(info.stx_mtime.tv_nsec) + ":" +
                      std::to_string(info.stx_ctime.tv_sec) + ":" + std::to_string(info.stx_ctime.tv_nsec);
    return status;
}

// With an empty path and AT_EMPTY_PATH the kernel describes the open file itself, so the answer
// stays with that file even after its path is given to another one.
std::optional<Status> statusOfDescriptor(int fd) { return statusOf(fd, "", AT_EMPTY_PATH); }

std::optional<Status> statusOfPath(const std::string& path) {
    // A NUL inside the text would end the C string early, and the status would belong to a
    // different, shorter path.
    if (path.empty() || platform::PathText::hasNul(path)) return std::nullopt;
    // A final symbolic link is described as the link itself. It is therefore not regular, and its
    // revision differs from that of the file it points to.
    return statusOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

// Read-only, never through a final symbolic link, without blocking on a pipe or taking a terminal.
platform::Descriptor openChecked(const std::string& path) {
    // The empty Descriptor tests false, so callers handle a malformed path and a failed open in
    // the same way.
    if (path.empty() || platform::PathText::hasNul(path)) return platform::Descriptor{};
    return platform::Descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// ---- Reading ----

// A runtime whose reads were left empty reads the file itself.
ssize_t readFrom(const Runtime& runtime, int fd, void* buffer, std::size_t length) {
    return runtime.read ? runtime.read(fd, buffer, length) : ::read(fd, buffer, length);
}
ssize_t readAt(const Runtime& runtime, int fd, void* buffer, std::size_t length, off_t offset) {
    return runtime.pread ? runtime.pread(fd, buffer, length, offset) : ::pread(fd, buffer, length, offset);
}

// The bytes of the descriptor from its current position to the end, at most `maximum`: asking
// for one byte more than the allowance tells a larger file without reading it all.
Bytes readBounded(int fd, std::int64_t maximum, Kind oversized, Kind unreadable, std::size_t expected,
                  const Runtime& runtime) {
    concurrency::checkCancellation();
    Bytes bytes;
    // The expected size is only a hint. Capping it at the maximum keeps a wrong hint from
    // reserving more than the caller allows.
    bytes.reserve(std::min<std::size_t>(expected, static_cast<std::size_t>(maximum)));
    Bytes buffer(kReadBuffer);
    for (;;) {
        // This cannot wrap below zero, because a read larger than the allowance fails before its
        // bytes are appended.
        const std::uint64_t allowance = static_cast<std::uint64_t>(maximum) - bytes.size();
        // With a maximum of 2097152 and that many bytes already held, the allowance is 0 and one
        // byte is requested: a count of 0 means the file fits exactly, a count of 1 means it is
        // too large.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(allowance + 1, kReadBuffer));
        const ssize_t count = readFrom(runtime, fd, buffer.data(), want);
        if (count < 0) {
            // An interrupted read delivered nothing, so it is repeated, but only after giving a
            // cancelled task the chance to stop.
            if (errno == EINTR) {
                concurrency::checkCancellation();
                continue;
            }
            fail(unreadable);
        }
        if (count == 0) return bytes;
        if (static_cast<std::uint64_t>(count) > allowance) fail(oversized);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + count);
        concurrency::checkCancellation();
    }
}

// The SHA-256 of the whole file in lower-case hexadecimal, by positional reads: the descriptor's
// own position is neither used nor moved.
std::string sha256Hex(int fd, const Runtime& runtime) {
    cs::Digester digester(cs::HashType::sha256);
    Bytes buffer(kHashChunk);
    // Starting at an explicit 0 matters: when a signature was checked first, readBounded() has
    // left the descriptor's position at the end of the file, and an ordinary read would hash
    // nothing.
    off_t offset = 0;
    for (;;) {
        concurrency::checkCancellation();
        const ssize_t count = readAt(runtime, fd, buffer.data(), buffer.size(), offset);
        if (count < 0) {
            // The retry passes the cancellation check at the top of the loop, with the offset
            // unchanged.
            if (errno == EINTR) continue;
            fail(Kind::invalidArchive);
        }
        if (count == 0) break;
        digester.update(buffer.data(), static_cast<std::size_t>(count));
        // Advances by what was really read, so a short read leaves no gap in the hashed data.
        offset += count;
    }
    return cs::toHex(digester.finish());
}

struct Info {
    PropertyList list;
    // Kept so that configuration() can digest exactly the bytes that were parsed.
    Bytes bytes;
};

// The application's Info.plist, parsed, with its raw bytes: opened once, read through that
// descriptor, and accepted only when neither the open file nor the path changed meanwhile.
Info readInfo(const std::string& appPath, const Runtime& runtime) {
    const std::string path = appPath + "/Contents/Info.plist";
    const platform::Descriptor fd = openChecked(path);
    if (!fd) fail(Kind::changed);
    const auto first = statusOfDescriptor(fd.get());
    // The status comes from the descriptor, so the kind and size tested here belong to the file
    // that is read next, whatever happens at the path.
    if (!first || !first->regular || first->size < 1 || first->size > kInfoLimit) fail(Kind::changed);
    // A read error here is the installed application's file that cannot be read safely, not a
    // download that cannot be verified.
    Bytes bytes =
        readBounded(fd.get(), kInfoLimit, Kind::changed, Kind::changed, static_cast<std::size_t>(first->size), runtime);
    // Fewer or more bytes than the status promised means the file was changed while it was read.
    if (static_cast<std::int64_t>(bytes.size()) != first->size) fail(Kind::changed);
    const auto second = statusOfDescriptor(fd.get());
    const auto atPath = statusOfPath(path);
    if (!second || !atPath) fail(Kind::changed);
    // The descriptor comparison catches writes into the open file, and the path comparison catches
    // another file put in its place. Either one alone would miss the other case.
    if (first->revision != second->revision || first->revision != atPath->revision) fail(Kind::changed);
    PropertyList list = parsePropertyList(bytes);
    // Callers look up keys directly under the root, so any other root type is refused here.
    if (!PropertyList::isDictionary(list.root())) fail(Kind::changed);
    return Info{std::move(list), std::move(bytes)};
}

// Standard base64 with padding and nothing else: no white space, no other characters skipped.
std::optional<Bytes> decodeBase64(std::string_view text) {
    // Empty text passes this test and decodes to no bytes; decodedText() then refuses it because
    // its length is wrong.
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Counts "=" in the last two places only. "AB=C" yields 1, so its "=" at index 2 lies before
    // the one permitted place, index 3, and the text is refused. "A===" yields 2, and its "=" at
    // index 1 is refused likewise.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t k = 0; k < text.size(); k += 4) {
        std::uint32_t group = 0;
        const bool last = k + 4 == text.size();
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[k + j];
            int v = value(c);
            if (v < 0) {
                if (!(c == '=' && last && j >= 4 - padding)) return std::nullopt;
                v = 0;
            }
            // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the
            // bytes of "Man".
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Padding drops trailing bytes of the last group. A 32-byte key is 44 characters with one
        // "=", so 11 groups give 33 bytes less 1. A 64-byte signature is 88 characters with two,
        // so 22 groups give 66 less 2.
        if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

// A key or signature text: trimmed, at most 128 bytes, then decoded to exactly `length` bytes.
std::optional<Bytes> decodedText(std::string_view text, std::size_t length) {
    const std::string_view trimmed = TextTrimming::trimmingSpacesAndNewlines(text);
    // Tested before decoding, so an overlong text costs no decoding work. The valid lengths of 44
    // and 88 characters lie well below the limit.
    if (trimmed.size() > kTextLimit) return std::nullopt;
    auto bytes = decodeBase64(trimmed);
    if (!bytes || bytes->size() != length) return std::nullopt;
    return bytes;
}

// The captured configuration against the current one: key, signed-feed demand, Info.plist digest.
void requireSameConfiguration(const Configuration& captured, const Configuration& current) {
    if (captured.publicKey != current.publicKey) fail(Kind::changed);
    if (captured.requiresSignedFeed != current.requiresSignedFeed) fail(Kind::changed);
    // The digest covers the whole Info.plist, so an edit to an unrelated entry, such as the app's
    // own version, also ends the update as changed.
    if (captured.infoDigest != current.infoDigest) fail(Kind::changed);
}

// Ed25519 is verified in one call over the complete message, which is why the archive has to be in
// memory. A key that OpenSSL cannot use throws std::runtime_error, while a signature that does not
// match is a Failure.
void verifyEd25519(const Bytes& key, const Bytes& signature, const Bytes& message) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!publicKey) {
        // OpenSSL keeps its errors in a per-thread queue. Emptying it keeps this failure from
        // being reported by an unrelated later call on the same thread.
        ERR_clear_error();
        throw std::runtime_error("The update key is not a usable Ed25519 public key.");
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument must be null for Ed25519, since the algorithm does its own hashing.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("The update key is not a usable Ed25519 public key.");
    }
    const int verified =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size());
    ERR_clear_error();
    // Only 1 means verified. 0 is a mismatch and other values are errors, so testing for "not
    // zero" would accept errors.
    if (verified != 1) fail(Kind::invalidSignature);
}

}  // namespace

Failure::Failure(Kind kind) : kind_(kind), description_(describe(kind)) {}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.read = [](int fd, void* buffer, std::size_t length) { return ::read(fd, buffer, length); };
    runtime.pread = [](int fd, void* buffer, std::size_t length, off_t offset) {
        return ::pread(fd, buffer, length, offset);
    };
    // A hook that does nothing. The size limit is not set here and keeps its default from the
    // declaration.
    runtime.afterContentChecks = [](const std::string&) {};
    return runtime;
}

Configuration configuration(const std::string& appPath, const Runtime& runtime) {
    const Info info = readInfo(appPath, runtime);
    Configuration result;
    if (plist_t key = PropertyList::item(info.list.root(), "SUPublicEDKey")) {
        // A declared key starts as Invalid and becomes Ed25519 only once it decodes to 32 bytes.
        // Treating a broken key as Absent would make inputs() skip the signature check.
        result.publicKey = PublicKeys::Invalid{};
        if (const auto text = PropertyList::string(key)) {
            if (auto bytes = decodedText(*text, kKeyLength)) result.publicKey = PublicKeys::Ed25519{std::move(*bytes)};
        }
    }
    result.requiresSignedFeed =
        PropertyList::boolean(PropertyList::item(info.list.root(), "SURequireSignedFeed")).value_or(false);
    // Taken from the same bytes that were parsed, so the digest and the settings describe one
    // state of the file.
    result.infoDigest = cs::digestOf(cs::HashType::sha256, info.bytes);
    return result;
}

std::optional<SignatureInputs> inputs(const std::string& appPath, const std::string& downloadURL,
                                      const std::optional<Policy>& policy, const Runtime& runtime) {
    const Configuration current = configuration(appPath, runtime);
    if (policy) {
        // Comes before the judgements below, so settings that differ from the captured ones are
        // reported as changed and not as, say, an invalid key.
        requireSameConfiguration(policy->configuration, current);
        if (policy->downloadURL != downloadURL) fail(Kind::changed);
    }
    // Signed feeds are not verified here: such an application is left to its own updater.
    if (current.requiresSignedFeed) fail(Kind::signedFeedRequired);
    // No key means no signature to verify. A checksum in the policy is still checked by
    // authorizeArchive().
    if (std::holds_alternative<PublicKeys::Absent>(current.publicKey)) return std::nullopt;
    if (std::holds_alternative<PublicKeys::Invalid>(current.publicKey)) fail(Kind::invalidPublicKey);
    // Once a key is declared, a missing policy or signature is a refusal and never a reason to
    // skip verification.
    if (!policy || !policy->signature) fail(Kind::invalidSignature);
    auto signature = decodedText(*policy->signature, kSignatureLength);
    if (!signature) fail(Kind::invalidSignature);
    return SignatureInputs{std::get<PublicKeys::Ed25519>(current.publicKey).bytes, std::move(*signature)};
}

VerifiedArchive authorizeArchive(const std::string& archivePath, const std::string& appPath,
                                 const std::string& downloadURL, const std::optional<Policy>& policy,
                                 const Runtime& runtime) {
    concurrency::checkCancellation();
    // Runs before the archive is opened, so an update that the settings rule out costs no reading
    // of a possibly large file.
    const std::optional<SignatureInputs> signatureInputs = inputs(appPath, downloadURL, policy, runtime);

    // This one descriptor serves all content checks, so they see the same file even if the path is
    // replaced meanwhile.
    const platform::Descriptor fd = openChecked(archivePath);
    if (!fd) fail(Kind::invalidArchive);
    // A hard-linked copy (another name could change it unseen), a folder or an empty file is refused.
    const auto first = statusOfDescriptor(fd.get());
    if (!first || !first->regular || first->links != 1 || first->size <= 0) fail(Kind::invalidArchive);
    if (policy && policy->expectedLength && first->size != *policy->expectedLength) fail(Kind::invalidArchive);

    if (signatureInputs) {
        // Refuses by size before any memory is reserved. readBounded() applies the same limit
        // again to the bytes that really arrive, in case the file grows.
        if (first->size > runtime.signedArchiveLimit) fail(Kind::tooLarge);
        const Bytes contents = readBounded(fd.get(), runtime.signedArchiveLimit, Kind::tooLarge, Kind::invalidArchive,
                                           static_cast<std::size_t>(first->size), runtime);
        if (static_cast<std::int64_t>(contents.size()) != first->size) fail(Kind::invalidArchive);
        verifyEd25519(signatureInputs->key, signatureInputs->signature, contents);
    }

    if (policy && policy->expectedSHA256) {
        // sha256Hex() writes lower-case digits, so the promised text is lowered first and a
        // checksum published in capitals still matches.
        if (sha256Hex(fd.get(), runtime) != platform::AsciiText::lowercased(*policy->expectedSHA256))
            fail(Kind::checksumMismatch);
    }

    // Has to stay ahead of the second status, so that a change made to the file inside the hook is
    // noticed by the comparison below.
    if (runtime.afterContentChecks) runtime.afterContentChecks(archivePath);
    concurrency::checkCancellation();

    // Written to, replaced at its path, linked or re-owned while it was checked: refused.
    const auto second = statusOfDescriptor(fd.get());
    const auto atPath = statusOfPath(archivePath);
    if (!second || !atPath) fail(Kind::invalidArchive);
    if (first->revision != second->revision || first->revision != atPath->revision) fail(Kind::invalidArchive);

    // The installed application's settings may have changed during the checks.
    inputs(appPath, downloadURL, policy, runtime);
    return VerifiedArchive{archivePath, second->revision};
}

void VerifiedArchive::revalidate() const {
    concurrency::checkCancellation();
    // Looks at the path, since the descriptor used for the checks is closed by now. Size, link
    // count and inode are all part of the revision and need no tests of their own.
    const auto status = statusOfPath(url);
    if (!status || !status->regular || status->revision != savedRevision) fail(Kind::invalidArchive);
}

void validateApplicationVersion(const std::string& candidatePath, const std::string& installedPath,
                                const std::optional<Policy>& policy, const Runtime& runtime) {
    const Configuration current = configuration(installedPath, runtime);
    // Without a policy, an app that declares no key goes on to the version checks, while a
    // declared key, usable or not, is refused.
    if (!policy) {
        // A key is declared but nothing was verified.
        if (std::holds_alternative<PublicKeys::Ed25519>(current.publicKey)) fail(Kind::invalidSignature);
        if (std::holds_alternative<PublicKeys::Invalid>(current.publicKey)) fail(Kind::invalidPublicKey);
    } else {
        requireSameConfiguration(policy->configuration, current);
        if (std::holds_alternative<PublicKeys::Invalid>(current.publicKey)) fail(Kind::invalidPublicKey);
    }

    const Info candidate = readInfo(candidatePath, runtime);
    const Info installed = readInfo(installedPath, runtime);
    const auto text = [](const Info& info, const char* key) {
        return PropertyList::string(PropertyList::item(info.list.root(), key));
    };
    const auto candidateBuild = text(candidate, "CFBundleVersion");
    const auto candidateShort = text(candidate, "CFBundleShortVersionString");

    // Chooses the pair of versions that must show the candidate as newer: true for the build
    // numbers, false for the short versions.
    bool byBuild = false;
    if (policy) {
        if (policy->expectedBuild) {
            // A promised but empty build is refused outright. A candidate without a build differs
            // from any promised one and fails the comparison.
            if (policy->expectedBuild->empty() || candidateBuild != policy->expectedBuild) fail(Kind::invalidVersion);
        }
        if (policy->expectedShortVersion) {
            if (policy->expectedShortVersion->empty() || candidateShort != policy->expectedShortVersion) {
                fail(Kind::invalidVersion);
            }
        }
        // A policy from captureCask() sets no expected build, so its candidate is judged by the
        // short version.
        byBuild = policy->expectedBuild.has_value();
    } else {
        byBuild = candidateBuild && !candidateBuild->empty();
    }

    // Equal versions do not count as newer, and neither does a pair with one side missing, so a
    // reinstall or an unreadable version ends as invalidVersion.
    const auto newer = [](const std::optional<std::string>& left, const std::optional<std::string>& right) {
        return left && right && VersionCompare::compare(*left, *right) == VersionCompare::Result::descending;
    };
    if (byBuild) {
        if (!newer(candidateBuild, text(installed, "CFBundleVersion"))) fail(Kind::invalidVersion);
    } else {
        if (!newer(candidateShort, text(installed, "CFBundleShortVersionString"))) fail(Kind::invalidVersion);
    }
}

Policy captureFeed(const std::string& appPath, const std::string& downloadURL, std::optional<std::string> signature,
                   std::optional<std::int64_t> length, std::optional<std::string> expectedBuild,
                   std::optional<std::string> expectedShortVersion) {
    // Checked first, so a refused address costs no read of the installed app.
    if (!AppUpdateSources::secureURL(downloadURL)) fail(Kind::changed);
    Policy policy;
    policy.configuration = configuration(appPath);
    policy.downloadURL = downloadURL;
    policy.signature = std::move(signature);
    policy.expectedLength = length;
    policy.expectedBuild = std::move(expectedBuild);
    policy.expectedShortVersion = std::move(expectedShortVersion);
    return policy;
}

Policy captureCask(const std::string& appPath, const std::string& downloadURL, const std::string& sha256) {
    if (!AppUpdateSources::secureURL(downloadURL)) fail(Kind::changed);
    Policy policy;
    policy.configuration = configuration(appPath);
    // Tests for "not Absent", so a declared key that could not be decoded blocks the catalogue
    // download just as a usable one does.
    if (!std::holds_alternative<PublicKeys::Absent>(policy.configuration.publicKey) ||
        policy.configuration.requiresSignedFeed) {
        fail(Kind::invalidSignature);
    }
    policy.downloadURL = downloadURL;
    // Stored as given; authorizeArchive() evens out the letter case when it compares.
    policy.expectedSHA256 = sha256;
    return policy;
}

}  // namespace sorvanto::AppcastSignatureVerification
