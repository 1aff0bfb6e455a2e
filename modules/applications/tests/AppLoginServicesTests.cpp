/*
 * Builds signed application bundles on disk and checks how their login helpers are discovered,
 * verified again and stopped. A test pairs a bundle with hand-written registration records in a
 * Snapshot; discover turns the two into AppLoginService values, which verifyUnchanged compares
 * with the disk and AppLoginServiceStopper::stop acts on through a fake command runner. Refusals
 * arrive as ActionError, and outcome turns them into text, with an empty string for success. The
 * tests share one certificate authority, made once for the suite, and are skipped when the signing
 * tools are absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/AppLoginServiceStopper.h"
#include "modules/applications/AppLoginServices.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/TrustSettings.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace cs = platform::codesign;
namespace fs = std::filesystem;
using BackgroundItemInventory::Kind;
using BackgroundItemInventory::Record;
using BackgroundItemInventory::Snapshot;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// Compared in full with the text from discover, verifyUnchanged and the stopper's identity checks,
// so a change of wording in any of them must be made here too.
const std::string kRefusal =
    "A login helper's ownership or registration changed. Scan again before removing the application.";
constexpr const char* kAppID = "com.example.editor";
constexpr const char* kHelperID = "com.example.editor.helper";
constexpr const char* kTeam = "TEAMAAAAAA";
// Default identifier of parentOf and default parent of loginItem, which is what ties the two
// records together when a test passes neither.
const std::string kParentID = std::string("2.") + kAppID;
// Relative to the application bundle, the form a login item record carries; tests join it to an
// application path with a slash to get the helper's place on disk.
const std::string kHelperURL = "Contents/Library/LoginItems/EditorHelper.app";

// Applications signed by a developer of one team, each carrying a signed login helper, under a
// test root that the trust setting accepts.
class LoginServices : public testsupport::InventoryTest {
protected:
    // Stays null when the tools are missing, which SetUp reads as the sign to skip.
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    // The reset to null keeps a later SetUpTestSuite in the same process, as with repeated runs,
    // from leaving a dangling pointer behind when it makes no new authority.
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, so code past this line may
        // dereference authority.
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        trust.emplace(cs::TrustSettings{{authority->rootFingerprint()}});
    }

    // Needs a non-null authority, so call it from a test body and not from suite setup.
    SignedAppSpec signedSpec(const std::string& name, const std::string& identifier) const {
        SignedAppSpec spec;
        spec.name = name;
        spec.identifier = identifier;
        spec.teamID = kTeam;
        spec.identity = authority->developerID("Example Corp", kTeam);
        return spec;
    }

    // Editor.app in `folder`, with the helper `helperName` of `helperIdentifier` built in
    // Contents/<helperFolder>, and the links below Contents given.
    InstalledApp editor(const std::string& folder, const std::string& helperFolder = "Library/LoginItems",
                        const std::string& helperIdentifier = kHelperID,
                        const std::map<std::string, std::string>& symlinks = {}) const {
        // Helper and application are signed with the same team and differ in identifier, so a test
        // that passes another helperIdentifier changes just that.
        SignedAppSpec helper = signedSpec("EditorHelper", helperIdentifier);
        helper.nestedFolder = helperFolder;
        SignedAppSpec spec = signedSpec("Editor", kAppID);
        spec.nested = {helper};
        spec.symlinks = symlinks;
        return record(TestSigner::makeApp(mac.folder(folder), spec));
    }

    // Name and bundle identifier are fixed to the editor's; a record for any other application
    // must have its bundleID replaced afterwards.
    static InstalledApp record(const std::string& path) {
        InstalledApp app;
        app.path = path;
        app.name = "Editor";
        app.bundleID = kAppID;
        return app;
    }

    // A copy of a built application elsewhere: signatures do not depend on where a bundle lies.
    InstalledApp copyOf(const InstalledApp& app, const std::string& folder) const {
        const std::string target = mac.folder(folder) + "/Editor.app";
        // Without copy_symlinks the links inside a bundle would be followed and copied as plain
        // files, and the copy would no longer have the layout that was signed.
        fs::copy(app.path, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return record(target);
    }

    // The uuid is the same for each parent, so two calls with the same path and user give
    // identical records, which the "two application records" case relies on.
    static Record parentOf(const std::string& appPath, std::int64_t uid, const std::string& identifier = kParentID) {
        Record parent;
        parent.uid = uid;
        parent.uuid = "11111111-1111-1111-1111-111111111111";
        parent.identifier = identifier;
        parent.bundleIdentifier = kAppID;
        parent.url = appPath;
        parent.kind = Kind::application;
        return parent;
    }
    // Passing nullopt for url or parent leaves that field absent in the record, which is different
    // from an empty string.
    static Record loginItem(std::int64_t uid, const std::optional<std::string>& url = kHelperURL,
                            const std::string& bundleIdentifier = kHelperID,
                            const std::optional<std::string>& parent = kParentID) {
        Record item;
        item.uid = uid;
        item.uuid = "22222222-2222-2222-2222-222222222222";
        // For the default helper this gives "4.com.example.editor.helper"; the "registration
        // identifier of another form" case swaps the prefix for "5." and expects a refusal.
        item.identifier = "4." + bundleIdentifier;
        item.parentIdentifier = parent;
        item.bundleIdentifier = bundleIdentifier;
        item.url = url;
        item.kind = Kind::loginItem;
        return item;
    }

    // Returns the error text, or an empty string when the action completes. Exceptions of another
    // type pass through and fail the test. A wrong error kind is also recorded as a failure, but
    // the text is still returned for the caller's comparison.
    static std::string outcome(const std::function<void()>& action) {
        try {
            action();
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            return error.errorDescription();
        }
        return {};
    }

    static testsupport::TestCertificateAuthority* authority;
    // Optional because the settings need the authority's fingerprint, known only once SetUp has
    // passed the skip; they end with the fixture object after each test.
    std::optional<cs::ScopedTrustSettings> trust;
    // The real user running the tests; uid + 1 stands for somebody else in the cases below.
    const std::int64_t uid = static_cast<std::int64_t>(::getuid());
};

testsupport::TestCertificateAuthority* LoginServices::authority = nullptr;

// The accepted path from end to end: one matching login item among unrelated records gives one
// service, and that service passes verification at once.
TEST_F(LoginServices, ARegisteredHelperOfAValidApplication) {
    const InstalledApp owner = editor(applications());
    InstalledApp other = record(app(applications(), "Other", "com.example.other"));
    // record filled in the editor's identifier; left so, the inventory would hold two copies of
    // the editor and discovery would refuse.
    other.bundleID = "com.example.other";
    const std::string helperPath = owner.path + "/" + kHelperURL;
    const std::string executable = helperPath + "/Contents/MacOS/EditorHelper";

    // Keeps the editor as its parent and differs in kind and identifier. The single service
    // expected below shows that an agent is passed over and causes no refusal.
    Record agent = loginItem(uid);
    agent.kind = Kind::agent;
    agent.identifier = "8.com.example.agent";
    // Neither its parent nor its bundle identifier belongs to the editor, so it is left out
    // although its own parent has no record in the snapshot.
    Record otherItem = loginItem(uid, "Contents/Library/LoginItems/OtherHelper.app", "com.example.other.helper",
                                 "2.com.example.other");
    // Another user's registrations, ambiguous as they are, are not this user's business.
    const Snapshot snapshot{{parentOf(owner.path, uid + 1), parentOf(owner.path, uid + 1, "2.twice"),
                             loginItem(uid + 1), parentOf(owner.path, uid), agent, otherItem, loginItem(uid)}};

    const auto services = AppLoginServices::discover(owner, {owner, other}, snapshot, uid);
    // An ASSERT, since the lines below index the first element.
    ASSERT_EQ(services.size(), 1u);
    // Both digests are computed from the main executables on disk, apart from discover, so the
    // comparison does not test the result against itself.
    const auto appDigest = cs::toHex(TestSigner::cdhash(owner.path + "/Contents/MacOS/Editor"));
    const auto helperDigest = cs::toHex(TestSigner::cdhash(executable));
    // The fields are given by position and nearly all are strings, so a change in the order of
    // AppLoginService's members would still compile here and must be followed by hand, also in
    // handMade below.
    EXPECT_EQ(services[0],
              (AppLoginService{owner.path, kAppID, appDigest, helperPath, kHelperID, helperDigest, executable,
                               *CodeSignature::fileDigest(executable), "22222222-2222-2222-2222-222222222222",
                               std::string("4.") + kHelperID, kParentID, uid}));
    EXPECT_EQ(outcome([&] { AppLoginServices::verifyUnchanged(services[0]); }), "");
}

// Bundles with one unusual trait each are built first, then paired with records in the table.
// Where a trait is on disk, the records agree with it, so a refusal points to the trait and not to
// a mismatch.
TEST_F(LoginServices, DiscoveryRefusesWhatItCannotProve) {
    const InstalledApp good = editor(applications());
    // The matching case gives the url with Sub in it, so the helper does exist where the record
    // says; its depth below LoginItems is what gets refused.
    const InstalledApp deeper = editor(mac.inHome("Deeper"), "Library/LoginItems/Sub");
    // Signed by the same test team as the others, with the record naming the same identifier; only
    // the com.apple prefix sets this helper apart.
    const InstalledApp vendorHelper = editor(mac.inHome("Vendor"), "Library/LoginItems", "com.apple.editorhelper");
    // The helper is found through a link inside the (validly signed) application.
    const InstalledApp linkedHelper = editor(mac.inHome("LinkedHelper"), "Library/Other", kHelperID,
                                             {{"Library/LoginItems/EditorHelper.app", "../Other/EditorHelper.app"}});
    // The helper's executable folder leads out of the helper.
    const InstalledApp outside = copyOf(good, mac.inHome("Outside"));
    const std::string outsideMacOS = outside.path + "/" + kHelperURL + "/Contents/MacOS";
    // The folder is moved and a link put in its place, so the executable can still be opened by
    // its old path with the same content. A check that merely read the file would notice nothing.
    fs::rename(outsideMacOS, mac.folder(mac.inHome("Moved")) + "/MacOS");
    mac.symlink(mac.inHome("Moved/MacOS"), outsideMacOS);
    // The application path is a link to a valid application.
    const InstalledApp linkedApp = record(mac.symlink(good.path, mac.inHome("Linked/Editor.app")));
    // Just a record, with no bundle built for it: the cases use its path and its bundle
    // identifier, which equals the editor's.
    const InstalledApp copy = record(mac.inHome("Applications/Editor.app"));

    const Snapshot noLoginItem{{parentOf(good.path, uid)}};
    Record otherPrefix = loginItem(uid);
    otherPrefix.identifier = std::string("5.") + kHelperID;
    // Still names the editor as its parent. Unlike the agent of the first test, a record of
    // unknown kind there leads to refusal, since it may be a login item that was not recognised.
    Record unknown = loginItem(uid);
    unknown.kind = Kind::unknown;
    unknown.identifier = "0.something";

    struct Case {
        std::string label;
        InstalledApp app;
        std::vector<InstalledApp> apps;  // empty: just the application
        Snapshot snapshot;
        bool refused;
    };
    auto with = [](const InstalledApp&, std::vector<Record> records) { return Snapshot{std::move(records)}; };
    // The accepted cases come first: two parents or two installed copies are tolerated as long as
    // this user has no login item of the application. Adding loginItem(uid) to the same ambiguity
    // turns it into a refusal. The refused cases vary the accepted pair of parentOf and loginItem.
    // Those with a foreign or absent parent show that an item is also matched by the helper's
    // bundle identifier, so it cannot slip by as unrelated.
    const std::vector<Case> cases = {
        {"no registration at all", good, {}, Snapshot{}, false},
        {"a parent without login items", good, {}, noLoginItem, false},
        {"two parents without login items",
         good,
         {},
         with(good, {parentOf(good.path, uid), parentOf(good.path, uid, "2.x")}),
         false},
        {"login items of another user", good, {}, with(good, {loginItem(uid + 1)}), false},
        {"two copies without login items", good, {good, copy}, noLoginItem, false},
        {"the login item", good, {}, with(good, {parentOf(good.path, uid), loginItem(uid)}), false},
        {"login item without the application's record", good, {}, with(good, {loginItem(uid)}), true},
        {"application record at another path", good, {}, with(good, {parentOf(copy.path, uid), loginItem(uid)}), true},
        {"two application records",
         good,
         {},
         with(good, {parentOf(good.path, uid), parentOf(good.path, uid, kParentID), loginItem(uid)}),
         true},
        {"unknown kind under the application", good, {}, with(good, {parentOf(good.path, uid), unknown}), true},
        {"two installed copies", good, {good, copy}, with(good, {parentOf(good.path, uid), loginItem(uid)}), true},
        // The inventory then holds another copy of the application.
        {"only another copy in the inventory",
         good,
         {copy},
         with(good, {parentOf(good.path, uid), loginItem(uid)}),
         true},
        {"found by its bundle identifier under another parent",
         good,
         {},
         with(good, {parentOf(good.path, uid), loginItem(uid, kHelperURL, kHelperID, "2.com.example.other")}),
         true},
        {"found by its bundle identifier without a parent",
         good,
         {},
         with(good, {parentOf(good.path, uid), loginItem(uid, kHelperURL, kHelperID, std::nullopt)}),
         true},
        {"no url", good, {}, with(good, {parentOf(good.path, uid), loginItem(uid, std::nullopt)}), true},
        {"url outside LoginItems",
         good,
         {},
         with(good, {parentOf(good.path, uid), loginItem(uid, "Contents/MacOS/EditorHelper.app")}),
         true},
        {"url with ..",
         good,
         {},
         with(good,
              {parentOf(good.path, uid), loginItem(uid, "Contents/Library/LoginItems/../LoginItems/EditorHelper.app")}),
         true},
        {"registration identifier of another form",
         good,
         {},
         with(good, {parentOf(good.path, uid), otherPrefix}),
         true},
        {"identifier not the helper's",
         good,
         {},
         with(good, {parentOf(good.path, uid), loginItem(uid, kHelperURL, "com.example.editor.other")}),
         true},
        {"helper one folder deeper",
         deeper,
         {},
         with(deeper, {parentOf(deeper.path, uid), loginItem(uid, "Contents/Library/LoginItems/Sub/EditorHelper.app")}),
         true},
        {"vendor helper identifier",
         vendorHelper,
         {},
         with(vendorHelper, {parentOf(vendorHelper.path, uid), loginItem(uid, kHelperURL, "com.apple.editorhelper")}),
         true},
        {"helper path is a link",
         linkedHelper,
         {},
         with(linkedHelper, {parentOf(linkedHelper.path, uid), loginItem(uid)}),
         true},
        {"executable outside the helper's MacOS folder",
         outside,
         {},
         with(outside, {parentOf(outside.path, uid), loginItem(uid)}),
         true},
        {"application path is a link",
         linkedApp,
         {},
         with(linkedApp, {parentOf(linkedApp.path, uid), loginItem(uid)}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<InstalledApp> apps = c.apps.empty() ? std::vector<InstalledApp>{c.app} : c.apps;
        std::vector<AppLoginService> found;
        // On a refusal the assignment never happens and found stays empty, so its size is worth
        // checking only for accepted cases.
        EXPECT_EQ(outcome([&] { found = AppLoginServices::discover(c.app, apps, c.snapshot, uid); }),
                  c.refused ? kRefusal : "");
        if (!c.refused) {
            // The label decides the expected count, so renaming that case in the table means
            // renaming it here; otherwise one service would be found where none is expected.
            const bool hasLoginItem = c.label == "the login item";
            EXPECT_EQ(found.size(), hasLoginItem ? 1u : 0u);
        }
    }
}

// Verification of a record made earlier, first for a helper reached through a link, then for
// records that were right when discovered and changed afterwards, on disk or in the record itself.
TEST_F(LoginServices, VerifyRefusesAChangedHelperOrApplication) {
    // Serves only as the source of copyOf and is never altered, so each case in the loop starts
    // from an intact bundle.
    const InstalledApp built = editor(mac.inHome("Built"));
    // A helper reached through a link in an application signed that way: everything but the link
    // checks out, as the control case shows.
    const InstalledApp linkedHelper = editor(mac.inHome("LinkedHelper"), "Library/Other", kHelperID,
                                             {{"Library/LoginItems/EditorHelper.app", "../Other/EditorHelper.app"}});
    // Discovery refuses this application, so the record has to be put together by hand. Digests
    // are read through the given helper path; both paths used below lead to the same files, which
    // leaves the path as the one difference between the two records.
    auto handMade = [&](const std::string& helperPath) {
        const std::string executable = helperPath + "/Contents/MacOS/EditorHelper";
        return AppLoginService{
            linkedHelper.path,
            kAppID,
            *CodeSignature::info(linkedHelper.path, false, CodeSignature::Validation::full).codeDigest,
            helperPath,
            kHelperID,
            *CodeSignature::info(helperPath, false, CodeSignature::Validation::full).codeDigest,
            executable,
            *CodeSignature::fileDigest(executable),
            "22222222-2222-2222-2222-222222222222",
            std::string("4.") + kHelperID,
            kParentID,
            uid};
    };
    // The control: by its real path the helper is accepted even though it lies in Library/Other.
    // verifyUnchanged therefore does not enforce the LoginItems location; that rule belongs to
    // discover.
    EXPECT_EQ(
        outcome([&] {
            AppLoginServices::verifyUnchanged(handMade(linkedHelper.path + "/Contents/Library/Other/EditorHelper.app"));
        }),
        "");
    EXPECT_EQ(outcome([&] { AppLoginServices::verifyUnchanged(handMade(linkedHelper.path + "/" + kHelperURL)); }),
              kRefusal);

    struct Case {
        std::string label;
        // Receives the record by reference, so a case can alter the record itself, as "another
        // user" does, or use its paths to alter the disk.
        std::function<void(AppLoginService&)> change;
        bool refused;
    };
    auto executableOf = [](const AppLoginService& s) { return s.executablePath; };
    const std::vector<Case> cases = {
        {"unchanged", [](AppLoginService&) {}, false},
        {"another user", [](AppLoginService& s) { s.uid += 1; }, true},
        {"helper re-signed by another developer",
         [&](AppLoginService& s) {
             // Identifier, Info.plist and resource seal are carried over and the certificate comes
             // from the same authority. What differs is the developer and team, so the refusal
             // cannot be put down to an unknown root.
             testsupport::SignOptions options;
             options.identifier = kHelperID;
             options.teamID = "TEAMBBBBBB";
             options.identity = authority->developerID("Other Corp", "TEAMBBBBBB");
             options.infoPlist = TestSigner::readFile(s.helperPath + "/Contents/Info.plist");
             options.codeResources = TestSigner::readFile(s.helperPath + "/Contents/_CodeSignature/CodeResources");
             TestSigner::sign(executableOf(s), options);
         },
         true},
        {"helper executable replaced",
         [&](AppLoginService& s) { TestSigner::buildExecutable(executableOf(s), {.marker = "replacement"}); }, true},
        {"application moved and linked back",
         [&](AppLoginService& s) {
             // Every file still reads the same through the old path, digests included. Only a look
             // at whether the path itself is a link can tell the difference.
             fs::rename(s.appPath, s.appPath + ".moved");
             mac.symlink(s.appPath + ".moved", s.appPath);
         },
         true},
        {"helper moved and linked back",
         [&](AppLoginService& s) {
             // As above, but here both the link and the moved folder lie inside the application's
             // own bundle.
             fs::rename(s.helperPath, s.helperPath + ".moved");
             mac.symlink(s.helperPath + ".moved", s.helperPath);
         },
         true},
        {"application gone", [&](AppLoginService& s) { fs::remove_all(s.appPath); }, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Changes are destructive, so each case works on its own copy, in Case0, Case1 and so on.
        const InstalledApp app = copyOf(built, mac.inHome("Case" + std::to_string(index++)));
        const auto services =
            AppLoginServices::discover(app, {app}, Snapshot{{parentOf(app.path, uid), loginItem(uid)}}, uid);
        // The copy must pass discovery before it is changed; otherwise a refusal below would say
        // nothing about the change.
        ASSERT_EQ(services.size(), 1u);
        AppLoginService service = services[0];
        c.change(service);
        EXPECT_EQ(outcome([&] { AppLoginServices::verifyUnchanged(service); }), c.refused ? kRefusal : "");
    }
}

// The stopper of a registered service: it acts only on the job launchd reports as this
// registration, run by the scanned executable, the same in both reads; it waits for the job to go.
TEST_F(LoginServices, TheStopperBootsOutOnlyTheRegisteredJob) {
    const InstalledApp owner = editor(applications());
    const auto services =
        AppLoginServices::discover(owner, {owner}, Snapshot{{parentOf(owner.path, uid), loginItem(uid)}}, uid);
    ASSERT_EQ(services.size(), 1u);
    const AppLoginService& service = services[0];
    // For user 501 this is "gui/501/com.example.editor.helper". The fake runner compares whole
    // command strings, so the stopper has to address the job in exactly this form.
    const std::string target = "gui/" + std::to_string(uid) + "/" + kHelperID;
    // Imitates the launchctl print text of a job whose helper identifier, parent and uuid match
    // the registration. An empty pid leaves out the pid line, which describes a job that is loaded
    // without a running process.
    const auto print = [&](const std::string& pid) {
        return "gui/1/x = {\n\tmanaged_by = com.apple.xpc.ServiceManagement\n\tprogram identifier = " +
               std::string(kHelperID) + " (mode: 1)\n\tparent bundle identifier = " + kAppID +
               "\n\tBTM uuid = 22222222-2222-2222-2222-222222222222\n" + (pid.empty() ? "" : "\tpid = " + pid + "\n") +
               "}\n";
    };
    struct Case {
        const char* name;
        std::vector<CommandRunner::Result> prints;  // the target's prints in order, the last repeated
        std::string executable;                     // of every process; empty: the helper's
        bool alive;
        std::string refusal;
        int bootouts;
    };
    // In the second case, reads one and two both report pid 55, so the bootout is sent; the third
    // print returns 113 and the wait ends with no refusal. Status 113 on the very first read means
    // there is nothing to stop, but after a successful read it counts as a change and is refused.
    // Once a bootout was sent, a job or process that remains gives the other message, since the
    // registration was already confirmed.
    const std::vector<Case> cases = {
        {"not loaded", {{113, ""}}, "", false, "", 0},
        {"loaded, gone after the bootout", {{0, print("55")}, {0, print("55")}, {113, ""}}, "", false, "", 1},
        {"a process running another program", {{0, print("55")}}, "/usr/bin/other", false, kRefusal, 0},
        {"restarted between the reads", {{0, print("55")}, {0, print("56")}}, "", false, kRefusal, 0},
        {"gone between the reads", {{0, print("55")}, {113, ""}}, "", false, kRefusal, 0},
        {"still there after every poll",
         {{0, print("")}},
         "",
         false,
         "A login helper could not be stopped. The application was kept.",
         1},
        {"its process outlives the job",
         {{0, print("55")}, {0, print("55")}, {113, ""}},
         "",
         true,
         "A login helper could not be stopped. The application was kept.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        std::size_t next = 0;
        // Stands in for the command runner: records each call as one space-joined string and
        // answers prints of the target from the case's list.
        const auto run = [&](const std::vector<std::string>& arguments) {
            std::string command;
            for (const auto& argument : arguments) command += (command.empty() ? "" : " ") + argument;
            calls.push_back(command);
            // Any other command, the bootout included, succeeds at once and changes nothing;
            // whether the job goes away is decided by the prints list alone.
            if (command != "print " + target) return CommandRunner::Result{0, ""};
            // The index stops at the last entry: with three results, a fourth print has next = 3
            // and gets entry 2 again. Each case needs at least one result, because size() - 1
            // would wrap around on an empty list.
            const auto& result = c.prints[std::min(next, c.prints.size() - 1)];
            ++next;
            return result;
        };
        int pauses = 0;
        const auto refusal = outcome([&] {
            // The process lookups ignore the pid and answer from the case, and the pause returns
            // immediately, so the polling cases run to their end without real waiting.
            AppLoginServiceStopper::stop(
                services, run,
                [&](std::int32_t) {
                    return std::optional<std::string>(c.executable.empty() ? service.executablePath : c.executable);
                },
                [&](std::int32_t) { return c.alive; }, [&] { ++pauses; });
        });
        EXPECT_EQ(refusal, c.refusal);
        // Counts the exact command. The cases refused with kRefusal expect zero, which proves that
        // the identity checks come before anything is stopped; the failed stops expect one, so the
        // bootout is not repeated while polling.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "bootout " + target), c.bootouts);
    }
    // With no services the stopper must not run a single command: the runner throws a logic_error,
    // which outcome does not catch. The other callbacks are left to their defaults.
    EXPECT_EQ(outcome([&] {
                  AppLoginServiceStopper::stop({}, [](const std::vector<std::string>&) -> CommandRunner::Result {
                      throw std::logic_error("no call for no service");
                  });
              }),
              "");
}

}  // namespace
}  // namespace sorvanto
