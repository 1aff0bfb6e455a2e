/*
 * Checks how installer receipts become files that may be offered along with an application, and
 * which of them are kept back with a reason. The fixture builds a Mac-shaped tree holding Foo and
 * its daemon; a test adds files, describes packages as a snapshot and hands it to candidates()
 * with a probe that answers for the file system. Results are compared as complete candidates or as
 * pairs of system path and keep text. With the default probe the files have to exist before the
 * run, because it looks at the tree. One test outside the fixture switches the shared system root
 * and restores it itself.
 */
#include <gtest/gtest.h>

#include "model/SafetyGuard.h"
#include "modules/applications/PackageReceiptCandidates.h"
#include "modules/applications/PerUserFolders.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace {

using namespace PackageReceipts;

// The keep texts are compared letter for letter. Where several could apply, this one wins: the
// last case of the table below has a foreign application and a shared daemon, and still expects
// this text on both paths.
const std::string kIncomplete = "Package records could not all be read \u2014 kept";
const std::string kOther = "Installer package contains other applications \u2014 kept";
const std::string kMultiple = "Claimed by multiple installer packages \u2014 kept";
const std::string kLink = "Installer payload is a symbolic link \u2014 kept";

// (system path, keep text) of one candidate.
using Outcome = std::pair<std::string, std::optional<std::string>>;

// With the default location and volume the relative paths read as paths from the system root.
// Records may share an identifier, and several tests use that to describe one package in parts.
PackageReceiptRecord receipt(std::string id, std::vector<std::string> paths, std::string location = "/",
                             std::string volume = "/") {
    return PackageReceiptRecord{.packageID = std::move(id),
                                .installLocation = std::move(location),
                                .volume = std::move(volume),
                                .relativePaths = std::move(paths)};
}

// The bundle is listed twice, as a folder and through a file inside it; both entries lead to the
// single candidate /Applications/Foo.app.
const std::vector<std::string> kFooAndDaemon{"Applications/Foo.app", "Applications/Foo.app/Contents/Info.plist",
                                             "Library/LaunchDaemons/foo.plist"};

// Every test of this fixture starts with Foo and its daemon on disk, and known() names Foo alone.
// Other bundles a test creates therefore count as unknown applications.
class ReceiptCandidates : public testsupport::InventoryTest {
protected:
    ReceiptCandidates() {
        foo = app(applications(), "Foo", "com.example.foo");
        // Needed on disk: the default probe reports an absent payload file as missing, and such an
        // entry yields no candidate.
        mac.file(mac.system("/Library/LaunchDaemons/foo.plist"));
    }

    // The path is the one field filled in, so a claim has to come from a payload path that matches
    // the bundle, not from its identifier or name.
    std::vector<InstalledApp> known() const { return {InstalledApp{.path = foo}}; }

    std::vector<PackageReceiptCandidate> run(const PackageReceiptSnapshot& snapshot,
                                             const FileStateProbe& probe = state) const {
        // The probe is passed on so that a test can decide what each path is; by default the tree
        // itself answers.
        return candidates(known(), snapshot, mac.home(), probe);
    }

    // Paths in their system form, so that expectations read as on a real machine.
    static std::vector<Outcome> outcomes(const std::vector<PackageReceiptCandidate>& found) {
        std::vector<Outcome> result;
        for (const auto& candidate : found) {
            // A path without a system form is kept as it is, so an unexpected result shows up in
            // the comparison instead of being lost.
            result.emplace_back(platform::SystemPaths::current().strip(candidate.path).value_or(candidate.path),
                                candidate.protectionReason);
        }
        return result;
    }

    std::string foo;
};

// The files exist and the receipt is well formed, so the empty application list alone makes the
// result empty.
TEST_F(ReceiptCandidates, WithoutApplicationsNothingIsClaimed) {
    EXPECT_TRUE(
        candidates({}, PackageReceiptSnapshot{.records = {receipt("com.example.foo", kFooAndDaemon)}}, mac.home())
            .empty());
}

TEST_F(ReceiptCandidates, ACandidateNamesItsOwnersPackagesAndRoot) {
    // The application as the inventory gave it, through a linked folder: matched by its
    // normalised path, named as given.
    const std::string linked = mac.symlink(applications(), mac.system("/Apps")) + "/Foo.app";
    // The given path runs through /Apps, a link to /Applications. The payload names
    // /Applications/Foo.app, so the two match only once the link has been resolved.
    const auto found =
        candidates({InstalledApp{.path = linked}},
                   PackageReceiptSnapshot{.records = {receipt("com.example.foo", kFooAndDaemon)}}, mac.home());
    const std::string daemon = mac.system("/Library/LaunchDaemons/foo.plist");
    // Owners keep the spelling of the inventory, while path, canonicalPath and allowedRoot use the
    // resolved one. The daemon gets the same owner although it lies outside the bundle, because it
    // shares a package with Foo.
    const std::vector<PackageReceiptCandidate> expected{
        {.path = foo,
         .owners = {linked},
         .packageIDs = {"com.example.foo"},
         .allowedRoot = applications(),
         .canonicalPath = foo,
         .protectionReason = std::nullopt},
        {.path = daemon,
         .owners = {linked},
         .packageIDs = {"com.example.foo"},
         .allowedRoot = mac.system("/Library/LaunchDaemons"),
         .canonicalPath = daemon,
         .protectionReason = std::nullopt},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(ReceiptCandidates, WhatEachSnapshotYields) {
    const std::string support = mac.system("/Library/Application Support");
    // Bar and Helper are on disk but not among the known applications, so a package that carries
    // either of them counts as containing other applications.
    app(applications(), "Bar", "com.example.bar");
    app(support + "/Foo", "Helper", "com.example.helper");
    mac.file(support + "/Foo/Tool.APP/Contents/tool");
    mac.file(support + "/Foo/data.db");
    mac.symlink("foo.plist", mac.system("/Library/LaunchDaemons/link.plist"));
    // A link to itself resolves to itself: only the probe tells it is a link.
    mac.symlink("loop.plist", mac.system("/Library/LaunchDaemons/loop.plist"));
    mac.file(mac.system("/Elsewhere/file"));
    // As text, Library/Application Support/Linked/file lies under a supported root, but it
    // resolves to /Elsewhere/file, which lies under none.
    mac.symlink(mac.system("/Elsewhere"), support + "/Linked");
    // What the malformed entries below would name if they were not dropped.
    mac.file(support + "/etc/hosts");
    // Joined to the install location /Library/Application Support/Foo, the entry a/../b would name
    // this file and /etc/hosts the next one. The entry .. below Foo/b/sub would lead here as well.
    // With the files present, an entry that slipped through would appear in the result.
    mac.file(support + "/Foo/b");
    mac.file(support + "/Foo/etc/hosts");

    const Outcome fooKept{"/Applications/Foo.app", std::nullopt};
    const Outcome daemonKept{"/Library/LaunchDaemons/foo.plist", std::nullopt};
    // Takes the first list by value, so the shared constant stays unchanged from case to case.
    auto with = [](std::vector<std::string> paths, std::vector<std::string> more) {
        paths.insert(paths.end(), more.begin(), more.end());
        return paths;
    };

    struct Case {
        const char* name;
        std::vector<PackageReceiptRecord> records;
        std::vector<std::string> issues;
        std::vector<Outcome> expected;
    };
    // A foreign application protects the whole package, Foo included, whereas a path listed by two
    // packages is protected by itself and Foo stays free. An issue in the snapshot protects every
    // candidate. A protected path remains in the list with its text; a dropped entry leaves no
    // outcome at all. Expected outcomes stand in path order, so /Library/Application Support comes
    // before /Library/LaunchDaemons whatever order the payload has.
    const std::vector<Case> cases{
        {"an application and its daemon", {receipt("com.example.foo", kFooAndDaemon)}, {}, {fooKept, daemonKept}},
        {"another application in the package",
         {receipt("com.example.foo", with(kFooAndDaemon, {"Applications/Bar.app/Contents/Info.plist"}))},
         {},
         {{"/Applications/Foo.app", kOther}, {"/Library/LaunchDaemons/foo.plist", kOther}}},
        {"an unknown bundle under Application Support",
         {receipt("com.example.foo",
                  with(kFooAndDaemon, {"Library/Application Support/Foo/Helper.app/Contents/MacOS/Helper"}))},
         {},
         {{"/Applications/Foo.app", kOther}, {"/Library/LaunchDaemons/foo.plist", kOther}}},
        {"upper-case .APP is no bundle",
         {receipt("com.example.foo", with(kFooAndDaemon, {"Library/Application Support/Foo/Tool.APP/Contents/tool"}))},
         {},
         {fooKept, {"/Library/Application Support/Foo/Tool.APP/Contents/tool", std::nullopt}, daemonKept}},
        {"two packages list one daemon",
         {receipt("com.example.foo", kFooAndDaemon),
          receipt("com.example.daemon", {"Library/LaunchDaemons/foo.plist"})},
         {},
         {fooKept, {"/Library/LaunchDaemons/foo.plist", kMultiple}}},
        {"install location without a leading slash",
         {receipt("com.example.foo", {"Foo.app/Contents/Info.plist"}, "Applications")},
         {},
         {fooKept}},
        {"another volume claims nothing", {receipt("com.example.foo", kFooAndDaemon, "/", "/Volumes/Data")}, {}, {}},
        {"another volume shares no claim",
         {receipt("com.example.foo", kFooAndDaemon),
          receipt("com.example.daemon", {"Library/LaunchDaemons/foo.plist"}, "/", "/Volumes/Data")},
         {},
         {fooKept, daemonKept}},
        {"an install location that steps back claims nothing",
         {receipt("com.example.foo", {"Applications/Foo.app"}),
          receipt("com.example.foo", {"foo.plist"}, "/Applications/../Library/LaunchDaemons")},
         {},
         {fooKept}},
        {"malformed entries are dropped",
         {receipt("com.example.foo", {"./Foo.app"}, "/Applications"),
          receipt("com.example.foo", {"../etc/hosts", "a/../b", "/etc/hosts"}, "/Library/Application Support/Foo"),
          receipt("com.example.foo", {".."}, "/Library/Application Support/Foo/b/sub")},
         {},
         {fooKept}},
        {"a payload folder is no candidate, its files are",
         {receipt("com.example.foo", {"Applications/Foo.app", "Library/Application Support/Foo",
                                      "Library/Application Support/Foo/data.db"})},
         {},
         {fooKept, {"/Library/Application Support/Foo/data.db", std::nullopt}}},
        {"a payload file that is gone",
         {receipt("com.example.foo", {"Applications/Foo.app", "Library/LaunchDaemons/gone.plist"})},
         {},
         {fooKept}},
        {"a payload file that is a link",
         {receipt("com.example.foo", {"Applications/Foo.app", "Library/LaunchDaemons/link.plist"})},
         {},
         {fooKept, {"/Library/LaunchDaemons/link.plist", kLink}}},
        {"a payload file that is a link to itself",
         {receipt("com.example.foo", {"Applications/Foo.app", "Library/LaunchDaemons/loop.plist"})},
         {},
         {fooKept, {"/Library/LaunchDaemons/loop.plist", kLink}}},
        {"a payload under a linked folder that leaves every root",
         {receipt("com.example.foo", {"Applications/Foo.app", "Library/Application Support/Linked/file"})},
         {},
         {fooKept}},
        {"one issue keeps everything",
         {receipt("com.example.foo", with(kFooAndDaemon, {"Applications/Bar.app/Contents/Info.plist"})),
          receipt("com.example.daemon", {"Library/LaunchDaemons/foo.plist"})},
         {"com.example.broken"},
         {{"/Applications/Foo.app", kIncomplete}, {"/Library/LaunchDaemons/foo.plist", kIncomplete}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so a surplus candidate fails a case just as a missing one
        // does.
        EXPECT_EQ(outcomes(run(PackageReceiptSnapshot{.records = c.records, .issues = c.issues})), c.expected);
    }
}

TEST_F(ReceiptCandidates, RootsProtectedAndImportantFoldersAreNeverOffered) {
    // A probe that calls everything a file, so only the path rules decide.
    const FileStateProbe everythingIsAFile = [](const std::string&) { return FileState::file; };
    // A link the probe misses still resolves elsewhere.
    mac.symlink("foo.plist", mac.system("/Library/LaunchDaemons/link.plist"));
    // The home folder lies inside the tree, so it has a system form. Payload entries are relative,
    // hence substr(1) below drops the leading slash.
    const std::string homeInTree = *platform::SystemPaths::current().strip(mac.home());
    const auto found = run(
        PackageReceiptSnapshot{
            .records = {receipt(
                "com.example.foo",
                {"Applications/Foo.app", "Library/Caches", "Library/LaunchDaemons/", "Applications/Utilities/Tool",
                 homeInTree.substr(1) + "/Library/Application Support/MobileSync",
                 homeInTree.substr(1) + "/Library/Application Support/com.example.foo",
                 "Library/LaunchDaemons/foo.plist", "Library/LaunchDaemons/link.plist"})}},
        everythingIsAFile);
    // Four of the eight entries remain. /Library/Caches and /Library/LaunchDaemons are roots
    // themselves, the second one despite its trailing slash. The entries under
    // Applications/Utilities and at MobileSync are refused by their path, although the probe calls
    // them files, while com.example.foo beside MobileSync passes.
    EXPECT_EQ(outcomes(found),
              (std::vector<Outcome>{{"/Applications/Foo.app", std::nullopt},
                                    {"/Library/LaunchDaemons/foo.plist", std::nullopt},
                                    {"/Library/LaunchDaemons/link.plist", kLink},
                                    {homeInTree + "/Library/Application Support/com.example.foo", std::nullopt}}));
}

// An entry at the edge of a chunk must not be lost or taken twice, and the number of processors
// must change neither the result nor its order.
TEST_F(ReceiptCandidates, ChunksAreAllExpandedWhateverTheWorkerCount) {
    mac.file(mac.system("/Library/Application Support/Foo/data.db"));
    const std::vector<Outcome> expected{{"/Applications/Foo.app", std::nullopt},
                                        {"/Library/Application Support/Foo/data.db", std::nullopt}};
    constexpr std::size_t kEntries = 10000;
    // These are the first entry, both sides of the first chunk boundary, the start of the third
    // chunk and the last entry. The assignment to paths[at] is not range checked, so twice the
    // chunk size has to stay below kEntries.
    for (std::size_t at : {std::size_t{0}, PackageReceipts::detail::kChunkSize - 1, PackageReceipts::detail::kChunkSize,
                           2 * PackageReceipts::detail::kChunkSize, kEntries - 1}) {
        std::vector<std::string> paths;
        // Entries outside every root, cheap to drop.
        for (std::size_t i = 0; i < kEntries; ++i) paths.push_back("opt/foo/f" + std::to_string(i));
        paths[at] = "Library/Application Support/Foo/data.db";
        // Two records share one identifier. The first holds no application, so its data.db can be
        // claimed for Foo only if both records count as one package.
        const PackageReceiptSnapshot snapshot{
            .records = {receipt("com.example.foo", paths), receipt("com.example.foo", {"Applications/Foo.app"})}};
        // One processor and eight have to give the same list. Foo.app comes first in it although
        // its record is the second.
        for (int processors : {1, 8}) {
            SCOPED_TRACE("entry " + std::to_string(at) + ", processors " + std::to_string(processors));
            EXPECT_EQ(outcomes(PackageReceipts::detail::candidates(known(), snapshot, mac.home(), state, processors)),
                      expected);
        }
    }
}

TEST_F(ReceiptCandidates, SupportedRootsInOrder) {
    // Fixed folders inside the tree take the place of the user's real ones, so the expected list
    // does not depend on the machine.
    const AppResourceSources::UserFolders folders{
        .cacheRoot = mac.folder(mac.system("/private/var/folders/xy/abc/C")),
        .temporaryRoot = mac.folder(mac.system("/private/var/folders/xy/abc/T")),
        .home = mac.home(),
    };
    // The override applies while the lambda runs, so both supportedRoots() and the candidate
    // search have to be called inside it.
    AppResourceSources::userFoldersOverride.withValue(folders, [&] {
        const std::string h = mac.home() + "/Library/";
        // The order counts too: the Library folders of the home, the per-user cache and temporary
        // folders, then the shared ones, with the home's own Applications folder between two
        // system roots. Preferences/ByHost is a root of its own although it lies inside
        // Preferences.
        const std::vector<std::string> expected{h + "Application Support",
                                                h + "Caches",
                                                h + "Preferences",
                                                h + "Containers",
                                                h + "Group Containers",
                                                h + "Saved Application State",
                                                h + "Logs",
                                                h + "HTTPStorages",
                                                h + "WebKit",
                                                h + "LaunchAgents",
                                                h + "Cookies",
                                                h + "Application Scripts",
                                                h + "Preferences/ByHost",
                                                *folders.cacheRoot,
                                                *folders.temporaryRoot,
                                                mac.system("/Library/Application Support"),
                                                mac.system("/Library/Preferences"),
                                                mac.system("/Library/Caches"),
                                                mac.system("/Library/Logs"),
                                                mac.system("/Library/LaunchAgents"),
                                                mac.system("/Library/LaunchDaemons"),
                                                mac.system("/Applications"),
                                                mac.home() + "/Applications",
                                                mac.system("/Library/PrivilegedHelperTools")};
        EXPECT_EQ(supportedRoots(mac.home()), expected);

        // A payload file in the per-user cache folder is offered under that root.
        const std::string cached = mac.file(*folders.cacheRoot + "/com.example.foo/cache.db");
        // The install location is written as on a real machine, and the joined path is expected
        // back at its place in the tree.
        const auto found = run(PackageReceiptSnapshot{
            .records = {receipt("com.example.foo", {"Applications/Foo.app"}),
                        receipt("com.example.foo", {"com.example.foo/cache.db"}, "/private/var/folders/xy/abc/C")}});
        // Stops here if the count is wrong, since found[1] is read next. Foo takes the first place
        // because /Applications sorts before /private.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[1].path, cached);
        EXPECT_EQ(found[1].allowedRoot, *folders.cacheRoot);
    });
}

TEST_F(ReceiptCandidates, FileStates) {
    const std::string file = mac.file(mac.system("/probe/file"));
    // The probe reports a link itself, not what it points to, so a link to a file and a link to
    // nothing are both symbolicLink. The last path carries a null character after the name of an
    // existing file. A C call would stop reading there and find the file, so the string has to be
    // judged as a whole and reported as missing.
    const std::pair<std::string, FileState> cases[] = {
        {file, FileState::file},
        {mac.system("/probe"), FileState::directory},
        {mac.symlink(file, mac.system("/probe/link")), FileState::symbolicLink},
        {mac.symlink(mac.system("/nowhere"), mac.system("/probe/dangling")), FileState::symbolicLink},
        {mac.system("/probe/missing"), FileState::missing},
        {file + std::string("\0x", 2), FileState::missing},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(state(path), expected) << path;
}

// On the real system root the leading components of a payload path decide early whether it can
// lie under a root at all; entries spelt with "./" must pass that test too. Only text is
// examined here: the probe answers for the file system.
TEST(ReceiptCandidatesOnTheSystemRoot, EntriesAreJoinedAndFilteredAsWritten) {
    // The current system paths are shared state that outlives this test, so the old value is kept
    // for the restore below.
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{"/"});
    testsupport::TemporaryFolder home;
    // The first entry leads to its bundle, and the second and third must lose their "./" to be
    // found under a root. Library/Frameworks shares its leading component with valid roots, so a
    // look at Library alone is not enough to drop it.
    const PackageReceiptSnapshot snapshot{
        .records = {
            receipt("com.example.foo", {"Applications/Foo.app/Contents/Info.plist", "./Library/LaunchDaemons/foo.plist",
                                        "Library/PrivilegedHelperTools/./helper", "Applications/Tools/tool",
                                        "Library/Frameworks/Foo.framework/Foo", "usr/local/bin/foo"})}};
    const auto found = candidates({InstalledApp{.path = "/Applications/Foo.app"}}, snapshot, home.path(),
                                  [](const std::string&) { return FileState::file; });
    // Restored before the expectations, so nothing after this line works on the real root, even
    // when a comparison fails.
    platform::SystemPaths::setCurrent(previous);

    std::vector<std::string> paths;
    for (const auto& candidate : found) paths.push_back(candidate.path);
    // Six entries give four candidates. /Applications/Tools/tool belongs to Foo through the
    // package, not through its location.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/Applications/Foo.app", "/Applications/Tools/tool",
                                        "/Library/LaunchDaemons/foo.plist", "/Library/PrivilegedHelperTools/helper"}));
}

TEST(ReceiptApplicationBundle, OutermostBundleWithTheExactEnding) {
    // The outermost bundle wins, so Inner.app inside Foo.app gives Foo.app. Repeated and trailing
    // slashes are gone from the answer. The component has to end in exactly ".app": neither ".APP"
    // nor ".apple" counts.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/Applications/Foo.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "/Applications/Foo.app"},
        {"//Applications//Foo.app/", "/Applications/Foo.app"},
        {"/Applications/Foo.APP/Contents/Info.plist", std::nullopt},
        {"/Applications/Foo.apple/x", std::nullopt},
        {"/Library/LaunchDaemons/foo.plist", std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(PackageReceipts::detail::applicationBundle(path), expected) << path;
}

}  // namespace
}  // namespace sorvanto
