#pragma once
// What an installed application declares about its updates, and what a scan promised about one
// update of it. The update run checks a download against both before it opens it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {
namespace AppcastSignatureVerification {

namespace PublicKeys {
// The application declares no update key.
struct Absent {
    bool operator==(const Absent&) const = default;
};
// It declares one that is not usable.
struct Invalid {
    bool operator==(const Invalid&) const = default;
};
// The 32 raw bytes of an Ed25519 public key.
struct Ed25519 {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Ed25519&) const = default;
};
}  // namespace PublicKeys

// The installed application's update key. Cases in declaration order: absent, invalid, ed25519.
using PublicKey = std::variant<PublicKeys::Absent, PublicKeys::Invalid, PublicKeys::Ed25519>;

}  // namespace AppcastSignatureVerification

// The key's case first, then its bytes.
template <>
struct Hasher<AppcastSignatureVerification::PublicKey> {
    std::size_t operator()(const AppcastSignatureVerification::PublicKey& key) const {
        if (const auto* ed = std::get_if<AppcastSignatureVerification::PublicKeys::Ed25519>(&key)) {
            return hashFields(key.index(), ed->bytes);
        }
        return hashFields(key.index());
    }
};

namespace AppcastSignatureVerification {

// What an installed application declares about its updates.
struct Configuration {
    PublicKey publicKey = PublicKeys::Absent{};
    // The application demands a signed feed.
    bool requiresSignedFeed = false;
    // SHA-256 of the raw bytes of the application's Info.plist (32 bytes).
    std::vector<std::uint8_t> infoDigest;

    bool operator==(const Configuration&) const = default;

    std::size_t hash() const { return hashFields(publicKey, requiresSignedFeed, infoDigest); }
};

}  // namespace AppcastSignatureVerification
}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppcastSignatureVerification::Configuration);

namespace sorvanto::AppcastSignatureVerification {

// What the scan promised about one update.
struct Policy {
    // The installed application's configuration at capture time.
    Configuration configuration;
    // The absolute text of the download URL that passed the secure-URL check.
    std::string downloadURL;
    // The release's Ed25519 signature text (base64), unchanged.
    std::optional<std::string> signature;
    // The release's length in bytes.
    std::optional<std::int64_t> expectedLength;
    // The build the downloaded application must carry.
    std::optional<std::string> expectedBuild;
    // The short version the downloaded application must carry.
    std::optional<std::string> expectedShortVersion;
    // The published SHA-256 of the download, as hexadecimal text.
    std::optional<std::string> expectedSHA256;

    bool operator==(const Policy&) const = default;

    std::size_t hash() const {
        return hashFields(configuration, downloadURL, signature, expectedLength, expectedBuild, expectedShortVersion,
                          expectedSHA256);
    }
};

}  // namespace sorvanto::AppcastSignatureVerification

SORVANTO_STD_HASH(sorvanto::AppcastSignatureVerification::Policy);
