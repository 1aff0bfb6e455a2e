// The browser and system trace readers: profile discovery, sync state, recent-item lists, the
// Wi-Fi reading, the bounded browser-file read and the JSON Boolean test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "model/AppActionError.h"
#include "modules/privacy/ChromiumSyncState.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/privacy/RecentItemLists.h"
#include "modules/privacy/WiFiNetworks.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using nlohmann::json;
using testsupport::FakeMac;

TEST(ChromiumProfilesTest, KeepsDefaultAndNumberedProfilesOfEveryBrowserInTableOrder) {
    // The mix holds two names that should be kept and three that should not: "System Profile" and
    // "Guest Profile" only end in the word, and "Crashpad" lacks it.
    FakeMac mac;
    const auto chrome = mac.inHome("Library/Application Support/Google/Chrome");
    for (const auto* name : {"Default", "Profile 1", "System Profile", "Guest Profile", "Crashpad"}) {
        mac.folder(chrome + "/" + name);
    }
    const auto brave = mac.inHome("Library/Application Support/BraveSoftware/Brave-Browser");
    mac.file(brave + "/Default");  // a plain file is listed too
    const auto profiles = PrivacyScanner::chromiumProfiles(BrowserRoots::mac(mac.home()));
    std::vector<std::string> found;
    for (const auto& profile : profiles) found.push_back(profile.browser + ":" + profile.path);
    // Only the two Chrome entries are sorted. Sorting the whole list would put "Brave:" ahead of
    // "Google Chrome:" and hide the table order this test checks.
    std::sort(found.begin(), found.begin() + 2);  // one folder's listing order is the file system's
    EXPECT_EQ(found,
              (std::vector<std::string>{"Google Chrome:" + chrome + "/Default",
                                        "Google Chrome:" + chrome + "/Profile 1", "Brave:" + brave + "/Default"}));
    EXPECT_EQ(profiles.back().bundleID, "com.brave.Browser");
}

TEST(ChromiumSyncStateTest, AccountAndSyncingFollowTheirSourcesInOrder) {
    // An empty email does not count as an account, so the reader has to go on to the username
    // under google.services.
    const json emptyEmail =
        json::parse(R"({"account_info":[{"email":""}],"google":{"services":{"username":"user@example.org"}}})");
    EXPECT_EQ(ChromiumSyncState::parse(emptyEmail, nullptr, "Default").account, "user@example.org");

    // A completed and requested setup is not enough by itself: with no account found, the profile
    // is not syncing.
    const json setUpWithoutAccount = json::parse(R"({"sync":{"has_setup_completed":true,"requested":true}})");
    EXPECT_FALSE(ChromiumSyncState::parse(setUpWithoutAccount, nullptr, "Default").isSyncing);

    const json consent =
        json::parse(R"({"account_info":[{"email":"a@example.org"}],"google":{"services":{"consented_to_sync":true}}})");
    // The profile's folder name is the key into info_cache. "Profile 2" has an entry saying false,
    // which beats consented_to_sync in the preferences; "Default" has no entry, so the preferences
    // decide and it is syncing.
    const json localState = json::parse(
        R"({"profile":{"info_cache":{"Profile 2":{"is_consented_primary_account":false,"user_name":"b"}}}})");
    EXPECT_FALSE(ChromiumSyncState::parse(consent, localState, "Profile 2").isSyncing);
    EXPECT_TRUE(ChromiumSyncState::parse(consent, localState, "Default").isSyncing);

    // With neither consent flag present, has_setup_completed is the last source asked, and here an
    // account is there to go with it.
    const json fallback =
        json::parse(R"({"account_info":[{"email":"a@example.org"}],"sync":{"has_setup_completed":true}})");
    EXPECT_TRUE(ChromiumSyncState::parse(fallback, nullptr, "Default").isSyncing);
}

TEST(ChromiumSyncStateTest, SyncedKindsFollowTheChosenTypes) {
    // Wraps a sync object, given as JSON text, in preferences that already have an account and
    // consent, so the cases below differ only in their chosen types.
    const auto state = [](const std::string& sync) {
        return ChromiumSyncState::parse(json::parse(R"({"account_info":[{"email":"a@example.org"}],"sync":)" + sync +
                                                    R"(,"google":{"services":{"consented_to_sync":true}}})"),
                                        nullptr, "Default");
    };
    // The per-account choice wins over the older top-level false, and its "sync." prefix is
    // dropped: "sync.passwords" is looked up as "passwords".
    const auto perAccount = state(R"({"passwords":false,"selected_types_per_account":{"x":{"sync.passwords":true}}})");
    EXPECT_TRUE(perAccount.selectedTypes.at("passwords"));
    EXPECT_TRUE(perAccount.syncs("passwords"));

    // keep_everything_synced overrides the single switches, so autofill and session stay on
    // although autofill and tabs are false here.
    const auto everything = state(R"({"keep_everything_synced":true,"autofill":false,"tabs":false})");
    for (const auto* kind : {"history", "searchQueries", "autofill", "passwords", "session"}) {
        EXPECT_TRUE(everything.syncs(kind)) << kind;
    }
    // Cookies and downloads are reported as not synced even when everything is chosen.
    EXPECT_FALSE(everything.syncs("cookies"));
    EXPECT_FALSE(everything.syncs("downloads"));

    // A type that is not mentioned counts as chosen. Session depends on two switches, tabs and
    // saved_tab_groups, and is off only when both are false.
    EXPECT_TRUE(state("{}").syncs("session"));
    EXPECT_FALSE(state(R"({"tabs":false,"saved_tab_groups":false})").syncs("session"));
    EXPECT_TRUE(state(R"({"tabs":false,"saved_tab_groups":true})").syncs("session"));
}

TEST(ChromiumSyncStateTest, UnreadableFilesGiveNoAccount) {
    FakeMac mac;
    const auto profile = mac.folder(mac.inHome("Library/Application Support/Google/Chrome/Default"));
    // Two different failures: Preferences is valid JSON whose root is an array instead of an
    // object, while Local State, one folder above the profile, does not parse at all. Neither may
    // throw; the result equals a default state.
    mac.file(profile + "/Preferences", "[1, 2]");
    mac.file(profile + "/../Local State", "{not json");
    EXPECT_EQ(ChromiumSyncState::read(profile), ChromiumSyncState{});
}

TEST(RecentItemListsTest, ClassifiesByNamePrefix) {
    // Nothing is created at these paths, so the sorting into kinds has to work from the names
    // alone.
    const std::string folder = "/h/Library/Application Support/com.apple.sharedfilelist/";
    const auto lists = RecentItemLists::classify({
        folder + "com.apple.LSSharedFileList.RecentApplications.sfl2",
        folder + "com.apple.LSSharedFileList.RecentHosts.sfl2",
        folder + "com.apple.LSSharedFileList.RecentServers.sfl2",
        folder + "com.apple.LSSharedFileList.FavoriteVolumes.sfl2",
        folder + "com.apple.LSSharedFileList.ApplicationRecentDocuments",
        folder + "com.apple.LSSharedFileList.RecentDocuments.sfl2",
    });
    using RecentItemLists::Kind;
    // The size of one shows that ApplicationRecentDocuments, despite its first word, was not taken
    // for an application list. It belongs to the documents below, and its missing extension does
    // not matter.
    EXPECT_EQ(lists.at(Kind::applications).size(), 1u);
    // Hosts and servers share one kind. FavoriteVolumes appears in none of the three lists checked
    // here.
    EXPECT_EQ(lists.at(Kind::servers),
              (std::vector<std::string>{folder + "com.apple.LSSharedFileList.RecentHosts.sfl2",
                                        folder + "com.apple.LSSharedFileList.RecentServers.sfl2"}));
    EXPECT_EQ(lists.at(Kind::documents),
              (std::vector<std::string>{folder + "com.apple.LSSharedFileList.ApplicationRecentDocuments",
                                        folder + "com.apple.LSSharedFileList.RecentDocuments.sfl2"}));
    EXPECT_EQ(RecentItemLists::kindFromRaw("servers"), Kind::servers);
    // Raw names are matched with their case, so a capital letter gives no kind instead of a near
    // match.
    EXPECT_EQ(RecentItemLists::kindFromRaw("Servers"), std::nullopt);
}

// A client that answers each listing with a fixed text and records what it was asked.
struct FakeClient {
    std::string devices;
    std::string saved;
    std::string active;
    // One argument list per run, in call order, so a test can also prove that a listing was not
    // asked for.
    std::vector<std::vector<std::string>> calls;

    WiFiNetworks::Runtime runtime() {
        WiFiNetworks::Runtime runtime;
        runtime.client = "/fake/nmcli";
        // The lambda keeps a pointer to this client, which must therefore outlive the runtime.
        // Listings are told apart by their last argument: "device", "--active", or anything else
        // for the saved connections.
        runtime.run = [this](const std::string&, const std::vector<std::string>& arguments, double) {
            calls.push_back(arguments);
            const std::string& output = arguments.back() == "device"     ? devices
                                        : arguments.back() == "--active" ? active
                                                                         : saved;
            return CommandRunner::Result{0, output};
        };
        return runtime;
    }
};

TEST(WiFiNetworksTest, ReadsSavedWirelessConnectionsWithNamesExactly) {
    FakeClient client;
    client.devices = "eth0:ethernet\nwlan0:wifi\nlo:loopback\n";
    // Each record is UUID, type and name, parted by colons. The cases are a leading space, a wired
    // connection, escapes, a line break inside a name, and " Home" again as both a wired and a
    // wireless connection.
    client.saved =
        "11111111-2222-3333-4444-555555555555:802-11-wireless: Home\n"
        "11111111-2222-3333-4444-555555555556:802-3-ethernet:Wired\n"
        "11111111-2222-3333-4444-555555555557:802-11-wireless:Caf\\u00e9\\: Guest\\\\1\n"
        "11111111-2222-3333-4444-555555555558:802-11-wireless:Two\nLines\n"
        "11111111-2222-3333-4444-555555555559:802-3-ethernet: Home\n"
        "11111111-2222-3333-4444-55555555555a:802-11-wireless: Home\n";
    client.active = "11111111-2222-3333-4444-555555555555:802-11-wireless: Home\n";
    const auto reading = WiFiNetworks::read(client.runtime());
    EXPECT_EQ(reading.device, "wlan0");
    EXPECT_EQ(reading.current, " Home");
    EXPECT_EQ(reading.networks, (std::vector<std::string>{" Home", "Caf\\u00e9: Guest\\1", "Two\nLines"}));
    // Forgetting " Home" names its two Wi-Fi connections by UUID; the wired one of that name stays.
    EXPECT_EQ(
        WiFiNetworks::forgetCommand(reading.connections.at(" Home"), "/fake/nmcli"),
        (std::vector<std::string>{"/fake/nmcli", "connection", "delete", "uuid", "11111111-2222-3333-4444-555555555555",
                                  "uuid", "11111111-2222-3333-4444-55555555555a"}));
    EXPECT_EQ(reading.connections.at("Two\nLines"), (std::vector<std::string>{"11111111-2222-3333-4444-555555555558"}));
    // Four wireless connections give three names, since " Home" holds two UUIDs.
    EXPECT_EQ(reading.connections.size(), 3u);
    // Without UUIDs there must be no command at all, not a delete that names nothing.
    EXPECT_TRUE(WiFiNetworks::forgetCommand({}).empty());
}

TEST(WiFiNetworksTest, WithoutAWirelessDeviceNothingElseIsAsked) {
    FakeClient client;
    client.devices = "eth0:ethernet\n";
    // A saved wireless connection is on offer, so an empty reading shows that the missing device
    // ended the work. The single recorded call is the device listing.
    client.saved = "11111111-2222-3333-4444-555555555555:802-11-wireless:Home\n";
    EXPECT_EQ(WiFiNetworks::read(client.runtime()), WiFiNetworks::Reading{});
    EXPECT_EQ(client.calls.size(), 1u);

    // Here run keeps its default, and a client path that does not exist must also end in an empty
    // reading.
    WiFiNetworks::Runtime missing;
    missing.client = "/nonexistent/nmcli";
    EXPECT_EQ(WiFiNetworks::read(missing), WiFiNetworks::Reading{});
}

class BrowserFileReadTest : public ::testing::Test {
protected:
    FakeMac mac;
    // Passes only if the read throws an ActionError with this exact text. A read that succeeds is
    // recorded as a failure, and another exception type is not caught here, so it fails the test
    // too.
    void expectRefused(const std::string& path) {
        try {
            PrivacyScanner::readBrowserJSON(path);
            ADD_FAILURE() << "read " << path;
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.errorDescription(), "The browser database format is not supported. Its data was kept.");
        }
    }
};

TEST_F(BrowserFileReadTest, RefusesLinksHardLinksAndOversizedFiles) {
    const auto file = mac.file(mac.inHome("logins.json"), "{}");
    // The plain file is read first, so the refusal of the link to it must come from the link and
    // not from the content.
    EXPECT_EQ(PrivacyScanner::readBrowserJSON(file), "{}");
    expectRefused(mac.symlink(file, mac.inHome("link.json")));
    const auto linked = mac.file(mac.inHome("linked.json"), "{}");
    // The second name raises the file's link count to two, after which even the original name is
    // refused.
    mac.hardLink(linked, mac.inHome("second.json"));
    expectRefused(linked);
    expectRefused(mac.inHome("missing.json"));
    expectRefused(mac.folder(mac.inHome("folder.json")));

    const auto limit = mac.file(mac.inHome("limit.json"));
    // truncate extends the empty file to 16 * 1024 * 1024 = 16,777,216 bytes without writing them.
    // That size is still accepted; one byte more is refused, which pins the limit as inclusive.
    ASSERT_EQ(::truncate(limit.c_str(), 16'777'216), 0);
    EXPECT_EQ(PrivacyScanner::readBrowserJSON(limit).size(), 16'777'216u);
    ASSERT_EQ(::truncate(limit.c_str(), 16'777'217), 0);
    expectRefused(limit);
}

TEST(JsonBooleanTest, OnlyJsonBooleansCount) {
    // The result has three states: true, false, and no value for anything that is not a JSON
    // Boolean. The number 1 and the text "true" must not pass as true, nor 0 as false, and a null
    // pointer also gives no value.
    const json values = json::parse(R"({"t":true,"f":false,"one":1,"zero":0,"word":"true"})");
    EXPECT_EQ(PrivacyScanner::jsonBoolean(&values["t"]), true);
    EXPECT_EQ(PrivacyScanner::jsonBoolean(&values["f"]), false);
    EXPECT_EQ(PrivacyScanner::jsonBoolean(&values["one"]), std::nullopt);
    EXPECT_EQ(PrivacyScanner::jsonBoolean(&values["zero"]), std::nullopt);
    EXPECT_EQ(PrivacyScanner::jsonBoolean(&values["word"]), std::nullopt);
    EXPECT_EQ(PrivacyScanner::jsonBoolean(nullptr), std::nullopt);
}

TEST(PrivacyActionIDTest, SplitsAtTheFirstTwoBars) {
    EXPECT_EQ(PrivacyScanner::parseActionID("privacy|com.google.Chrome|sql:chromiumHistory"),
              (PrivacyScanner::Action{"com.google.Chrome", "sql:chromiumHistory"}));
    // Only the first two bars divide the text, so a later bar stays in the last part.
    EXPECT_EQ(PrivacyScanner::parseActionID("privacy|-|settings:fullDiskAccess|x"),
              (PrivacyScanner::Action{"-", "settings:fullDiskAccess|x"}));
    // Both parts may be empty as long as both bars are there. One bar is too few, and two bars do
    // not help when the first word is not "privacy".
    EXPECT_EQ(PrivacyScanner::parseActionID("privacy||"), (PrivacyScanner::Action{"", ""}));
    EXPECT_EQ(PrivacyScanner::parseActionID("privacy|only"), std::nullopt);
    EXPECT_EQ(PrivacyScanner::parseActionID("removeThreat|privacy|x"), std::nullopt);
}

}  // namespace
}  // namespace sorvanto
