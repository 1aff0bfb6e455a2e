// The package service's client against a stand-in service on a private bus: what it asks
// (filters, flags, hints), how it reads the service's signals, and that a missing, silent or
// vanished service is "unavailable" within the limits, never a success.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "platform/PackageKit.h"
#include "tests/support/PackageKitStandIn.h"

using nlohmann::json;
using sorvanto::platform::PackageKit;
using sorvanto::testsupport::PackageKitStandIn;
using namespace std::chrono_literals;

namespace package_kit_tests {

// Bit fields of the service: the "installed" and "none" filters, the "only trusted" flag.
constexpr std::uint64_t kInstalledFilter = 1u << 2;
// This has the same value as kOnlyTrusted, 2, but the two never meet: one is sent as a filter, the
// other as transaction flags.
constexpr std::uint64_t kNoFilter = 1u << 1;
constexpr std::uint64_t kOnlyTrusted = 1u << 1;

// The state each test starts from. An id is name;version;architecture;origin. libeditor is
// required by editor, so it can't be removed alone, while viewer can. Updates count as signed
// unless an entry says otherwise. Each call returns a new value, so a test can alter its copy and
// still compare with the untouched state.
json desktop() {
    return {
        {"installed",
         {
             {{"id", "editor;1.0-1;amd64;installed:debian"}, {"summary", "A text editor"}},
             {{"id", "libeditor;1.0-1;amd64;installed:debian"}, {"summary", "Its library"}, {"requiredBy", {"editor"}}},
             {{"id", "viewer;2.3-1;amd64;installed:debian"}, {"summary", "A picture viewer"}},
         }},
        {"updates",
         {
             {{"id", "editor;1.1-1;amd64;debian-security"}, {"info", "security"}, {"summary", "A text editor"}},
             {{"id", "viewer;2.4-1;amd64;debian"}, {"info", "bugfix"}, {"summary", "A picture viewer"}},
             {{"id", "shell;5.2-2;amd64;debian"}, {"info", "normal"}, {"severity", "important"}},
         }},
    };
}

// Keeps the order of the list, so comparisons with the result also check the order of the
// packages.
std::vector<std::string> idsOf(const json& packages) {
    std::vector<std::string> ids;
    for (const auto& p : packages) ids.push_back(p["id"]);
    return ids;
}

TEST(PackageKitPackage, IdParts) {
    struct Case {
        const char* id;
        const char* name;
        const char* version;
    };
    // The name ends at the first semicolon and the version at the second. Empty trailing fields do
    // no harm, and an id without a semicolon is all name, with an empty version.
    const Case cases[] = {
        {"editor;1.0-1;amd64;installed:debian", "editor", "1.0-1"},
        {"gnome-keyring;2.18.0;;", "gnome-keyring", "2.18.0"},
        {"odd", "odd", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const PackageKit::Package p{c.id, "installed", ""};
        EXPECT_EQ(p.name(), c.name) << c.id;
        EXPECT_EQ(p.version(), c.version) << c.id;
    }
}

class PackageKitClient : public testing::Test {
protected:
    // Must be declared before client: members are built in this order, and client needs the
    // address of a running service. They are destroyed in reverse, so the client goes first.
    PackageKitStandIn service{desktop()};
    PackageKit client = PackageKit::onBus(service.address());

    json calls() { return service.state()["calls"]; }
};

TEST_F(PackageKitClient, ResolvesOnlyInstalledPackagesByTheirExactName) {
    EXPECT_TRUE(client.available());
    // "edit" is only the beginning of "editor" and must not match it. It also makes the service
    // refuse the joint question.
    const auto found = client.resolveInstalled({"editor", "edit", "viewer"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (PackageKit::Package{"editor;1.0-1;amd64;installed:debian", "installed", "A text editor"}));
    EXPECT_EQ(found[1].name(), "viewer");
    EXPECT_EQ(found[1].version(), "2.3-1");

    // One question for all names; as the service fails it for the unknown name, one for each.
    const auto asked = calls();
    // One question for the three names together, then three single ones: 1 + 3 = 4. The last,
    // asked[3], is therefore the one for viewer.
    ASSERT_EQ(asked.size(), 4u) << asked.dump();
    for (const auto& call : asked) {
        EXPECT_EQ(call["method"], "Resolve");
        EXPECT_EQ(call["filter"], kInstalledFilter);
        EXPECT_EQ(call["hints"], json({"interactive=false"}));
    }
    EXPECT_EQ(asked[0]["packages"], json({"editor", "edit", "viewer"}));
    EXPECT_EQ(asked[3]["packages"], json({"viewer"}));

    // A single unknown name costs one question, not a second try, and gives an empty list instead
    // of an error. With the four before that makes five.
    EXPECT_TRUE(client.resolveInstalled({"nothing-by-that-name"}).empty());
    EXPECT_TRUE(client.resolveInstalled({}).empty());
    EXPECT_EQ(calls().size(), 5u) << "no question for no names";
}

TEST_F(PackageKitClient, ListsUpdatesThenAppliesThemTrustedOnly) {
    const auto updates = client.updates();
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0], (PackageKit::Package{"editor;1.1-1;amd64;debian-security", "security", "A text editor"}));
    EXPECT_EQ(updates[1].info, "bugfix");
    EXPECT_EQ(updates[1].severity, "");
    // The kind and the severity share one number on the wire.
    EXPECT_EQ(updates[2].info, "normal");
    EXPECT_EQ(updates[2].severity, "important");

    // Takes the id from the update list, with the new version 1.1-1, not the id of the installed
    // 1.0-1.
    client.updatePackages({updates[0].id});
    const auto state = service.state();
    // The old editor entry is gone and the updated one stands at the end, under the id it had as
    // an update. libeditor and viewer keep their versions, since only the given ids are updated.
    EXPECT_EQ(idsOf(state["installed"]),
              (std::vector<std::string>{"libeditor;1.0-1;amd64;installed:debian", "viewer;2.3-1;amd64;installed:debian",
                                        "editor;1.1-1;amd64;debian-security"}));
    EXPECT_EQ(idsOf(state["updates"]),
              (std::vector<std::string>{"viewer;2.4-1;amd64;debian", "shell;5.2-2;amd64;debian"}));

    const auto asked = state["calls"];
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["method"], "GetUpdates");
    EXPECT_EQ(asked[0]["filter"], kNoFilter);
    EXPECT_EQ(asked[0]["hints"], json({"interactive=false"}));
    // A change may bring up the desktop's password prompt, and takes only signed packages.
    EXPECT_EQ(asked[1]["method"], "UpdatePackages");
    EXPECT_EQ(asked[1]["flags"], kOnlyTrusted);
    EXPECT_EQ(asked[1]["packages"], json({"editor;1.1-1;amd64;debian-security"}));
    EXPECT_EQ(asked[1]["hints"], json({"interactive=true"}));
}

TEST_F(PackageKitClient, RemovesWithoutDependantsOrAutoRemoval) {
    // No other package requires viewer, so this removal can succeed with dependants disallowed.
    client.removePackages({"viewer;2.3-1;amd64;installed:debian"});
    auto state = service.state();
    EXPECT_EQ(idsOf(state["installed"]), (std::vector<std::string>{"editor;1.0-1;amd64;installed:debian",
                                                                   "libeditor;1.0-1;amd64;installed:debian"}));
    ASSERT_EQ(state["calls"].size(), 1u);
    const auto call = state["calls"][0];
    EXPECT_EQ(call["method"], "RemovePackages");
    EXPECT_EQ(call["flags"], kOnlyTrusted);
    // Both switches must be off: with allowDeps the service could also remove packages that need
    // this one, and with autoremove those no longer needed.
    EXPECT_EQ(call["allowDeps"], false);
    EXPECT_EQ(call["autoremove"], false);
    EXPECT_EQ(call["hints"], json({"interactive=true"}));

    // An empty list must return before the service is asked, so the number of calls stays at 1.
    client.removePackages({});
    EXPECT_EQ(calls().size(), 1u) << "no transaction for nothing";
}

TEST_F(PackageKitClient, TheServicesRefusalsAreFailuresWithItsCode) {
    struct Case {
        const char* what;
        json refuse;
        json updates;
        std::function<void()> act;
        const char* code;
    };
    auto unsigned_ = desktop()["updates"];
    // Entry 1 is the viewer update, 2.4-1, the same id that the "unsigned update" case asks for.
    unsigned_[1]["signed"] = false;
    // The refusals come about in two ways. Some follow from the state: libeditor is needed by
    // editor, 0.9-1 is not the installed version, 2.2-1 is not the offered one. The others are
    // ordered through "refuse", which maps a method to the code it fails with.
    const Case cases[] = {
        {"a package others need", json::object(), desktop()["updates"],
         [&] { client.removePackages({"libeditor;1.0-1;amd64;installed:debian"}); }, "dep-resolution-failed"},
        {"a package not installed", json::object(), desktop()["updates"],
         [&] { client.removePackages({"editor;0.9-1;amd64;installed:debian"}); }, "package-not-installed"},
        {"the user refused", json{{"RemovePackages", "not-authorized"}}, desktop()["updates"],
         [&] { client.removePackages({"viewer;2.3-1;amd64;installed:debian"}); }, "not-authorized"},
        {"an unsigned update", json::object(), unsigned_, [&] { client.updatePackages({"viewer;2.4-1;amd64;debian"}); },
         "missing-gpg-signature"},
        {"an update no longer offered", json::object(), desktop()["updates"],
         [&] { client.updatePackages({"viewer;2.2-1;amd64;debian"}); }, "update-not-found"},
        {"offline", json{{"GetUpdates", "no-network"}}, desktop()["updates"], [&] { client.updates(); }, "no-network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = desktop();
        state["refuse"] = c.refuse;
        state["updates"] = c.updates;
        // Replaces the whole state before each case, so a refusal or an unsigned update doesn't
        // carry over to the next.
        service.setState(state);
        try {
            c.act();
            // Reached only if the operation returned without throwing, which would present a
            // refusal as a success.
            ADD_FAILURE() << "succeeded";
        } catch (const PackageKit::Failed& failed) {
            EXPECT_EQ(failed.code, c.code) << failed.what();
        }
        EXPECT_EQ(idsOf(service.state()["installed"]), idsOf(desktop()["installed"])) << "nothing changed";
    }
}

// The reason an operation could not be had: what the user is told.
std::optional<PackageKit::Reason> reasonOf(const std::function<void()>& act) {
    // Gives no value when the operation succeeds, so a comparison with an expected reason fails
    // then. Only Unavailable is turned into a result.
    try {
        act();
    } catch (const PackageKit::Unavailable& unavailable) {
        return unavailable.reason;
    }
    return std::nullopt;
}

// Each way of being unavailable carries the reason that is true: a service that is silent or
// leaves the bus failed, a bus that nobody serves the name on has no service installed, and no
// bus at all is no system bus.
TEST_F(PackageKitClient, AMissingSilentOrVanishingServiceIsUnavailableForItsOwnReason) {
    using Reason = PackageKit::Reason;
    // Short waits, so that a method that never answers doesn't hold up the test for the default
    // limits.
    const PackageKit::Limits quick{5s, 300ms, 300ms};
    client = PackageKit::onBus(service.address(), quick);

    auto state = desktop();
    // One method that reads and one that changes: both kinds of transaction must give up on a
    // silent service.
    state["silent"] = {"UpdatePackages", "GetUpdates"};
    service.setState(state);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reasonOf([&] { client.updates(); }), Reason::serviceError);
    EXPECT_EQ(reasonOf([&] { client.updatePackages({"viewer;2.4-1;amd64;debian"}); }), Reason::serviceError);
    // Covers both silent calls together. Had the 5 s limit ended either of them, this would fail,
    // so the 300 ms ones must do it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "waits are bounded";

    // Starts again from the plain state, which drops the "silent" entry set above.
    state = desktop();
    state["crash"] = {"RemovePackages"};
    service.setState(state);
    client = PackageKit::onBus(service.address());  // the service's exit ends the wait, not a limit
    EXPECT_EQ(reasonOf([&] { client.removePackages({"viewer;2.3-1;amd64;installed:debian"}); }), Reason::serviceError);
    EXPECT_FALSE(client.available());

    // The bus answers, nobody serves the name.
    service.stop();
    EXPECT_FALSE(client.available());
    // A name is needed here: an empty list returns without asking, and so would report no reason.
    EXPECT_EQ(reasonOf([&] { client.resolveInstalled({"editor"}); }), Reason::notInstalled);
    EXPECT_EQ(reasonOf([&] { client.updates(); }), Reason::notInstalled);

    // No bus at all.
    const auto nowhere = PackageKit::onBus("unix:path=/nonexistent/bus");
    EXPECT_FALSE(nowhere.available());
    EXPECT_EQ(reasonOf([&] { nowhere.updates(); }), Reason::noSystemBus);
    EXPECT_EQ(reasonOf([&] { nowhere.removePackages({"viewer;2.3-1;amd64;installed:debian"}); }), Reason::noSystemBus);

    // Each reason has its own words for the user.
    const std::set<std::string> words{PackageKit::describe(Reason::noSystemBus),
                                      PackageKit::describe(Reason::notInstalled),
                                      PackageKit::describe(Reason::serviceError)};
    // A set drops equal strings, so three entries mean that no two reasons share their text.
    EXPECT_EQ(words.size(), 3u);
}

}  // namespace package_kit_tests
