// The codesign stand-in: verifies and displays the embedded code signatures of Mach-O code for
// shell scripts. The production build trusts the vendor's published roots only; it takes no
// trust setting from its environment or arguments.

#include "platform/CodeIdentity.h"
#include "platform/codesign/CodesignCommand.h"
#include "platform/codesign/TrustSettings.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace cs = sorvanto::platform::codesign;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    cs::TrustSettings trust = cs::TrustSettings::defaults();
#ifdef SORVANTO_CODESIGN_TEST_ANCHORS
    // Test builds only: roots made by a test's own certificate authority, comma-separated
    // SHA-256 fingerprints, added to the vendor roots.
    if (const char* extra = std::getenv("SORVANTO_CODESIGN_TEST_ANCHORS")) {
        std::string list = extra;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) trust.appleRootFingerprints.insert(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
#endif
    std::string identityRecord = sorvanto::platform::CodeIdentity::recordPath();
#ifdef SORVANTO_CODESIGN_TEST_ANCHORS
    // Test builds only: the installation record of a test's own installed programs.
    if (const char* record = std::getenv("SORVANTO_CODESIGN_TEST_IDENTITY_RECORD")) identityRecord = record;
#endif
    return cs::runCodesignCommand(arguments, std::cout, std::cerr, trust, identityRecord);
}
