#pragma once
// Whether a downloaded update may be opened, and whether the application taken from it may
// replace the installed one. Three things are checked against each other:
//   - what the installed application declares about its updates in its Info.plist (an Ed25519
//     key, "SUPublicEDKey", and a demand for signed feeds, "SURequireSignedFeed"), read afresh at
//     every step and compared, by the digest of the whole file, with what the scan saw;
//   - what the scan promised (the policy: address, signature, length, versions, checksum);
//   - the downloaded file itself: a plain regular file with one link, of the promised length,
//     whose signature verifies and whose checksum matches, and which does not change while it
//     is checked (its status through the open descriptor and at its path are compared again
//     at the end, and once more right before it is opened by another tool).
//
// Everything is synchronous and stateless: no cache, no lock, nothing written. Any difference
// throws a Failure whose description tells the user what to do. Cancellation of the calling task
// is honoured before and between reads.

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "model/records/AppcastSignatureVerification.h"

namespace sorvanto::AppcastSignatureVerification {

// An Info.plist is read only as a regular file of 1 byte to 2 MiB.
inline constexpr std::int64_t kInfoLimit = 2 * 1024 * 1024;
// An archive whose signature is checked is read whole into memory: at most 1 GiB.
inline constexpr std::int64_t kSignedArchiveLimit = std::int64_t{1} << 30;
// Key and signature texts, in UTF-8 bytes after trimming.
inline constexpr std::size_t kTextLimit = 128;
inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kSignatureLength = 64;
inline constexpr std::size_t kReadBuffer = 65536;
inline constexpr std::size_t kHashChunk = 1024 * 1024;

class Failure : public std::exception {
public:
    // In declaration order.
    enum class Kind {
        changed,
        invalidPublicKey,
        invalidSignature,
        signedFeedRequired,
        invalidArchive,
        invalidVersion,
        tooLarge,
        checksumMismatch,
    };

    explicit Failure(Kind kind);
    Kind kind() const { return kind_; }
    // The user-facing text, localised when the failure was made.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
    std::string description_;
};

// The proof that one file passed authorizeArchive. It holds no descriptor: only `revalidate`
// ties the path to the checked contents afterwards.
struct VerifiedArchive {
    // The archive's path.
    std::string url;
    // The file revision of the open archive at the end of the checks.
    std::string savedRevision;

    // Throws Failure::invalidArchive unless the path (not followed when a link) is still a
    // regular file with the saved revision; concurrency::CancellationError when cancelled.
    // Called as the very last step before the archive is handed to the expanding tool.
    void revalidate() const;

    bool operator==(const VerifiedArchive&) const = default;
};

// The 32 key bytes and the 64 signature bytes to verify a download with.
struct SignatureInputs {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> signature;
    bool operator==(const SignatureInputs&) const = default;
};

// The file access the checks go through. Tests replace the reads, watch between the checks and
// lower the size limit; callers pass the live value. Members left empty act as the live ones.
struct Runtime {
    std::function<ssize_t(int fd, void* buffer, std::size_t length)> read;
    std::function<ssize_t(int fd, void* buffer, std::size_t length, off_t offset)> pread;
    // Called once the archive's contents were checked, before its status is taken again.
    std::function<void(const std::string& archivePath)> afterContentChecks;
    // The largest archive whose signature is checked.
    std::int64_t signedArchiveLimit = kSignedArchiveLimit;

    static Runtime live();
};

// What the installed application at `appPath` declares. Throws Failure::changed when its
// Info.plist cannot be read safely (missing, a link, not a regular file of 1 byte to 2 MiB, read
// short or changing while read, not a dictionary) and PropertyListError when it is no property
// list.
Configuration configuration(const std::string& appPath, const Runtime& runtime = Runtime::live());

// The preflight check of an update: the installed application's settings must be the captured
// ones and the download address the promised one (else changed); a signed-feed demand is left
// to the application's own updater (signedFeedRequired); an unusable key is invalidPublicKey; a
// key without a usable 64-byte signature in the policy is invalidSignature. Returns the key and
// signature to verify, or nothing when the application declares no key.
std::optional<SignatureInputs> inputs(const std::string& appPath, const std::string& downloadURL,
                                      const std::optional<Policy>& policy, const Runtime& runtime = Runtime::live());

// Checks the downloaded archive at `archivePath` (see the top of this file). Throws any Failure
// but invalidVersion, PropertyListError, concurrency::CancellationError, or std::runtime_error
// when the key bytes cannot be made into an Ed25519 key.
VerifiedArchive authorizeArchive(const std::string& archivePath, const std::string& appPath,
                                 const std::string& downloadURL, const std::optional<Policy>& policy,
                                 const Runtime& runtime = Runtime::live());

// Checks the application found in a download (`candidatePath`) against the installed one it is
// to replace and the policy: settings unchanged, the promised build and short version exactly,
// and newer than the installed copy. Throws changed, invalidPublicKey, invalidSignature,
// invalidVersion or PropertyListError.
void validateApplicationVersion(const std::string& candidatePath, const std::string& installedPath,
                                const std::optional<Policy>& policy, const Runtime& runtime = Runtime::live());

// The checks behind `capture`, for callers that hold the release's fields. `downloadURL` must be
// an HTTPS URL with a host (else changed).
Policy captureFeed(const std::string& appPath, const std::string& downloadURL, std::optional<std::string> signature,
                   std::optional<std::int64_t> length, std::optional<std::string> expectedBuild,
                   std::optional<std::string> expectedShortVersion);
// A catalogue download carries no Ed25519 signature: an application that declares any key or
// demands a signed feed is updated only from its own feed (invalidSignature).
Policy captureCask(const std::string& appPath, const std::string& downloadURL, const std::string& sha256);

// The policy of an appcast release (the feed reader's release record: downloadURL, edSignature,
// length, buildVersion, version, usesBuildNumbers, displayVersion). The policy is captured
// whatever the application declares; inputs() judges it later.
template <typename Release>
requires requires(const Release& release) {
    { release.edSignature } -> std::convertible_to<std::optional<std::string>>;
    { release.usesBuildNumbers } -> std::convertible_to<bool>;
}
Policy capture(const std::string& appPath, const Release& release) {
    std::optional<std::string> build = release.buildVersion;
    if (!build && release.usesBuildNumbers) build = release.version;
    std::optional<std::string> shortVersion;
    if (!release.usesBuildNumbers) shortVersion = release.displayVersion;
    return captureFeed(appPath, release.downloadURL, release.edSignature, release.length, std::move(build),
                       std::move(shortVersion));
}

// The policy of a cask catalogue release (downloadURL, sha256).
template <typename Release>
requires requires(const Release& release) {
    { release.sha256 } -> std::convertible_to<std::string>;
    { release.token } -> std::convertible_to<std::string>;
}
Policy capture(const std::string& appPath, const Release& cask) {
    return captureCask(appPath, cask.downloadURL, cask.sha256);
}

}  // namespace sorvanto::AppcastSignatureVerification
