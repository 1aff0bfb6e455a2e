#pragma once
// Programs signed at test time for the threat engine's tests: ad hoc, by a developer of a team,
// or by the platform vendor, under a certificate authority the tests trust in place of the
// vendor's roots.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/codesign/TrustSettings.h"
#include "tests/support/TestSigner.h"

namespace threat_fixtures {

inline const sorvanto::testsupport::TestCertificateAuthority& authority() {
    static const sorvanto::testsupport::TestCertificateAuthority ca("Threat Test Root CA");
    return ca;
}

inline sorvanto::platform::codesign::TrustSettings trust() {
    return sorvanto::platform::codesign::TrustSettings{{authority().rootFingerprint()}};
}

enum class Signer { adhoc, developer, vendor };

// A small program at `path`, signed as asked; `marker` makes its code differ from others'.
inline std::string signedProgram(const std::string& path, Signer signer, const std::string& team = "TEAMAAAAAA",
                                 const std::string& identifier = "com.example.tool",
                                 const std::string& marker = "tool") {
    sorvanto::testsupport::BuildOptions build;
    build.marker = marker;
    sorvanto::testsupport::TestSigner::buildExecutable(path, build);
    sorvanto::testsupport::SignOptions options;
    options.identifier = identifier;
    if (signer == Signer::developer) {
        options.teamID = team;
        options.identity = authority().developerID("Example Maker", team);
    } else if (signer == Signer::vendor) {
        options.identity = authority().vendorOwn();
    }
    sorvanto::testsupport::TestSigner::sign(path, options);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace threat_fixtures
