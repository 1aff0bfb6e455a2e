#pragma once
// Which root certificates count as the platform vendor's anchors ("anchor apple", "anchor
// apple generic"), by the SHA-256 fingerprint of the root certificate.

#include <optional>
#include <set>
#include <string>

namespace sorvanto::platform::codesign {

// Certificate extensions under this arc mark certificates issued to third-party developers
// (Developer ID, Mac App Store, development and distribution certificates). Code whose leaf
// carries one is vendor-anchored ("generic") but not the vendor's own code.
inline constexpr const char* thirdPartyDeveloperMarkerArc = "1.2.840.113635.100.6.1";

struct TrustSettings {
    // Lower-case hexadecimal SHA-256 fingerprints of the accepted vendor root certificates.
    std::set<std::string> appleRootFingerprints;

    bool operator==(const TrustSettings&) const = default;

    // The vendor's published code-signing roots: Apple Root CA, Apple Root CA - G2 and
    // Apple Root CA - G3.
    static std::set<std::string> publishedAppleRootFingerprints();
    static TrustSettings defaults();

    // The process-wide setting every check uses unless given its own. Starts as defaults().
    static TrustSettings current();
    static void setCurrent(TrustSettings settings);

    bool isAppleRoot(const std::string& sha256Fingerprint) const;
};

// Installs a setting for the lifetime of a scope and restores the previous one (tests).
class ScopedTrustSettings {
public:
    explicit ScopedTrustSettings(TrustSettings settings);
    ~ScopedTrustSettings();
    ScopedTrustSettings(const ScopedTrustSettings&) = delete;
    ScopedTrustSettings& operator=(const ScopedTrustSettings&) = delete;

private:
    TrustSettings previous_;
};

}  // namespace sorvanto::platform::codesign
