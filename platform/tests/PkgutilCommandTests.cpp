// The package receipt stand-in (the built bin/pkgutil, run as a child process) against receipts
// that the test builder writes into a Mac-shaped tree: the package list, payload paths, the
// receipt as a property list, unknown and refused identifiers, damaged receipts and bad usage.

#include "platform/receipts/PkgutilCommand.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/codesign/PropertyList.h"
#include "platform/receipts/ReceiptStore.h"
#include "tests/support/FakeMac.h"
#include "tests/support/ReceiptBuilder.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::platform::receipts {
namespace {

using codesign::PropertyList;
using testsupport::ReceiptSpec;
using testsupport::writeReceipt;

// Both helpers put the fake Mac's root in front of the caller's arguments, so receipts are looked
// up in that tree. Tests use tool() for exit status and output, and errorText() for the exact
// message. GoogleTest builds a new fixture for each test, so receipts written in one are not seen
// by another.
class PkgutilTool : public ::testing::Test {
protected:
    // The built tool pointed at the fake Mac.
    testsupport::ToolResult tool(std::vector<std::string> arguments) const {
        // The vector is a copy, so the caller's list stays as it was. {"--pkgs"} becomes the
        // program path, --system-root, the root, --pkgs.
        arguments.insert(arguments.begin(), {SORVANTO_PKGUTIL_TOOL, "--system-root", mac.root()});
        return testsupport::runTool(arguments);
    }
    // The same command in process, for its messages.
    std::string errorText(std::vector<std::string> arguments) const {
        // Unlike tool(), no program path goes first: runPkgutilCommand takes only what follows it.
        arguments.insert(arguments.begin(), {"--system-root", mac.root()});
        std::ostringstream out, err;
        // The returned status and the standard output are dropped here; the tests check those
        // through tool().
        runPkgutilCommand(arguments, out, err);
        return err.str();
    }

    testsupport::FakeMac mac;
};

TEST_F(PkgutilTool, ListsEveryReceiptOfTheVolumeOnceInOrder) {
    // Run before the first receipt is written: a volume without receipts is a success with empty
    // output, not an error.
    auto empty = tool({"--pkgs"});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.output, "");

    // Written out of order (b before a), and "both" goes into both receipt folders, so the exact
    // comparison below fails if the tool prints in order of creation or lists a folder's receipts
    // without merging.
    writeReceipt(mac, {.identifier = "com.example.b"});
    writeReceipt(mac, {.identifier = "com.example.a", .systemFolder = true});
    writeReceipt(mac, {.identifier = "com.example.both"});
    writeReceipt(mac, {.identifier = "com.example.both", .systemFolder = true});
    // Listed as found: refusing it is the reader's business.
    writeReceipt(mac, {.identifier = "-rf"});
    // A bill of materials alone is no receipt; neither are other files or a folder.
    writeReceipt(mac, {.identifier = "com.example.orphan", .writePlist = false});
    // One has the wrong suffix, the other the right suffix but is a folder, so neither the name
    // nor the location alone makes an entry a receipt.
    mac.file(mac.system("/var/db/receipts/notes.txt"), "x");
    mac.folder(mac.system("/var/db/receipts/folder.plist"));
    // Another volume's receipts are that volume's.
    writeReceipt(mac, {.identifier = "com.example.data", .volume = "/Volumes/Data"});

    auto list = tool({"--pkgs"});
    EXPECT_EQ(list.exitStatus, 0);
    // Byte order: '-' sorts before 'c', and com.example.b comes before com.example.both because it
    // is a prefix of it.
    EXPECT_EQ(list.output, "-rf\ncom.example.a\ncom.example.b\ncom.example.both\n");

    auto data = tool({"--volume", "/Volumes/Data", "--pkgs"});
    EXPECT_EQ(data.exitStatus, 0);
    EXPECT_EQ(data.output, "com.example.data\n");
}

TEST_F(PkgutilTool, PrintsPayloadPathsRelativeToTheInstallLocationWithTheirFolders) {
    writeReceipt(mac, {.identifier = "com.example.app",
                       .installLocation = "Applications",
                       .payload = {"Example.app/Contents/Info.plist", "Example.app/Contents/MacOS/Example",
                                   "Example.app/Contents/Resources/ spaced name"}});
    auto files = tool({"--files", "com.example.app"});
    EXPECT_EQ(files.exitStatus, 0);
    // Three payload files give seven lines: each parent folder appears once, before what it holds.
    // The install location "Applications" is not put in front, and the space that starts the last
    // name is kept.
    EXPECT_EQ(files.output,
              "Example.app\n"
              "Example.app/Contents\n"
              "Example.app/Contents/Info.plist\n"
              "Example.app/Contents/MacOS\n"
              "Example.app/Contents/MacOS/Example\n"
              "Example.app/Contents/Resources\n"
              "Example.app/Contents/Resources/ spaced name\n");

    // A large package spread over many leaves and branches, in the system's own folder.
    std::vector<std::string> payload;
    // Built in step with the payload, so the lines must come out in that order: Library/Example/10
    // follows 9, where a plain string sort would put it right after 1.
    std::string expected;
    payload.push_back("Library/Example");
    expected = "Library\nLibrary/Example\n";
    for (int i = 0; i < 2000; ++i) {
        payload.push_back("Library/Example/" + std::to_string(i));
        expected += "Library/Example/" + std::to_string(i) + "\n";
    }
    // The 2000 files and two folders make 2002 paths. At 64 to a leaf they need at least 32
    // leaves, and with three children to a branch those need several levels of branches, so a
    // reader that stops at the first leaf or level loses lines.
    writeReceipt(mac, {.identifier = "com.example.large",
                       .payload = payload,
                       .systemFolder = true,
                       .layout = {.leafCapacity = 64, .branchCapacity = 3}});
    auto large = tool({"--files", "com.example.large"});
    EXPECT_EQ(large.exitStatus, 0);
    EXPECT_EQ(large.output, expected);
}

TEST_F(PkgutilTool, PrintsTheReceiptAsAPropertyListDictionary) {
    struct Case {
        const char* what;
        ReceiptSpec spec;
        std::vector<std::string> options;
        std::string pkgid;
        std::string volume;
    };
    // The cases share install location and version, which the loop checks as constants. The volume
    // is expected with a closing slash even though the option is given without one.
    const std::vector<Case> cases = {
        {"installer folder, binary receipt",
         {.identifier = "com.example.app", .installLocation = "Applications", .version = "2.1"},
         {},
         "com.example.app",
         "/"},
        {"system folder, XML receipt",
         {.identifier = "com.example.sys",
          .installLocation = "Applications",
          .version = "2.1",
          .systemFolder = true,
          .binaryPlist = false},
         {},
         "com.example.sys",
         "/"},
        {"stored identifier differs in case",
         {.identifier = "com.example.case",
          .installLocation = "Applications",
          .version = "2.1",
          .storedIdentifier = "com.Example.case"},
         {},
         "com.Example.case",
         "/"},
        {"another volume",
         {.identifier = "com.example.data",
          .installLocation = "Applications",
          .version = "2.1",
          .volume = "/Volumes/Data"},
         {"--volume", "/Volumes/Data"},
         "com.example.data",
         "/Volumes/Data/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeReceipt(mac, c.spec);
        std::vector<std::string> arguments = c.options;
        // The lookup uses the identifier the receipt files are named by, while the expected pkgid
        // is the stored one: asking for com.example.case must print com.Example.case.
        arguments.insert(arguments.end(), {"--pkg-info-plist", c.spec.identifier});
        auto info = tool(arguments);
        ASSERT_EQ(info.exitStatus, 0);
        // rfind with position 0 matches only at the very start. The output must be XML even when
        // the receipt on disk is binary.
        EXPECT_EQ(info.output.rfind("<?xml", 0), 0u) << info.output;
        auto list = PropertyList::parse(
            codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(info.output.data()), info.output.size()));
        ASSERT_TRUE(list && PropertyList::isDictionary(list->root()));
        const auto text = [&](const char* key) { return PropertyList::string(PropertyList::item(list->root(), key)); };
        EXPECT_EQ(text("pkgid"), c.pkgid);
        EXPECT_EQ(text("install-location"), "Applications");
        EXPECT_EQ(text("volume"), c.volume);
        EXPECT_EQ(text("pkg-version"), "2.1");
        // No case sets an install time, so this is the builder's default; it must be printed as an
        // integer.
        EXPECT_EQ(PropertyList::integer(PropertyList::item(list->root(), "install-time")), 1700000000);
    }
}

TEST_F(PkgutilTool, RefusesUnknownAndUnusableIdentifiersBeforeReadingAnything) {
    // Every refused identifier names receipt files that exist, so only the refusal keeps them
    // from being read.
    writeReceipt(mac, {.identifier = "-rf", .payload = {"bin"}});
    writeReceipt(mac, {.identifier = "", .payload = {"bin"}});
    // The slash in "sub/inner" points into this subfolder of the receipts.
    mac.folder(mac.system("/var/db/receipts/sub"));
    writeReceipt(mac, {.identifier = "sub/inner", .payload = {"bin"}});
    for (const char* command : {"--files", "--pkg-info-plist"}) {
        for (const char* identifier : {"com.example.missing", "-rf", "", "sub/inner"}) {
            SCOPED_TRACE(std::string(command) + " '" + identifier + "'");
            auto result = tool({command, identifier});
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, "");
        }
    }
    // Both failures exit with 1, so only the message tells a receipt that was looked for from an
    // identifier that was refused.
    EXPECT_EQ(errorText({"--files", "com.example.missing"}), "No receipt for 'com.example.missing' found at '/'.\n");
    EXPECT_EQ(errorText({"--pkg-info-plist", "-rf"}), "Invalid package identifier '-rf'.\n");
}

TEST_F(PkgutilTool, FailsOnReceiptsItCannotRead) {
    // No bill of materials: the receipt is there, its payload is not.
    writeReceipt(mac, {.identifier = "com.example.nobom", .writeBom = false});
    EXPECT_EQ(tool({"--pkg-info-plist", "com.example.nobom"}).exitStatus, 0);
    EXPECT_EQ(tool({"--files", "com.example.nobom"}).exitStatus, 1);

    // A whole receipt is written first and then only its bill of materials is replaced, so the
    // property list cannot be the cause of the failure. The replacement keeps the opening
    // signature, so checking that alone is not enough.
    const auto files = writeReceipt(mac, {.identifier = "com.example.damaged", .payload = {"a/b"}});
    mac.file(files.bom, "BOMStore and nothing more");
    EXPECT_EQ(tool({"--files", "com.example.damaged"}).exitStatus, 1);

    // A receipt property list far larger than any receipt is not read at all.
    const auto huge = writeReceipt(mac, {.identifier = "com.example.huge"});
    // The identifier and install prefix are present, and the padding alone is as long as the
    // limit, so the markup around it takes the file over.
    mac.file(huge.plist, testsupport::FakeMac::xmlPropertyList(
                             "<key>PackageIdentifier</key><string>com.example.huge</string>"
                             "<key>InstallPrefixPath</key><string>/</string><key>Padding</key><string>" +
                             std::string(kReceiptPlistLimit, 'x') + "</string>"));
    // Nor one that lacks what a receipt holds.
    const auto bare = writeReceipt(mac, {.identifier = "com.example.bare"});
    // Well formed and small, but with the identifier alone.
    mac.file(bare.plist,
             testsupport::FakeMac::xmlPropertyList("<key>PackageIdentifier</key><string>com.example.bare</string>"));
    for (const char* identifier : {"com.example.huge", "com.example.bare"}) {
        SCOPED_TRACE(identifier);
        auto result = tool({"--pkg-info-plist", identifier});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(PkgutilTool, RefusesBadUsage) {
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"--pkgs", "--pkgs"},
        {"--pkgs", "--files", "com.example.a"},
        {"--files"},
        {"--unknown"},
        {"com.example.a"},
        {"--system-root", "relative", "--pkgs"},
        {"--volume", "/Volumes/../..", "--pkgs"},
    };
    for (const auto& arguments : usages) {
        // The tool() helper is not used: its --system-root would come before the arguments, so the
        // empty command line would not be empty and the relative root would be a second one.
        // Status 2 sets bad usage apart from the 1 of a failed lookup.
        std::vector<std::string> argv{SORVANTO_PKGUTIL_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = testsupport::runTool(argv);
        EXPECT_EQ(result.exitStatus, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.output, "");
    }
}

}  // namespace
}  // namespace sorvanto::platform::receipts
