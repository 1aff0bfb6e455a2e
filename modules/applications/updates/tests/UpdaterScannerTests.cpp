/*
 * Checks how installed applications become update items, first with the whole scanner and then
 * rule by rule. The end-to-end tests build signed bundles in a fake Mac, serve their feeds and the
 * cask catalogue from a loopback server, run the scan, and compare the items, the progress reports
 * and the requests the server saw. UpdaterScanner reaches the outside through the functions in its
 * Runtime, so the later tests replace these with lambdas and need no bundles or server. The system
 * paths are shared static state: the fixture points them at the fake Mac and puts them back
 * afterwards.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "model/CodeSignature.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "platform/SystemPaths.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::CannedResponse;
using testsupport::FakeMac;
using testsupport::LoopbackHttpsServer;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// Builds a feed with a single release. The arguments go into the XML unescaped, so they must not
// contain markup characters such as & or <. The fixed length of 4096 is what the tests later
// expect as the update's size; attributes is added to the enclosure element, for instance to mark
// a package.
std::string feedOf(const std::string& version, const std::string& build, const std::string& url,
                   const std::string& attributes = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
           "<title>" +
           version + "</title><sparkle:version>" + build +
           "</sparkle:version>"
           "<sparkle:shortVersionString>" +
           version +
           "</sparkle:shortVersionString>"
           "<enclosure url=\"" +
           url + "\" length=\"4096\" type=\"application/octet-stream\" " + attributes + "/></item></channel></rss>";
}

// Works on its own copy, so two installs can differ in their path and in nothing else.
InstalledApp relocated(InstalledApp app, const std::string& path) {
    app.path = path;
    return app;
}

// Holds the fake Mac, the loopback server and the lists that a scan reads and fills. A test calls
// signedApp() to add bundles, catalogue() to publish casks, and run() on the result of scanner().
// The members depend on their order: the client needs the server's certificate, and the cache
// folder lies in the fake Mac's home.
class UpdaterScannerEndToEnd : public ::testing::Test {
protected:
    // Shared by the whole suite, so the signing authority is created once. It stays null when the
    // build tools are absent, and SetUp() takes that as the sign to skip.
    static inline testsupport::TestCertificateAuthority* authority = nullptr;

    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }

    FakeMac mac;
    LoopbackHttpsServer server;
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};
    std::string cacheFolder = mac.inHome("Library/Caches/com.example.scanner-tests");
    // The paths of the bundles made so far; the scanner's list of installed applications is read
    // from exactly these.
    std::vector<std::string> bundles;
    std::vector<ProgressUpdate> reports;
    // Taken while the fixture is constructed, before SetUp() replaces the paths, so it holds the
    // state to return to.
    platform::SystemPaths previousPaths = platform::SystemPaths::current();

    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    }
    // GoogleTest calls this even after SetUp() has skipped; it then sets the paths that are
    // already in force.
    void TearDown() override { platform::SystemPaths::setCurrent(previousPaths); }

    // A bundle signed by a developer team, naming `feedTarget` (served by the loopback server)
    // as its feed.
    std::string signedApp(const std::string& folder, const std::string& name, const std::string& identifier,
                          const std::string& version, const std::string& build,
                          const std::optional<std::string>& feedURL) {
        SignedAppSpec spec;
        spec.name = name;
        spec.identifier = identifier;
        spec.teamID = "TEAM123456";
        spec.identity = authority->developerID("Example Corp", "TEAM123456");
        spec.infoStrings = {{"CFBundleShortVersionString", version}, {"CFBundleVersion", build}};
        // Without a feed address the key is left out, which gives an application that only the
        // catalogue can update.
        if (feedURL) spec.infoStrings["SUFeedURL"] = *feedURL;
        const std::string path = TestSigner::makeApp(mac.folder(folder), spec);
        // The bundle has just been written, so no earlier signature result for this path may be
        // used for it.
        CodeSignature::invalidate(path);
        bundles.push_back(path);
        return path;
    }

    // Starts from the live runtime and replaces the parts that would leave the test: the list of
    // applications, feed downloads, the catalogue and the probe for an archive's kind. The lambdas
    // hold the fixture and the catalogue by reference, so both must outlive the returned scanner.
    UpdaterScanner scanner(HomebrewCasks::Catalog& catalogue) {
        UpdaterScanner::Runtime runtime = UpdaterScanner::Runtime::live();
        runtime.installedApps = [this](const std::string&) { return AppInventory::scan(bundles); };
        runtime.appcastLatest = [this](const std::string& url) { return AppUpdateSources::appcastLatest(url, client); };
        runtime.catalogueIndex = [&catalogue](Date now) { return catalogue.index(now); };
        runtime.items.remoteArchiveSuffix = [this](const std::string& url) {
            return AppUpdateEligibility::remoteArchiveSuffix(url, AppUpdateEligibility::httpKindTransport(client));
        };
        return UpdaterScanner(runtime);
    }

    // Publishes the casks and returns a catalogue whose downloads are all sent to the loopback
    // server. Only the address of the request is replaced; the headers and limits the catalogue
    // chose still apply.
    HomebrewCasks::Catalog catalogue(const nlohmann::json& casks) {
        server.serve("/api/cask.json", CannedResponse{200, {{"Content-Type", "application/json"}}, casks.dump()});
        return HomebrewCasks::Catalog(cacheFolder, [this](const HttpRequest& request) {
            HttpRequest local = request;
            local.url = server.url("/api/cask.json");
            return client.get(local);
        });
    }

    // The checksum of 64 letters c and the description "The " plus the token are fixed so that a
    // test can find them again in the finished item.
    static nlohmann::json cask(const std::string& token, const std::string& app, const std::string& version,
                               const std::string& url) {
        return {{"token", token},
                {"version", version},
                {"url", url},
                {"sha256", std::string(64, 'c')},
                {"desc", "The " + token},
                {"artifacts", nlohmann::json::array({{{"app", {app}}}})}};
    }

    // Collects progress in the fixture's reports, so a test that ran two scans would find both in
    // one list.
    std::vector<CleanCategory> run(const UpdaterScanner& scanner) {
        ScanContext context;
        context.home = mac.home();
        return scanner.scan(context, [this](const ProgressUpdate& update) { reports.push_back(update); });
    }
};

TEST_F(UpdaterScannerEndToEnd, FeedsThenCatalogueForAFakeMac) {
    const std::string applications = mac.system("/Applications");
    const std::string homeApplications = mac.inHome("Applications");
    // Publishes the feed and returns its address, so it can stand as an argument of signedApp()
    // and the feed is online before the scan begins.
    const auto served = [&](const std::string& target, std::string body) {
        server.serve(target, CannedResponse{200, {{"Content-Type", "application/xml"}}, std::move(body)});
        return server.url(target);
    };

    // Newer by its feed: an item from the feed, the catalogue is not asked.
    const std::string alpha =
        signedApp(applications, "Alpha", "com.example.alpha", "1.0", "100",
                  served("/feeds/alpha.xml", feedOf("2.0", "200", server.url("/dl/Alpha-2.0.zip"))));
    // Same version by its feed: no item, and the newer cask is not looked at.
    signedApp(applications, "Bravo", "com.example.bravo", "3.0", "300",
              served("/feeds/bravo.xml", feedOf("3.0", "300", server.url("/dl/Bravo-3.0.zip"))));
    // Older by its feed: no item.
    signedApp(applications, "Charlie", "com.example.charlie", "5.0", "500",
              served("/feeds/charlie.xml", feedOf("4.0", "400", server.url("/dl/Charlie-4.0.zip"))));
    // A feed that fails, and nothing in the catalogue.
    server.serve("/feeds/delta.xml", CannedResponse{500, {}, "down"});
    signedApp(applications, "Delta", "com.example.delta", "1.0", "1", server.url("/feeds/delta.xml"));
    // A feed that does not answer at all: the catalogue's newer release makes the item.
    const std::string echo =
        signedApp(applications, "Echo", "com.example.echo", "1.0", "10", std::string("https://127.0.0.1:1/feed.xml"));
    // A package release whose address tells no kind: the first bytes are asked for.
    const std::string hotel = signedApp(applications, "Hotel", "com.example.hotel", "1.0", "1",
                                        served("/feeds/hotel.xml", feedOf("1.1", "2", server.url("/download?id=7"),
                                                                          "sparkle:installationType=\"package\"")));
    // The body is 604 bytes long, more than the 512 the probe asks for, and starts with the mark
    // of a xar archive, the container of macOS packages.
    server.serve("/download?id=7", CannedResponse{200, {}, std::string("xar!") + std::string(600, '\0')});
    // Two installs of one bundle identifier: only the newer one is looked at.
    signedApp(applications, "Golf", "com.example.golf", "1.1", "11",
              served("/feeds/golf-old.xml", feedOf("2.0", "20", server.url("/dl/Golf-old.zip"))));
    // The newer copy lies in the home folder, so here the version has to outweigh the preference
    // for the system's folder.
    const std::string golf = signedApp(homeApplications, "Golf", "com.example.golf", "1.2", "12",
                                       served("/feeds/golf.xml", feedOf("2.0", "20", server.url("/dl/Golf-2.0.zip"))));
    // An unsigned copy: its feed is read, the gate refuses it, the catalogue has nothing.
    bundles.push_back(mac.app(
        applications,
        AppSpec{.name = "Foxtrot",
                .bundleIdentifier = "com.example.foxtrot",
                .shortVersion = "1.0",
                .version = "1",
                .extraStrings = {
                    {"SUFeedURL", served("/feeds/foxtrot.xml", feedOf("2.0", "2", server.url("/dl/Foxtrot.zip")))}}}));
    // A system application with a feed is never looked up.
    signedApp(mac.system("/System/Applications"), "Notes", "com.apple.Notes", "1.0", "1",
              served("/feeds/notes.xml", feedOf("9.0", "900", server.url("/dl/Notes.zip"))));

    // Bravo and Notes both have a cask at 9.0, far above what is installed. If the catalogue were
    // asked about an application whose feed has answered, or about a system application, an extra
    // item would appear. Echo's cask is the one that should be used.
    auto casks = catalogue(nlohmann::json::array({
        cask("bravo", "Bravo.app", "9.0", server.url("/dl/Bravo-9.0.zip")),
        cask("echo", "Echo.app", "1.5,150", server.url("/dl/Echo-1.5.zip")),
        cask("notes", "Notes.app", "9.0", server.url("/dl/Notes-9.zip")),
    }));
    const auto result = run(scanner(casks));

    ASSERT_EQ(result.size(), 1u);
    const CleanCategory& category = result.front();
    EXPECT_EQ(category.id, "updater");
    EXPECT_EQ(category.title, "App Updater");
    EXPECT_EQ(category.managerTitle, "Updater");
    ASSERT_EQ(category.groups.size(), 1u) << "no Update Recovery records yet";
    EXPECT_EQ(category.groups[0].id, "updates");
    EXPECT_EQ(category.groups[0].icon, ItemIcon(ItemIcons::Symbol{"arrow.down.app"}));

    std::map<std::string, CleanItem> byID;
    for (const auto& item : category.groups[0].items) byID.emplace(item.id, item);
    // Alpha, Hotel and Golf come from their feeds and Echo from the catalogue. The map drops
    // repeated identifiers, so the count stands for four different applications.
    ASSERT_EQ(byID.size(), 4u);
    // Feed items come before catalogue items.
    EXPECT_EQ(category.groups[0].items.back().id, "update:" + echo);

    const CleanItem& a = byID.at("update:" + alpha);
    // The action carries both the origin and the download address: appcast for an archive from a
    // feed, appcastpkg for a package, cask for the catalogue.
    EXPECT_EQ(a.action, ItemAction(ItemActions::Custom{"update|appcast:" + server.url("/dl/Alpha-2.0.zip")}));
    EXPECT_EQ(a.detail, "1.0 \u2192 2.0");
    EXPECT_EQ(a.update->source, "Developer Website");
    EXPECT_EQ(a.update->currentVersion, "1.0");
    EXPECT_EQ(a.update->newVersion, "2.0");
    EXPECT_EQ(a.update->size, 4096);
    ASSERT_TRUE(a.update->appcastVerification);
    EXPECT_EQ(a.update->appcastVerification->downloadURL, server.url("/dl/Alpha-2.0.zip"));
    // The build comes from the feed's sparkle:version, not from the version shown to the user,
    // which is 2.0.
    EXPECT_EQ(a.update->appcastVerification->expectedBuild, "200");

    const CleanItem& h = byID.at("update:" + hotel);
    EXPECT_EQ(h.action, ItemAction(ItemActions::Custom{"update|appcastpkg:" + server.url("/download?id=7")}));
    EXPECT_EQ(h.update->source, "Developer Website \u00B7 Installer");
    // One request settles the kind of the archive, and its Range header asks for the first 512
    // bytes.
    ASSERT_EQ(server.requests("/download?id=7").size(), 1u);
    EXPECT_EQ(server.requests("/download?id=7").front().header("Range"), "bytes=0-511");

    const CleanItem& g = byID.at("update:" + golf);
    EXPECT_EQ(g.update->currentVersion, "1.2");
    EXPECT_TRUE(server.requests("/feeds/golf-old.xml").empty());

    const CleanItem& e = byID.at("update:" + echo);
    EXPECT_EQ(e.action, ItemAction(ItemActions::Custom{"update|cask:" + server.url("/dl/Echo-1.5.zip")}));
    EXPECT_EQ(e.update->source, "Homebrew");
    // The cask's version is "1.5,150"; the part after the comma is left out of the version shown.
    EXPECT_EQ(e.update->newVersion, "1.5");
    EXPECT_EQ(e.update->notes, "The echo");
    EXPECT_EQ(e.update->appcastVerification->expectedSHA256, std::string(64, 'c'));
    EXPECT_FALSE(e.update->releaseDate);

    EXPECT_EQ(server.requests("/feeds/foxtrot.xml").size(), 1u) << "the unsigned copy's feed is read";
    EXPECT_TRUE(server.requests("/feeds/notes.xml").empty()) << "a system application is never looked up";
    // Delta, Echo and Foxtrot all get no item from a feed, yet the catalogue is downloaded once
    // for them together.
    EXPECT_EQ(server.requests("/api/cask.json").size(), 1u);

    // Progress: one report per feed check, rising, then the catalogue.
    ASSERT_EQ(reports.size(), 9u);  // eight feed jobs and the catalogue
    // The bound leaves out the last report, which belongs to the catalogue and has a different
    // text.
    for (std::size_t k = 0; k + 1 < reports.size(); ++k) {
        EXPECT_TRUE(reports[k].detail->starts_with("Checking updates for ")) << *reports[k].detail;
        if (k > 0) {
            EXPECT_GT(*reports[k].fraction, *reports[k - 1].fraction);
        }
    }
    // The feed checks fill the bar up to 0.9 with the eighth report; the catalogue then moves it
    // to 0.92.
    EXPECT_DOUBLE_EQ(*reports[7].fraction, 0.9);
    EXPECT_DOUBLE_EQ(*reports.back().fraction, 0.92);
    EXPECT_EQ(reports.back().detail, "Checking Homebrew");
}

// Bravo has no feed, so there is no feed job and the single report is the catalogue's. Its cask
// has the installed version 3.0, so there is no item, and the result is an empty list instead of a
// category with an empty group.
TEST_F(UpdaterScannerEndToEnd, NothingToOfferIsNoCategoryAndTheCatalogueIsStillAsked) {
    signedApp(mac.system("/Applications"), "Bravo", "com.example.bravo", "3.0", "300", std::nullopt);
    auto casks = catalogue(nlohmann::json::array({cask("bravo", "Bravo.app", "3.0", server.url("/dl/Bravo.zip"))}));
    EXPECT_TRUE(run(scanner(casks)).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].detail, "Checking Homebrew");
    EXPECT_EQ(server.requests("/api/cask.json").size(), 1u);
}

// With no applications and an empty catalogue there is nothing to update, so the "updates" group
// must be absent and the recovery group stands alone.
TEST_F(UpdaterScannerEndToEnd, RecoveryRecordsAloneMakeTheCategory) {
    auto casks = catalogue(nlohmann::json::array());
    UpdaterScanner::Runtime runtime = UpdaterScanner::Runtime::live();
    runtime.installedApps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    runtime.catalogueIndex = [&casks](Date now) { return casks.index(now); };
    CleanItem record;
    record.id = "recovery";
    // Captures the record by reference, which holds because the scan ends before the record goes
    // out of scope.
    runtime.updateRecoveryItems = [&](const std::string&) { return std::vector<CleanItem>{record}; };
    const auto result = run(UpdaterScanner(runtime));
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].groups.size(), 1u);
    EXPECT_EQ(result[0].groups[0].id, "updateRecovery");
    EXPECT_EQ(result[0].groups[0].items, std::vector<CleanItem>{record});
}

TEST(UpdatePolicy, HighestInstallsKeepsOnePerBundleIdentifier) {
    // The choice between folders depends on the system paths, so they are set here and not
    // inherited from whichever test ran before.
    platform::SystemPaths::setCurrent(platform::SystemPaths{});
    const auto install = [](std::string path, std::string name, std::string id, std::string version,
                            std::string build) {
        InstalledApp app;
        app.path = std::move(path);
        app.name = std::move(name);
        app.bundleID = std::move(id);
        app.version = std::move(version);
        app.build = std::move(build);
        return app;
    };
    struct Case {
        std::string note;
        std::vector<InstalledApp> installs;
        std::string kept;
    };
    const InstalledApp base = install("/Applications/A.app", "A", "com.a", "2.0", "10");
    // Gives the tie-breakers in order: version, build, system folder, shorter path, then plain
    // path order. In the first six cases the winner is listed second, so code that just kept the
    // first install would fail. Version 2.0 with build 10 beats 1.9 with build 200, so the build
    // counts only when the versions are equal.
    const std::vector<Case> cases = {
        {"version beats build", {install("/x/A.app", "A", "com.a", "1.9", "200"), base}, "/Applications/A.app"},
        {"build breaks a version tie", {base, install("/x/A.app", "A", "com.a", "2.0", "11")}, "/x/A.app"},
        {"3.1 beats 3.0.9",
         {install("/x/A.app", "A", "com.a", "3.0.9", "1"), install("/y/A.app", "A", "com.a", "3.1", "1")},
         "/y/A.app"},
        {"system folder beats the home's",
         {relocated(base, "/Users/me/Applications/A.app"), base},
         "/Applications/A.app"},
        {"shorter path",
         {relocated(base, "/Volumes/Disk/Apps/A.app"), relocated(base, "/Volumes/D/A.app")},
         "/Volumes/D/A.app"},
        {"same length: ordinary order",
         {relocated(base, "/Volumes/B/A.app"), relocated(base, "/Volumes/A/A.app")},
         "/Volumes/A/A.app"},
        {"equal paths keep the first", {base, relocated(base, "/Applications/A.app")}, "/Applications/A.app"},
    };
    for (const auto& c : cases) {
        const auto kept = AppUpdatePolicy::highestInstalls(c.installs);
        ASSERT_EQ(kept.size(), 1u) << c.note;
        EXPECT_EQ(kept[0].path, c.kept) << c.note;
    }

    // Identifiers differing in case are two applications; the result is sorted by name as the
    // file manager sorts.
    const auto kept = AppUpdatePolicy::highestInstalls({install("/Applications/b10.app", "b10", "com.B", "1", "1"),
                                                        install("/Applications/B2.app", "B2", "com.b", "1", "1"),
                                                        install("/Applications/a.app", "a", "com.a", "1", "1")});
    // com.B and com.b both survive, since identifiers are compared with case; merging them would
    // leave two entries.
    ASSERT_EQ(kept.size(), 3u);
    // The order a, B2, b10 needs both rules of the sort: case is ignored, or B2 would come first,
    // and digits count as numbers, or b10 would come before B2.
    EXPECT_EQ(kept[0].name, "a");
    EXPECT_EQ(kept[1].name, "B2");
    EXPECT_EQ(kept[2].name, "b10");
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// Each case sets the feed named by the bundle against a preference file and states which address
// wins. The preference is used when the application bundles the updater framework and the value is
// a string with an https address; otherwise the bundle's feed is returned unchanged.
TEST(UpdaterFeedAddress, AnHttpsPreferenceOfTheUpdaterOverridesTheBundle) {
    FakeMac mac;
    struct Case {
        std::string note;
        bool bundlesAppcast;
        std::optional<std::string> domain;
        std::optional<std::string> preference;  // the plist value, as written
        std::optional<std::string> expected;
    };
    // Plain http on purpose: an expected value equal to this shows that the https condition
    // applies to the preference and not to the bundle's own address.
    const std::string bundleFeed = "http://feeds.example/bundle.xml";
    // Takes the value with its tags, so a case can choose the type as well, such as an integer in
    // place of a string.
    const auto plist = [](const std::string& value) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SUFeedURL</key>" + value + "</dict></plist>";
    };
    const std::vector<Case> cases = {
        {"trimmed https preference", true, std::nullopt, plist("<string> https://feeds.example/own.xml\n</string>"),
         "https://feeds.example/own.xml"},
        {"under the updater's own domain", true, "com.example.updater", plist("<string>https://u.example/f</string>"),
         "https://u.example/f"},
        {"plain http preference", true, std::nullopt, plist("<string>http://feeds.example/own.xml</string>"),
         bundleFeed},
        {"a number", true, std::nullopt, plist("<integer>7</integer>"), bundleFeed},
        {"no preference file", true, std::nullopt, std::nullopt, bundleFeed},
        {"no updater framework: the preference is not read", false, std::nullopt,
         plist("<string>https://feeds.example/own.xml</string>"), bundleFeed},
    };
    for (const auto& c : cases) {
        InstalledApp app;
        app.bundleID = "com.example.tool";
        app.bundlesAppcast = c.bundlesAppcast;
        app.appcastDefaultsDomain = c.domain;
        app.appcastFeed = bundleFeed;
        // The file is named after the updater's own domain if there is one, and otherwise after
        // the bundle identifier.
        const std::string file = mac.inHome("Library/Preferences/" + c.domain.value_or(app.bundleID) + ".plist");
        // The cases share one fake Mac and mostly one file name. Without the removal, the case
        // with no preference file would read what the case before it had written.
        std::filesystem::remove(file);
        if (c.preference) mac.file(file, *c.preference);
        // Only the preference reader is filled in, and it is the live one, so the file really is
        // read from the fake home.
        UpdaterScanner::Runtime runtime;
        runtime.preferenceText = UpdaterScanner::livePreferenceText;
        EXPECT_EQ(UpdaterScanner(runtime).feedAddress(app, mac.home()), c.expected) << c.note;
    }
    InstalledApp none;
    none.bundleID = "com.example.none";
    // With neither a feed in the bundle nor a preference there is no address at all, which is not
    // the same as an empty one.
    EXPECT_EQ(UpdaterScanner().feedAddress(none, mac.home()), std::nullopt);
    // The domain becomes part of a file name, so one that steps out of the preferences folder must
    // give no value.
    EXPECT_EQ(UpdaterScanner::livePreferenceText(mac.home(), "../escape", "SUFeedURL"), std::nullopt);
}

// Seven feed jobs: the seventh starts only once one of the first six has finished. The checks
// hold on until a seventh has started; with a window of six that never happens, so they give up
// after a second and return, and only then may the seventh begin.
TEST(UpdaterFeedStage, AtMostSixFeedChecksRunAtOnce) {
    // Guards the counters and the start order below, which the feed checks change from several
    // threads at once.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
    int finished = 0;
    // Stays empty until the seventh check starts, so a check that never ran can be told apart from
    // one that started when none had finished.
    std::optional<int> finishedWhenSeventhStarted;
    std::vector<std::string> startOrder;
    UpdaterScanner::Runtime runtime;
    runtime.installedApps = [](const std::string&) {
        std::vector<InstalledApp> apps;
        for (int i = 0; i < 7; ++i) {
            InstalledApp app;
            app.path = "/Applications/T" + std::to_string(i) + ".app";
            app.name = "T" + std::to_string(i);
            // The identifiers differ, since installs that share one would be reduced to a single
            // application and there would be fewer than seven jobs.
            app.bundleID = "com.example.t" + std::to_string(i);
            app.appcastFeed = "https://feeds.example/" + std::to_string(i);
            apps.push_back(app);
        }
        return apps;
    };
    // Stands in for a feed download and records its own start and end. Returning no release means
    // that no item is built.
    runtime.appcastLatest = [&](const std::string& url) -> std::optional<AppcastRelease> {
        std::unique_lock lock(mutex);
        startOrder.push_back(url);
        // Read before this check adds itself to the finished ones, so the value counts checks that
        // had ended by the time the seventh began.
        if (startOrder.size() == 7) finishedWhenSeventhStarted = finished;
        most = std::max(most, ++inFlight);
        changed.notify_all();
        // Waiting gives up the mutex, which lets other checks enter and be counted. With a window
        // of seven or more, the seventh start would end the wait at once and the highest count
        // would be 7.
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return startOrder.size() >= 7; });
        --inFlight;
        ++finished;
        return std::nullopt;
    };
    runtime.catalogueIndex = [](Date) { return nullptr; };
    ScanContext context;
    context.home = "/Users/nobody";
    EXPECT_TRUE(UpdaterScanner(runtime).scan(context, {}).empty());
    // An exact value tests both sides: more than six at once breaks the limit, and fewer would
    // mean that the window is not fully used.
    EXPECT_EQ(most, 6);
    // If the seventh never started, value_or gives 0 and the check fails.
    EXPECT_GE(finishedWhenSeventhStarted.value_or(0), 1);
    ASSERT_EQ(startOrder.size(), 7u);
    // The first six may start in any order among themselves, but the last application in the list
    // has to be the last to start.
    EXPECT_EQ(startOrder.back(), "https://feeds.example/6");
}

// A cancelled scan returns nothing, even with items already built.
TEST(UpdaterFeedStage, CancellationThrowsAndLeavesNoResult) {
    std::stop_source stop;
    UpdaterScanner::Runtime runtime;
    InstalledApp app;
    app.path = "/Applications/T.app";
    app.bundleID = "com.example.t";
    app.appcastFeed = "https://feeds.example/t";
    runtime.installedApps = [&](const std::string&) { return std::vector<InstalledApp>{app}; };
    runtime.appcastLatest = [&](const std::string&) -> std::optional<AppcastRelease> {
        // The stop is requested from inside the feed check, so the scan is already under way when
        // it is cancelled.
        stop.request_stop();
        return std::nullopt;
    };
    runtime.catalogueIndex = [](Date) { return nullptr; };
    // A recovery item is on offer, so without the cancellation this scan would have something to
    // return.
    runtime.updateRecoveryItems = [](const std::string&) { return std::vector<CleanItem>{CleanItem{}}; };
    ScanContext context;
    // The scan takes no token as an argument; it finds it through this scope, which therefore has
    // to be alive during the call.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(UpdaterScanner(runtime).scan(context, {}), concurrency::CancellationError);
}

}  // namespace
}  // namespace sorvanto
