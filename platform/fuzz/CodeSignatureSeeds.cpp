// Writes the seed corpus of the code-signature fuzz target into a folder: signed Mach-O files
// of each kind made by the test signer, and requirement texts. Generated per run, so that no
// binary seed is kept in the repository.

#include "platform/codesign/Digest.h"
#include "tests/support/TestSigner.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sorvanto::testsupport::Architecture;
using sorvanto::testsupport::BuildOptions;
using sorvanto::testsupport::SignOptions;
using sorvanto::testsupport::TestSigner;

// Builds each binary in a working folder, signs it there where the seed needs it, and copies the
// finished file into the corpus folder under its seed name.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: codesign_fuzz_seeds FOLDER\n";
        return 2;
    }
    const std::string out = argv[1];
    const std::string work = out + "/.work";
    // This also creates the output folder if it is missing, because the working folder lies inside
    // it.
    fs::create_directories(work);
    sorvanto::testsupport::TestCertificateAuthority authority;
    const auto developer = authority.developerID("Example Maker Ltd", "ABCDE12345");

    auto build = [&](const std::string& name, BuildOptions options) {
        std::string p = work + "/" + name;
        TestSigner::buildExecutable(p, options);
        return p;
    };
    // With no options, copy_file throws when the target exists. Each seed name must therefore be
    // unique, and the folder must not already hold the seeds of an earlier run.
    auto keep = [&](const std::string& path, const std::string& name) { fs::copy_file(path, out + "/" + name); };

    keep(build("linked", {}), "linker-signed");
    {
        BuildOptions b;
        b.architecture = Architecture::x86_64;
        b.linkerSignature = false;
        keep(build("unsigned", b), "unsigned");
    }
    {
        std::string p = build("developer", {});
        SignOptions o;
        // The identifier and team match the requirement the fuzz target checks every input
        // against, so this seed can get past those comparisons. Changing them here means changing
        // them there.
        o.identifier = "com.example.tool";
        o.teamID = "ABCDE12345";
        o.identity = developer;
        o.entitlementsXml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><true/></dict></plist>";
        TestSigner::sign(p, o);
        keep(p, "developer");
    }
    {
        std::string plist =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
            "<string>com.example.tool</string></dict></plist>";
        BuildOptions b;
        // The same bytes go into the executable and, below, to the signer. If only one of the two
        // were changed, the signature would describe a different plist from the embedded one.
        b.embeddedInfoPlist = sorvanto::platform::codesign::Bytes(plist.begin(), plist.end());
        std::string p = build("embedded", b);
        SignOptions o;
        o.identifier = "com.example.tool";
        o.infoPlist = b.embeddedInfoPlist;
        TestSigner::sign(p, o);
        keep(p, "adhoc-embedded-plist");
    }
    {
        BuildOptions intel;
        intel.architecture = Architecture::x86_64;
        std::string arm = build("arm", {}), x86 = build("intel", intel), fat = work + "/fat";
        // The two thin files are joined first and the signer then gets the universal file as a
        // whole, so one call covers both architectures.
        TestSigner::makeUniversal(fat, {arm, x86});
        SignOptions o;
        o.identifier = "com.example.tool";
        o.identity = developer;
        o.sha1WithAlternate = true;
        TestSigner::sign(fat, o);
        keep(fat, "universal-alternate");
    }
    // These are written as bare text, with no header, because the fuzz target also reads its whole
    // input as requirement text. They become requirement-0 to requirement-3.
    const std::vector<std::string> requirements = {
        "anchor apple",
        "anchor apple generic and identifier \"com.example.tool\" and certificate leaf[subject.OU] = \"ABCDE12345\"",
        "certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate "
        "leaf[field.1.2.840.113635.100.6.1.13]",
        "(identifier x or cdhash H\"0000000000000000000000000000000000000000\") and always",
    };
    for (std::size_t i = 0; i < requirements.size(); ++i) {
        TestSigner::writeFile(out + "/requirement-" + std::to_string(i), requirements[i]);
    }
    // Whatever stayed here would be picked up with the seeds if the corpus folder is read
    // recursively.
    fs::remove_all(work);
    return 0;
}
