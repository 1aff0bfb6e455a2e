/*
 * Checks which processors an executable's Mach-O header offers, when a file counts as legacy
 * 32-bit, and when a downloaded application is turned away for its code or its minimum system. The
 * header cases build their bytes by hand with put32, thin and universal and pass them straight to
 * the readers. The ValidateApplication fixture puts such a header into a bundle in a FakeMac home
 * and reduces a validation to a short string, so a refusal can be told apart from a damaged
 * property list or a file error. The last test covers the machine's own architecture and system
 * version.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "model/AppActionError.h"
#include "modules/applications/updates/AppUpdateCompatibility.h"
#include "modules/applications/updates/PropertyListError.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::set<std::string>;
using testsupport::FakeMac;

// A 64-bit processor type is its 32-bit family number with 0x01000000 added: 7 for x86 becomes
// 0x01000007, and 12 for ARM becomes 0x0100000C.
constexpr std::uint32_t kX86 = 7;
constexpr std::uint32_t kX86_64 = 0x01000007;
constexpr std::uint32_t kArm64 = 0x0100000C;
constexpr std::uint32_t kPowerPC = 18;

// Appends the value as four bytes in the chosen order. 0xFEEDFACF written little-endian gives CF
// FA ED FE, the same bytes the seven-byte case below spells out by hand.
void put32(Bytes& bytes, std::uint32_t value, bool bigEndian) {
    for (int k = 0; k < 4; ++k) {
        // Big-endian shifts run 24, 16, 8, 0, so the highest byte comes first; little-endian runs
        // 0, 8, 16, 24.
        const int shift = bigEndian ? 24 - 8 * k : 8 * k;
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A thin Mach-O header: magic as it stands in the file, then the processor type.
Bytes thin(bool is64, bool bigEndian, std::uint32_t cpu) {
    Bytes bytes;
    // The magic goes through the same byte order as the fields after it, so a reader can tell from
    // the magic alone how to read the rest.
    put32(bytes, is64 ? 0xFEEDFACF : 0xFEEDFACE, bigEndian);
    put32(bytes, cpu, bigEndian);
    // The subtype is zero and the header ends here, after twelve bytes. The cases that expect an
    // answer therefore also show that no later field or load command is needed for it.
    put32(bytes, 0, bigEndian);
    return bytes;
}

// A universal header with one entry per processor type (`count` overrides the stored count).
Bytes universal(const std::vector<std::uint32_t>& cpus, bool wide = false, bool bigEndian = true,
                std::optional<std::uint32_t> count = std::nullopt) {
    Bytes bytes;
    // The wide form has its own magic because its entries carry 64-bit offsets and sizes, which
    // makes them longer than the plain ones.
    put32(bytes, wide ? 0xCAFEBABF : 0xCAFEBABE, bigEndian);
    // A stored count that disagrees with the entries written lets a test claim an entry that the
    // bytes do not hold.
    put32(bytes, count.value_or(static_cast<std::uint32_t>(cpus.size())), bigEndian);
    for (const auto cpu : cpus) {
        put32(bytes, cpu, bigEndian);
        put32(bytes, 2, bigEndian);  // subtype
        // Zeros stand for offset, size and alignment, plus a reserved word in the wide form. An
        // entry thus takes 5 words (20 bytes) or 8 words (32 bytes), and a wrong length here would
        // shift the entries after the first.
        for (int k = 0; k < (wide ? 6 : 3); ++k) put32(bytes, 0, bigEndian);
    }
    return bytes;
}

TEST(AppUpdateCompatibility, ArchitecturesFromEveryHeaderForm) {
    // Only 64-bit Intel and ARM code is named; 32-bit x86 and 0x01000012, which is kPowerPC with
    // the 64-bit flag, give an empty set. Repeated entries collapse into one name. 128 entries are
    // still read, while 129 give nothing. With a count of 2 over one entry the data is 28 bytes
    // where 48 are needed, and even the valid arm64 entry is then not reported.
    const std::vector<std::pair<Bytes, Names>> cases = {
        {thin(true, false, kX86_64), {"x86_64"}},
        {thin(true, true, kArm64), {"arm64"}},
        {thin(false, false, kX86), {}},
        {thin(true, false, 0x01000012), {}},
        {universal({kX86_64, kArm64}), {"arm64", "x86_64"}},
        {universal({kX86, kX86_64}, false, false), {"x86_64"}},
        {universal({kArm64}, true, true), {"arm64"}},  // whatever its subtype
        {universal({kArm64, kPowerPC}, true, false), {"arm64"}},
        {universal({}, false, true, 0), {}},
        {universal(std::vector<std::uint32_t>(129, kX86_64)), {}},
        {universal(std::vector<std::uint32_t>(128, kX86_64), true), {"x86_64"}},
        {universal({kArm64}, false, true, 2), {}},              // the bytes do not hold the second entry
        {Bytes{0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00}, {}},  // seven bytes
        {Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}, {}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // The loop goes by index so that a failure can name its case, as the header bytes alone
        // would be hard to recognise in the output.
        EXPECT_EQ(AppUpdateCompatibility::architectures(cases[k].first), cases[k].second) << "case " << k;
    }
}

TEST(AppUpdateCompatibility, LegacyMeansEveryEntryIs32Bit) {
    // One 64-bit entry is enough to make a universal file not legacy. No entries at all is false
    // as well, so the rule is not met vacuously, and neither is a magic with no processor type
    // after it. The limit here is 32 entries, lower than the 128 that architectures accepts.
    const std::vector<std::pair<Bytes, bool>> cases = {
        {thin(false, false, kX86), true},
        {thin(false, true, kPowerPC), true},  // any processor
        {thin(true, false, kX86_64), false},
        {universal({kX86, kPowerPC}), true},
        {universal({kX86, kPowerPC}, true, false), true},
        {universal({kX86, kX86_64}), false},
        {universal(std::vector<std::uint32_t>(32, kX86)), true},
        {universal(std::vector<std::uint32_t>(33, kX86)), false},  // at most 32 entries
        {universal({kX86}, false, true, 2), false},                // an entry that is not there
        {universal({}, false, true, 0), false},
        {Bytes{0xCE, 0xFA, 0xED, 0xFE}, false},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(AppUpdateCompatibility::isLegacy32Bit(cases[k].first), cases[k].second) << "case " << k;
    }

    FakeMac mac;
    const Bytes old = thin(false, false, kX86);
    // The same header is now read from disk. A path that cannot be read answers false and does not
    // throw.
    const std::string file = mac.file(mac.inHome("old"), std::string(old.begin(), old.end()));
    EXPECT_TRUE(AppUpdateCompatibility::isLegacy32BitAt(file));
    EXPECT_FALSE(AppUpdateCompatibility::isLegacy32BitAt(mac.inHome("missing")));
    EXPECT_FALSE(AppUpdateCompatibility::isLegacy32BitAt(mac.inHome("")));
}

TEST(AppUpdateCompatibility, RealLinkedExecutablesAreRead) {
    // Without the tools the test is reported as skipped, so a machine lacking clang or the linker
    // does not count as a failure.
    if (!testsupport::TestSigner::toolsAvailable()) GTEST_SKIP() << "clang and ld64.lld are needed";
    FakeMac mac;
    using testsupport::Architecture;
    const std::string arm = mac.inHome("arm"), intel = mac.inHome("intel"), both = mac.inHome("both");
    // Linked files have full load commands and real offsets, which the handmade headers above
    // leave out.
    testsupport::TestSigner::buildExecutable(arm, {.architecture = Architecture::arm64});
    testsupport::TestSigner::buildExecutable(intel, {.architecture = Architecture::x86_64});
    // The universal file is made from the two thin ones, so both have to be built first.
    testsupport::TestSigner::makeUniversal(both, {arm, intel});
    EXPECT_EQ(AppUpdateCompatibility::architectures(testsupport::TestSigner::readFile(arm)), Names{"arm64"});
    EXPECT_EQ(AppUpdateCompatibility::architectures(testsupport::TestSigner::readFile(both)),
              (Names{"arm64", "x86_64"}));
    EXPECT_FALSE(AppUpdateCompatibility::isLegacy32BitAt(both));
}

// A downloaded application: its Info.plist dictionary body and its executable's header.
class ValidateApplication : public ::testing::Test {
protected:
    std::string app(const std::string& body, const Bytes& executable = universal({kX86_64, kArm64}),
                    const std::string& executableName = "Tool") {
        // The bundle path is the same for each call within a test. Callers that build several
        // bundles remove the tree in between, or files of the earlier one would still be there.
        const std::string bundle = mac.folder(mac.inHome("Downloads/Tool.app"));
        mac.file(bundle + "/Contents/Info.plist", FakeMac::xmlPropertyList(body));
        // An empty name, or one with a slash, writes no executable. The file name is also
        // independent of the name in the property list, so a test can make the two disagree.
        if (!executableName.empty() && executableName.find('/') == std::string::npos) {
            mac.file(bundle + "/Contents/MacOS/" + executableName, std::string(executable.begin(), executable.end()),
                     0755);
        }
        return bundle;
    }
    // The name goes into the XML unescaped, so it must not contain characters such as & or <.
    static std::string named(const std::string& executable) {
        return "<key>CFBundleExecutable</key><string>" + executable + "</string>";
    }

    // "" when it passes, "refused" for the compatibility refusal, else what else was thrown.
    static std::string outcome(const std::string& bundle, const std::string& architecture,
                               const std::optional<std::string>& system = "14.0.0") {
        // Exceptions other than the three kinds below are not caught and fail the test that made
        // the call.
        try {
            AppUpdateCompatibility::validateApplication(bundle, architecture, system);
            return "";
        } catch (const AppActions::ActionError& error) {
            // Both the kind and the wording are checked here, so wherever a test expects "refused"
            // it also expects exactly this message.
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            EXPECT_EQ(
                error.errorDescription(),
                "This update does not contain a compatible native application for this computer and system version.");
            return "refused";
        } catch (const PropertyListError&) {
            return "property list";
        } catch (const std::system_error& error) {
            // The error number is part of the result, which lets a test ask for ENOENT in
            // particular and not for just some file error.
            return "system " + std::to_string(error.code().value());
        }
    }

    FakeMac mac;
};

TEST_F(ValidateApplication, MinimumSystemPerArchitectureComesFirst) {
    const std::string perArchitecture =
        "<key>LSMinimumSystemVersionByArchitecture</key><dict><key>arm64</key><string>15.0</string>"
        "<key>x86_64</key><string>10.13</string></dict><key>LSMinimumSystemVersion</key><string>12.0</string>";
    const std::string bundle = app(named("Tool") + perArchitecture);
    // The general minimum of 12.0 would let system 14 pass, so this refusal can only come from the
    // arm64 entry of 15.0. The last check shows that a system equal to the minimum is enough.
    EXPECT_EQ(outcome(bundle, "arm64", "14.0.0"), "refused");
    EXPECT_EQ(outcome(bundle, "x86_64", "14.0.0"), "");
    EXPECT_EQ(outcome(bundle, "arm64", "15.0.0"), "");
}

TEST_F(ValidateApplication, MinimumSystemVersionCases) {
    struct Case {
        std::string keys;
        std::string system;
        std::string expected;
    };
    // Versions are compared by their parts, with absent parts taken as zero: "14" is met by
    // 14.0.0, while 14.0.1 is not. In the malformed table the arm64 entry of 10.0 would have
    // passed, so the refusal shows that the general minimum of 15 was used.
    const std::vector<Case> cases = {
        {"", "10.0", ""},
        {"<key>LSMinimumSystemVersion</key><string>14</string>", "14.0.0", ""},
        {"<key>LSMinimumSystemVersion</key><string>14.0.1</string>", "14.0.0", "refused"},
        {"<key>LSMinimumSystemVersion</key><integer>99</integer>", "14.0.0", ""},  // not text: no minimum
        // A per-architecture table with a value that is not text is not used at all.
        {"<key>LSMinimumSystemVersionByArchitecture</key><dict><key>arm64</key><string>10.0</string>"
         "<key>x86_64</key><integer>1</integer></dict><key>LSMinimumSystemVersion</key><string>15</string>",
         "14.0.0", "refused"},
        // One without an entry for the architecture falls back too.
        {"<key>LSMinimumSystemVersionByArchitecture</key><dict><key>x86_64</key><string>10.0</string></dict>"
         "<key>LSMinimumSystemVersion</key><string>15</string>",
         "14.0.0", "refused"},
    };
    for (const auto& c : cases) {
        const std::string bundle = app(named("Tool") + c.keys);
        EXPECT_EQ(outcome(bundle, "arm64", c.system), c.expected) << c.keys;
        // The next case builds at the same path and has to start from nothing.
        testsupport::removeTree(bundle);
    }
}

TEST_F(ValidateApplication, OnlyNativeCodeForTheArchitectureCounts) {
    // Intel code does not count as native on arm64, even though the same bundle passes for x86_64.
    const std::string intelOnly = app(named("Tool"), thin(true, false, kX86_64));
    EXPECT_EQ(outcome(intelOnly, "arm64"), "refused");
    EXPECT_EQ(outcome(intelOnly, "x86_64"), "");
    testsupport::removeTree(intelOnly);
    // A script has no Mach-O header, so it offers no architecture and is refused like code for the
    // wrong processor.
    EXPECT_EQ(outcome(app(named("Tool"), Bytes{'#', '!', '/', 'b', 'i', 'n'}), "x86_64"), "refused");
}

TEST_F(ValidateApplication, TheExecutableMustBeAPlainNameAndNoLink) {
    // The last two entries are a name that is a number and a missing key.
    for (const std::string& keys : {named("../x"), named("a/b"), named("."), named(".."), named(""),
                                    std::string("<key>CFBundleExecutable</key><integer>1</integer>"), std::string()}) {
        // No executable is written for these names. A plain name without a file gives ENOENT in a
        // later test, so a refusal here comes from the name itself.
        const std::string bundle = app(keys, universal({kArm64}), "");
        EXPECT_EQ(outcome(bundle, "arm64"), "refused") << keys;
        testsupport::removeTree(bundle);
    }

    // The link's target is a valid arm64 executable in the same folder, which leaves the link
    // itself as the only reason to refuse.
    const std::string linked = app(named("Tool"), universal({kArm64}), "Real");
    mac.symlink("Real", linked + "/Contents/MacOS/Tool");
    EXPECT_EQ(outcome(linked, "arm64"), "refused");
    testsupport::removeTree(linked);

    // A linked MacOS folder is resolved on both sides, so it is not the executable being a link.
    const std::string folderLinked = app(named("Tool"), universal({kArm64}), "");
    const Bytes arm = universal({kArm64});
    mac.file(folderLinked + "/Contents/Code/Tool", std::string(arm.begin(), arm.end()), 0755);
    mac.symlink("Code", folderLinked + "/Contents/MacOS");
    EXPECT_EQ(outcome(folderLinked, "arm64"), "");
}

TEST_F(ValidateApplication, FileErrorsAreNotTheCompatibilityRefusal) {
    // Contents exists but holds no Info.plist, and the missing file is reported as itself.
    mac.folder(mac.inHome("Downloads/Empty.app/Contents"));
    EXPECT_EQ(outcome(mac.inHome("Downloads/Empty.app"), "arm64"), "system " + std::to_string(ENOENT));

    const std::string noExecutable = app(named("Tool"), {}, "");
    EXPECT_EQ(outcome(noExecutable, "arm64"), "system " + std::to_string(ENOENT));
    testsupport::removeTree(noExecutable);

    const std::string damaged = mac.folder(mac.inHome("Downloads/Damaged.app"));
    // The XML stops after a key that has no value, and its elements are never closed.
    mac.file(damaged + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>A</key>");
    EXPECT_EQ(outcome(damaged, "arm64"), "property list");
    mac.file(damaged + "/Contents/Info.plist", "");
    EXPECT_EQ(outcome(damaged, "arm64"), "property list");
    // This list parses, but its top level is an array. There is no dictionary to take an
    // executable name from, so the result is the refusal and not a parse error.
    mac.file(damaged + "/Contents/Info.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>Tool</string></array></plist>");
    EXPECT_EQ(outcome(damaged, "arm64"), "refused");
}

TEST_F(ValidateApplication, ADownloadedInfoPlistIsReadOnlyAsABoundedRegularFile) {
    // A link to a property list elsewhere, a folder in its place, and one over 2 MiB.
    const std::string elsewhere = mac.file(mac.inHome("Info.plist"), FakeMac::xmlPropertyList(named("Tool")));
    // The bundle is valid apart from its Info.plist, so each refusal below is due to what stands
    // in that file's place.
    const std::string bundle = app(named("Tool"), universal({kArm64}));
    ::unlink((bundle + "/Contents/Info.plist").c_str());
    mac.symlink(elsewhere, bundle + "/Contents/Info.plist");
    EXPECT_EQ(outcome(bundle, "arm64"), "refused");

    ::unlink((bundle + "/Contents/Info.plist").c_str());
    // The folder stays empty so that rmdir can remove it before the next step.
    mac.folder(bundle + "/Contents/Info.plist");
    EXPECT_EQ(outcome(bundle, "arm64"), "refused");

    ::rmdir((bundle + "/Contents/Info.plist").c_str());
    // The padding alone is 2,097,152 bytes, exactly 2 MiB, and the XML around it takes the file
    // over the limit. The executable name in it is still valid.
    mac.file(bundle + "/Contents/Info.plist", FakeMac::xmlPropertyList(named("Tool") + "<key>Pad</key><string>" +
                                                                       std::string(2 << 20, 'a') + "</string>"));
    EXPECT_EQ(outcome(bundle, "arm64"), "refused");
}

TEST(AppUpdateCompatibilityHost, ArchitectureAndSystemVersion) {
    EXPECT_EQ(AppUpdateCompatibility::architectureOfMachine("aarch64"), "arm64");
    // The other machine names tried, even an empty one, fall back to x86_64.
    for (const char* machine : {"x86_64", "i686", "armv7l", ""}) {
        EXPECT_EQ(AppUpdateCompatibility::architectureOfMachine(machine), "x86_64") << machine;
    }
#if defined(__aarch64__)
    EXPECT_EQ(AppUpdateCompatibility::hostArchitecture(), "arm64");
#elif defined(__x86_64__)
    EXPECT_EQ(AppUpdateCompatibility::hostArchitecture(), "x86_64");
#endif

    // Missing parts are filled with zeros and leading zeros dropped, so "015.01" becomes "15.1.0".
    // Four parts, a trailing dot, empty text or extra words give no version at all.
    const std::vector<std::pair<std::string, std::optional<std::string>>> versions = {
        {"14.5", "14.5.0"},         {"14", "14.0.0"},      {"14.2.1", "14.2.1"}, {"015.01", "15.1.0"},
        {"14.2.1.4", std::nullopt}, {"14.", std::nullopt}, {"", std::nullopt},   {"14 beta", std::nullopt},
    };
    for (const auto& [text, expected] : versions) {
        EXPECT_EQ(AppUpdateCompatibility::normalizedSystemVersion(text), expected) << text;
    }

    FakeMac mac;
    const platform::SystemPaths paths{.root = mac.root()};
    EXPECT_EQ(AppUpdateCompatibility::runningSystemVersion(paths), "14.0.0");
    const std::string file = mac.system("/System/Library/CoreServices/SystemVersion.plist");
    mac.file(file, FakeMac::xmlPropertyList("<key>ProductVersion</key><string>15.1</string>"));
    EXPECT_EQ(AppUpdateCompatibility::runningSystemVersion(paths), "15.1.0");
    // A version that cannot be normalized gives 14.0.0 and not the 15.1.0 read just before, so the
    // earlier answer is not carried over.
    mac.file(file, FakeMac::xmlPropertyList("<key>ProductVersion</key><string>fifteen</string>"));
    EXPECT_EQ(AppUpdateCompatibility::runningSystemVersion(paths), "14.0.0");
}

}  // namespace
}  // namespace sorvanto
