// Developer junk: the folders and archives in ~/Library/Developer, and the simulators and
// runtimes the simulator control tool lists (fed from fixture JSON here).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "model/ScanContext.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/XcodeJunkScanner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace xcode_junk_tests {

using testsupport::FakeMac;
namespace Xcode = XcodeJunkScanner;

// The tests build their expected ids and commands from these same constants, so a change to one
// carries through to both sides. The four simulator values must stay distinct, because the tests
// look items up by id.
constexpr const char* kShutdown = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr const char* kBooted = "1A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr const char* kAvailable = "2A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
// Lower-case hex digits must be accepted as a valid identifier, and the item id keeps them exactly
// as given, without folding to upper case.
constexpr const char* kLowerCase = "3a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
constexpr const char* kRuntimeA = "AAAAAAAA-1111-4222-8333-444444444444";
constexpr const char* kRuntimeB = "BBBBBBBB-1111-4222-8333-444444444444";
constexpr const char* kRuntimeC = "CCCCCCCC-1111-4222-8333-444444444444";

// The device list as the tool prints it: devices under their runtime's key.
const std::string kDevices = std::string(R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-17-2": [
    {"udid": ")") + kShutdown +
                             R"(", "name": "iPhone 15", "state": "Shutdown", "isAvailable": false},
    {"udid": ")" + kBooted + R"(", "name": "iPhone 14", "state": "Booted", "isAvailable": false},
    {"udid": ")" + kAvailable +
                             R"(", "name": "iPad", "state": "Shutdown"},
    {"udid": ")" + kLowerCase +
                             R"(", "name": "Lower", "state": "Shutdown", "isAvailable": false},
    {"udid": "--set; rm -rf ~", "name": "Hostile", "isAvailable": false},
    {"udid": "4A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", "isAvailable": false}
  ],
  "com.apple.CoreSimulator.SimRuntime.watchOS-10-0": "not a list"
}})";

// Builds the runtime list as an object keyed by identifier, with one entry for each case. A is
// complete. B has no identifier field, so its key has to serve as one. C is not deletable, the
// next has neither a key nor an identifier in UUID form, and D is not an object. Only A and B may
// become items. The bundle path is pasted into the JSON unescaped, so it must not contain quotes
// or backslashes.
std::string runtimeList(const std::string& bundle) {
    return std::string(R"({
  "AAAAAAAA-1111-4222-8333-444444444444": {"identifier": ")") +
           kRuntimeA +
           R"(", "platformIdentifier": "com.apple.platform.iphonesimulator", "version": "17.2",
     "sizeBytes": 7000000000, "deletable": true, "runtimeBundlePath": ")" +
           bundle + R"("},
  "BBBBBBBB-1111-4222-8333-444444444444": {"deletable": true},
  "CCCCCCCC-1111-4222-8333-444444444444": {"identifier": ")" +
           kRuntimeC + R"(", "version": "9.0", "deletable": false},
  "not-a-uuid": {"identifier": "-rf", "deletable": true},
  "DDDDDDDD-1111-4222-8333-444444444444": "not an object"
})";
}

// Lets a test look items up without relying on their order. Two items with the same id would
// collapse into one, the later winning, so a size check on the result counts distinct ids. Reading
// a missing id with at() throws, which fails the test.
std::map<std::string, CleanItem> byID(const std::vector<CleanItem>& items) {
    std::map<std::string, CleanItem> found;
    for (const auto& item : items) found[item.id] = item;
    return found;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own fake home and
// an empty call record.
class XcodeJunk : public ::testing::Test {
protected:
    // Must stay declared before developer, whose initializer calls it; members are initialized in
    // declaration order.
    FakeMac mac;
    std::string developer = mac.inHome("Library/Developer");
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // A runtime that answers the fixtures and records what the tool was asked.
    Xcode::Runtime runtime(std::optional<std::string> devices, std::optional<std::string> runtimes) {
        Xcode::Runtime made;
        made.xcodeInstalled = [] { return true; };
        // No Darwin cache folder by default, so Clang caches add no items unless a test replaces
        // this probe.
        made.darwinCacheRoot = [](const std::string&) { return std::optional<std::string>(); };
        // The two replies are captured by value because the parameters are gone once this function
        // returns. The fixture is captured by pointer, so a Runtime must not outlive it.
        made.simctl = [this, devices,
                       runtimes](const std::vector<std::string>& arguments) -> std::optional<std::string> {
            // Recorded before the reply is chosen, so a call that answers nullopt, standing for a
            // failed run, still shows up in asked.
            asked.push_back(arguments);
            // The first argument tells the two queries apart: {"list", "devices", "--json"} gets
            // the device reply, while {"runtime", "list", "-j"} starts with "runtime" and gets the
            // other. The argument list must not be empty, since front() is read unconditionally.
            return arguments.front() == "list" ? devices : runtimes;
        };
        return made;
    }
    // Shared by every Runtime made within one test, so calls accumulate in the order they were
    // made.
    std::vector<std::vector<std::string>> asked;
};

TEST_F(XcodeJunk, DerivedDataPerProjectAndTheSharedCaches) {
    const std::string derived = developer + "/Xcode/DerivedData";
    // The text after the last hyphen is dropped from a project folder's name: "A-B-c" gives "A-B",
    // and "Foo" has no hyphen and stays whole. The two shared caches are recognised by their exact
    // names only, so "ModuleCache.noindex-x" is treated as a project called "ModuleCache.noindex".
    for (const char* name : {"Foo-abcdef", "Foo", "A-B-c", "ModuleCache.noindex", "SymbolCache.noindex",
                             "ModuleCache.noindex-x", "Ignored-x"}) {
        mac.fileOfSize(derived + "/" + name + "/data", 20000);
    }
    // A folder with nothing in it must give no item.
    mac.folder(derived + "/Empty-x");
    mac.fileOfSize(mac.inHome("Elsewhere/data"), 20000);
    // The link's target holds real data, so following it would produce an item for a folder
    // outside DerivedData.
    mac.symlink(mac.inHome("Elsewhere"), derived + "/Linked-x");
    ScanContext c = context();
    c.ignoreList.paths = {derived + "/Ignored-x"};
    const auto group = Xcode::group(c, runtime(std::nullopt, std::nullopt));
    EXPECT_EQ(group.id, "xcodeJunk");
    EXPECT_EQ(group.title, "Xcode Junk");
    const auto items = byID(group.items);
    std::map<std::string, std::string> names;
    for (const auto& [id, item] : items) names[CleanupSupport::lastComponent(id)] = item.name;
    // Comparing the whole map also proves that Empty-x, Linked-x and Ignored-x are absent. It is
    // keyed by folder name because two different folders both display as "Derived Data: Foo".
    EXPECT_EQ(names,
              (std::map<std::string, std::string>{{"Foo-abcdef", "Derived Data: Foo"},
                                                  {"Foo", "Derived Data: Foo"},
                                                  {"A-B-c", "Derived Data: A-B"},
                                                  {"ModuleCache.noindex", "Derived Data: Module Cache"},
                                                  {"SymbolCache.noindex", "Derived Data: Symbol Cache"},
                                                  {"ModuleCache.noindex-x", "Derived Data: ModuleCache.noindex"}}));
    const auto& project = items.at(derived + "/Foo-abcdef");
    EXPECT_TRUE(project.selectedByDefault);
    EXPECT_EQ(project.allowedRoot, derived);
    EXPECT_EQ(project.tags, (std::set<std::string>{"cache-policy:derivedData", "xcode"}));
    EXPECT_EQ(project.runningApplicationBundleIDs, std::set<std::string>{"com.apple.dt.Xcode"});
    EXPECT_EQ(project.detail, "~/Library/Developer/Xcode/DerivedData/Foo-abcdef");
    EXPECT_TRUE(asked.empty()) << "no Devices folder: the tool is not run";

    // The DerivedData folder itself a link: nothing from it.
    FakeMac linked;
    // The target holds a folder that would count as a project, so an empty result can only come
    // from refusing the link.
    linked.fileOfSize(linked.inHome("Real/Foo-abc/data"), 20000);
    linked.folder(linked.inHome("Library/Developer/Xcode"));
    linked.symlink(linked.inHome("Real"), linked.inHome("Library/Developer/Xcode/DerivedData"));
    ScanContext other;
    other.home = linked.home();
    EXPECT_TRUE(Xcode::group(other, runtime(std::nullopt, std::nullopt)).items.empty());
}

TEST_F(XcodeJunk, DeviceSupportClangCachesAndFolderContents) {
    mac.fileOfSize(developer + "/Xcode/iOS DeviceSupport/17.2 (21C62)/Symbols/x", 30000);
    mac.fileOfSize(developer + "/Xcode/watchOS DeviceSupport/10.0 (21R355)/Symbols/x", 30000);
    mac.fileOfSize(developer + "/Xcode/iOS Device Logs/a.log", 10000);
    // An empty file still belongs to the item's paths, because the folder as a whole has a size
    // from a.log. DocumentationCache below holds nothing but an empty file, so its total is 0 and
    // no item appears.
    mac.file(developer + "/Xcode/iOS Device Logs/zero.log");
    // Far larger than a.log's 10000 bytes, so the size check can tell whether the link was
    // followed even if sizes are rounded up to disk blocks.
    mac.fileOfSize(mac.inHome("Elsewhere/big"), 90000);
    mac.symlink(mac.inHome("Elsewhere"), developer + "/Xcode/iOS Device Logs/linked");
    mac.fileOfSize(developer + "/Xcode/iOS Device Logs/ignored.log", 10000);
    mac.file(developer + "/Xcode/DocumentationCache/empty");  // only 0 bytes: no item
    const std::string darwin = mac.folder(mac.inHome("DarwinCache/C"));
    mac.fileOfSize(darwin + "/org.llvm.clang/ModuleCache/m.pcm", 20000);
    // The cache folder can also carry the login name as a suffix, so the expected path is built
    // from the same helper rather than a fixed name.
    mac.fileOfSize(darwin + "/org.llvm.clang." + CleanupSupport::loginName() + "/ModuleCache/m.pcm", 20000);
    ScanContext c = context();
    c.ignoreList.paths = {developer + "/Xcode/iOS Device Logs/ignored.log"};
    auto probes = runtime(std::nullopt, std::nullopt);
    // Captures darwin by reference, so the probe is valid only while this test's locals exist.
    probes.darwinCacheRoot = [&](const std::string&) { return std::optional<std::string>(darwin); };
    const auto items = byID(Xcode::group(c, probes).items);

    const auto& ios = items.at(developer + "/Xcode/iOS DeviceSupport/17.2 (21C62)");
    EXPECT_EQ(ios.name, "iOS Device Support 17.2 (21C62)");
    EXPECT_FALSE(ios.selectedByDefault);
    EXPECT_EQ(ios.allowedRoot, developer + "/Xcode/iOS DeviceSupport");
    EXPECT_TRUE(items.count(developer + "/Xcode/watchOS DeviceSupport/10.0 (21R355)"));

    const auto& clang = items.at(darwin + "/org.llvm.clang/ModuleCache");
    EXPECT_EQ(clang.name, "Clang Module Cache");
    EXPECT_EQ(clang.allowedRoot, darwin + "/org.llvm.clang");
    EXPECT_TRUE(items.count(darwin + "/org.llvm.clang." + CleanupSupport::loginName() + "/ModuleCache"));

    // Items made from a folder's contents have a fixed id, unlike the path ids used for device
    // support and Clang caches.
    const auto& logs = items.at("xcode:deviceLogs");
    EXPECT_EQ(logs.name, "iOS Device Logs");
    EXPECT_TRUE(logs.selectedByDefault);
    // Vector comparison fixes the order as well as the content, and leaves out both the link and
    // the ignored file.
    EXPECT_EQ(logs.paths, (std::vector<std::string>{developer + "/Xcode/iOS Device Logs/a.log",
                                                    developer + "/Xcode/iOS Device Logs/zero.log"}));
    EXPECT_LT(logs.size, 90000) << "the linked entry is not measured";
    // The root is the log folder itself, while the paths name only entries inside it, so the
    // folder is not among the things to remove.
    EXPECT_EQ(logs.allowedRoot, developer + "/Xcode/iOS Device Logs");
    EXPECT_FALSE(items.count("xcode:documentationCache"));
}

TEST_F(XcodeJunk, ArchivesAreNamedFromTheirInfoAndMovedToTheTrash) {
    const std::string dated = developer + "/Xcode/Archives/2024-05-09";
    mac.fileOfSize(dated + "/App 09.05.24.xcarchive/Products/x", 20000);
    mac.file(dated + "/App 09.05.24.xcarchive/Info.plist",
             FakeMac::xmlPropertyList("<key>Name</key><string>App</string><key>ApplicationProperties</key><dict>"
                                      "<key>CFBundleShortVersionString</key><string>2.1</string></dict>"
                                      "<key>CreationDate</key><date>2024-05-09T10:00:00Z</date>"));
    // No Info.plist here, which forces the fallbacks for name and date.
    mac.fileOfSize(dated + "/Bare.xcarchive/Products/x", 20000);
    mac.fileOfSize(dated + "/notes.txt", 20000);
    // The extension match is case-sensitive, so this folder gives no item, and neither does the
    // plain text file above.
    mac.fileOfSize(dated + "/Upper.XCARCHIVE/x", 20000);
    mac.fileOfSize(developer + "/Xcode/Archives/loose.xcarchive/x", 20000);  // beside the dated folders
    const auto items = byID(Xcode::archives(developer + "/Xcode/Archives", context()));
    ASSERT_EQ(items.size(), 2u);
    const auto& named = items.at(dated + "/App 09.05.24.xcarchive");
    // Name and version come from the property list; the folder name with its date is not used.
    EXPECT_EQ(named.name, "Archive: App 2.1");
    ASSERT_TRUE(named.date.has_value());
    // 2024-05-09 is 19852 days after the epoch: 19852 * 86400 + 10 * 3600 = 1715248800. The
    // trailing Z means UTC, so the result does not depend on the machine's time zone.
    EXPECT_EQ(secondsSince1970(*named.date), 1715248800.0);
    EXPECT_EQ(named.detail, CleanupSupport::dateTimeText(*named.date));
    EXPECT_EQ(named.action, ItemAction(ItemActions::Remove{DeletionMode::trash}));
    // The root is the dated folder directly above the archive, not the Archives folder.
    EXPECT_EQ(named.allowedRoot, dated);
    EXPECT_EQ(named.tags, (std::set<std::string>{"xcode", "archive"}));
    EXPECT_FALSE(named.selectedByDefault);
    const auto& bare = items.at(dated + "/Bare.xcarchive");
    EXPECT_EQ(bare.name, "Archive: Bare");
    // Without a creation date in a property list, the folder's modification date is used.
    EXPECT_EQ(bare.date, FileWalker::modificationDate(dated + "/Bare.xcarchive"));
}

TEST_F(XcodeJunk, UnavailableSimulatorsBecomeDeleteCommandsOfCheckedIdentifiersOnly) {
    const std::string devices = mac.folder(developer + "/CoreSimulator/Devices");
    mac.fileOfSize(devices + "/" + kShutdown + "/data", 30000);
    auto probes = runtime(kDevices, runtimeList(""));
    const auto items = byID(Xcode::simulators(devices, probes));
    std::set<std::string> ids;
    for (const auto& [id, item] : items) ids.insert(id);
    // Only devices that are explicitly unavailable and shut down, with a UUID as identifier, get
    // through. The booted one is left out, the iPad lacks isAvailable and so is not taken as
    // unavailable, the shell-like identifier is not a UUID, and the last device has neither name
    // nor state. The runtime whose value is a string is skipped without losing the others.
    EXPECT_EQ(ids, (std::set<std::string>{std::string("xcode-simulator:") + kShutdown,
                                          std::string("xcode-simulator:") + kLowerCase}));
    const auto& shutdown = items.at(std::string("xcode-simulator:") + kShutdown);
    EXPECT_EQ(shutdown.name, "Simulator: iPhone 15");
    // The runtime's key supplies the system name: "iOS-17-2" at its end becomes "iOS 17.2".
    EXPECT_EQ(shutdown.detail, "iOS 17.2 \u00B7 unavailable");
    EXPECT_TRUE(shutdown.selectedByDefault);
    EXPECT_GE(shutdown.size, 30000);
    // The tool does the deleting, so the item lists no paths even though its size was measured
    // from the device's folder.
    EXPECT_TRUE(shutdown.paths.empty());
    // The identifier is a separate argument in the command, not part of a joined command line.
    EXPECT_EQ(shutdown.action,
              ItemAction(ItemActions::Command{{"/usr/bin/xcrun", "simctl", "delete", kShutdown}, false}));
    EXPECT_EQ(shutdown.tags, (std::set<std::string>{"xcode", "simulator", "unavailable"}));
    EXPECT_EQ(items.at(std::string("xcode-simulator:") + kLowerCase).size, 0) << "no folder: size 0";
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"list", "devices", "--json"}}));

    // A wrong top-level type, a wrong type under "devices" and text that does not parse must all
    // give an empty list rather than throw.
    for (const std::string broken : {"", "[]", "{\"devices\": []}", "not json"}) {
        EXPECT_TRUE(Xcode::parseDevices(broken).empty()) << broken;
    }
}

TEST_F(XcodeJunk, DeletableRuntimesWithTheirMeasuredOrReportedSize) {
    const std::string bundle = mac.fileOfSize(mac.inHome("Runtimes/iOS.simruntime/Contents/x"), 40000);
    const std::string bundlePath = mac.inHome("Runtimes/iOS.simruntime");
    auto probes = runtime(std::nullopt, runtimeList(bundlePath));
    const auto items = byID(Xcode::simulatorRuntimes(probes));
    // Stops the test here if the filter changed, before the lookups below can throw.
    ASSERT_EQ(items.size(), 2u);
    const auto& ios = items.at(std::string("xcode-runtime:") + kRuntimeA);
    EXPECT_EQ(ios.name, "Simulator Runtime: iOS 17.2");
    EXPECT_EQ(ios.detail, "Downloaded again from Xcode's Components settings");
    EXPECT_GE(ios.size, 40000);
    EXPECT_LT(ios.size, 7000000000) << "measured, not reported";
    EXPECT_FALSE(ios.selectedByDefault);
    EXPECT_EQ(ios.action,
              ItemAction(ItemActions::Command{{"/usr/bin/xcrun", "simctl", "runtime", "delete", kRuntimeA}, false}));
    EXPECT_EQ(ios.tags, (std::set<std::string>{"xcode", "simulatorRuntime"}));
    // B's entry has only the deletable flag, so its identifier stands in for the name and, with
    // neither a bundle path nor a reported size, the size is 0.
    const auto& unnamed = items.at(std::string("xcode-runtime:") + kRuntimeB);
    EXPECT_EQ(unnamed.name, std::string("Simulator Runtime: ") + kRuntimeB);
    EXPECT_EQ(unnamed.size, 0);

    // A missing bundle falls back to the reported size.
    auto missing = runtime(std::nullopt, runtimeList(mac.inHome("Runtimes/gone")));
    // 7000000000 is above the 32-bit limit of 4294967295, so the size has to be read and stored in
    // 64 bits.
    EXPECT_EQ(byID(Xcode::simulatorRuntimes(missing)).at(std::string("xcode-runtime:") + kRuntimeA).size, 7000000000);
}

TEST_F(XcodeJunk, TheToolRunsOnlyWithXcodeAndADevicesFolderAndAFailedListLeavesTheOther) {
    auto probes = runtime(std::nullopt, runtimeList(""));
    // Xcode counts as installed here but the Devices folder does not exist yet; the next call
    // reverses the two conditions.
    EXPECT_TRUE(Xcode::group(context(), probes).items.empty());
    mac.folder(developer + "/CoreSimulator/Devices");
    probes.xcodeInstalled = [] { return false; };
    Xcode::group(context(), probes);
    // Covers both calls above, since the record is never cleared between them.
    EXPECT_TRUE(asked.empty());

    probes.xcodeInstalled = [] { return true; };
    const auto group = Xcode::group(context(), probes);
    // The device query answered nullopt, yet the runtime query still follows it, in this order.
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"list", "devices", "--json"}, {"runtime", "list", "-j"}}));
    ASSERT_EQ(group.items.size(), 2u) << "no simulators, the two deletable runtimes";
    // Read by position, because byID would lose the sort order being checked. B has no size at
    // all, so it has to come last.
    EXPECT_EQ(group.items[0].id, std::string("xcode-runtime:") + kRuntimeA) << "largest first";
}

TEST(XcodeRuntimeNames, FromIdentifiers) {
    // The text after the last dot is split at hyphens, with empty pieces dropped. The first piece
    // is the name and the rest are joined with dots: "iOS-17-2" gives "iOS" and "17.2", and
    // "-b--c-" gives "b c". With no version there is no trailing space, and if nothing is left, as
    // with "...", the identifier is returned unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", "iOS 17.2"},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-10-0", "watchOS 10.0"},
        {"com.apple.CoreSimulator.SimRuntime.xrOS", "xrOS"},
        {"plain", "plain"},
        {"...", "..."},
        {"a.-b--c-", "b c"},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(Xcode::runtimeName(identifier), name) << identifier;
}

}  // namespace xcode_junk_tests
}  // namespace sorvanto
