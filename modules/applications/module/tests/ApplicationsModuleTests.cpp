/*
 * Checks the module's decisions on hand-built values, without a scan or a controller. Custom
 * action ids go through ApplicationsActions::handle to routes that record their calls, while
 * selections and scan results go to the functions that choose the button title and the headline.
 * The module's record is then asked what it selects and how it orders categories, and the
 * leftovers scanner which strings have the shape of a bundle identifier. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include "modules/applications/module/ApplicationsModule.h"
#include "modules/applications/module/LeftoversScanner.h"
#include "model/AppActionError.h"

namespace sorvanto {
namespace applications_module_tests {

// Uses one string as id, name and action id. Items made with the same action therefore share an id
// unless the test changes it afterwards.
CleanItem custom(const std::string& id, std::set<std::string> tags = {}) {
    CleanItem item;
    item.id = item.name = id;
    item.action = ItemActions::Custom{id};
    item.tags = std::move(tags);
    return item;
}

// Each route records what it was given and returns its own byte count.
struct RecordingRoutes {
    // Calls pile up in order for as long as the object lives, so a case that expects an exact list
    // needs a recorder of its own.
    std::vector<std::string> calls;

    // The routes hold a pointer to this recorder. It has to stay in place and outlive them.
    ApplicationsActions::Routes routes() {
        ApplicationsActions::Routes r;
        r.uninstall = [this](const CleanItem&, const PerformOptions&) {
            calls.push_back("uninstall");
            // Uninstall, reset and leftover removal return 1, 2 and 3, so the byte count alone
            // shows whose result the handler passed on.
            return std::int64_t(1);
        };
        r.reset = [this](const CleanItem&, const PerformOptions&) {
            calls.push_back("reset");
            return std::int64_t(2);
        };
        r.removeLeftovers = [this](const CleanItem&, const PerformOptions&) {
            calls.push_back("removeLeftovers");
            return std::int64_t(3);
        };
        // This route returns nothing, so the zero expected for it comes from the handler itself.
        r.reviewUpdateRecovery = [this](const std::string& id, const std::string& home) {
            calls.push_back("review[" + id + "]@" + home);
        };
        // Returns zero, the same number an unrouted action gives. The recorded call is what tells
        // the two apart.
        r.update = [this](const CleanItem&, const std::string& source, const PerformOptions&) {
            calls.push_back("update[" + source + "]");
            return std::int64_t(0);
        };
        return r;
    }
};

TEST(ApplicationsActions, RoutesByTheExactCustomActionID) {
    struct Case {
        std::string actionID;
        std::int64_t bytes;
        std::vector<std::string> calls;
    };
    // Ids that carry a value are split at the bar: "reviewUpdateRecovery|4F2A" calls the review
    // route with "4F2A". With the bar present an empty value is still routed, as in "update|", but
    // without it there is no call. Letter case counts, so "Uninstall" is not "uninstall".
    const std::vector<Case> cases = {
        {"uninstall", 1, {"uninstall"}},
        {"reset", 2, {"reset"}},
        {"removeLeftovers", 3, {"removeLeftovers"}},
        {"reviewUpdateRecovery|4F2A", 0, {"review[4F2A]@/Users/me"}},
        {"reviewUpdateRecovery|", 0, {"review[]@/Users/me"}},
        {"update|appcast:https://example.com/a.zip", 0, {"update[appcast:https://example.com/a.zip]"}},
        {"update|", 0, {"update[]"}},
        // Nothing routes these: no call, no failure.
        {"Uninstall", 0, {}},
        {"update", 0, {}},
        {"reviewUpdateRecovery", 0, {}},
        {"removeleftovers", 0, {}},
    };
    PerformOptions options;
    // The review route receives this home beside the id, which is why the expected records end in
    // "@/Users/me".
    options.home = "/Users/me";
    for (const auto& c : cases) {
        RecordingRoutes recording;
        EXPECT_EQ(ApplicationsActions::handle(custom(c.actionID), options, recording.routes()), c.bytes) << c.actionID;
        EXPECT_EQ(recording.calls, c.calls) << c.actionID;
    }
    RecordingRoutes recording;
    CleanItem plain;
    // An item whose action is not a custom one is none of the handler's business: it returns zero
    // and calls no route.
    plain.action = ItemActions::Remove{};
    EXPECT_EQ(ApplicationsActions::handle(plain, options, recording.routes()), 0);
    EXPECT_TRUE(recording.calls.empty());

    // The routed action's error passes through unchanged.
    auto failing = recording.routes();
    // Replaces one route in a copy whose others still record. The handler has to let the exception
    // out, so that its caller can tell a failure from a run that freed nothing.
    failing.uninstall = [](const CleanItem&, const PerformOptions&) -> std::int64_t {
        throw std::runtime_error("the application changed");
    };
    EXPECT_THROW(ApplicationsActions::handle(custom("uninstall"), options, failing), std::runtime_error);
}

TEST(ApplicationsModule, RunButtonTitleFollowsTheKindsOfTheSelection) {
    InstalledApp app;
    app.path = "/Applications/Tool.app";
    // Whole means that the item's paths contain the path of its application. The title depends on
    // this and not on the tag alone.
    CleanItem whole = custom("uninstall", {"uninstall"});
    whole.application = app;
    whole.paths = {app.path, "/Users/me/Library/Caches/com.example.tool"};
    // Keeps the application, the action and the tags but drops the bundle from the paths. This
    // item removes support files and leaves the application, so its title has to differ.
    CleanItem partial = whole;
    partial.id = "partial";
    partial.paths = {"/Users/me/Library/Caches/com.example.tool"};
    // Without an application there is no bundle path to look for, and the item counts as a full
    // uninstall.
    CleanItem loose = custom("uninstall", {"uninstall"});
    const CleanItem recovery = custom("reviewUpdateRecovery|1");
    const CleanItem update = custom("update|cask:https://example.com/a.zip", {"update"});
    // Carries the update tag as well, to show that a reset is not titled "Update" because of it.
    const CleanItem reset = custom("reset", {"reset", "update"});
    const CleanItem leftovers = custom("removeLeftovers");

    struct Case {
        std::vector<CleanItem> selected;
        std::string title;
    };
    // A title is specific when the whole selection is of one kind. Whole and partial share an
    // action and still give "Run" together, since "Uninstall" would be wrong for one and "Remove
    // Files" for the other. An empty selection has the same title as update recoveries.
    const std::vector<Case> cases = {
        {{}, "Review in File Manager"},
        {{recovery, recovery}, "Review in File Manager"},
        {{recovery, update}, "Run"},
        {{whole, partial}, "Run"},
        {{whole, whole}, "Uninstall"},
        {{loose}, "Uninstall"},
        {{partial, partial}, "Remove Files"},
        {{reset}, "Reset App"},
        {{update}, "Update"},
        {{leftovers}, "Remove"},
        {{leftovers, update}, "Run"},
    };
    // The index is printed on failure because the cases have no names of their own.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ApplicationsModule::actionTitle(cases[i].selected), cases[i].title) << i;
    }
}

TEST(ApplicationsModule, HeadlineCountsAppsThenUpdatesThenLeftoverBytes) {
    // The first item gets the full size and the others zero, so a category's total is the size
    // passed in, whatever its number of items.
    const auto category = [](const std::string& id, int items, std::int64_t size) {
        CleanCategory c;
        c.id = id;
        CleanGroup g;
        for (int i = 0; i < items; ++i) {
            CleanItem item;
            item.id = id + std::to_string(i);
            item.size = i == 0 ? size : 0;
            g.items.push_back(item);
        }
        c.groups.push_back(g);
        return c;
    };
    ScanResult full;
    // The categories stand in an order that does not match their rank: the updater is first and
    // the uninstaller last. The headline still speaks of the applications, so it goes by id and
    // not by position.
    full.categories = {category("updater", 3, 0), category("leftovers", 1, 2'000'000'000),
                       category("uninstaller", 5, 0)};
    EXPECT_EQ(ApplicationsModule::headline(full), "We\u2019ve found 5 apps on your computer.");
    ScanResult updates;
    // Without applications the three updates win, even though the leftovers hold 2'000'000'000
    // bytes.
    updates.categories = {category("updater", 3, 0), category("leftovers", 1, 2'000'000'000)};
    EXPECT_EQ(ApplicationsModule::headline(updates), "3 app updates are available.");
    // One of a kind is said in the singular.
    ScanResult oneApp;
    oneApp.categories = {category("uninstaller", 1, 0)};
    EXPECT_EQ(ApplicationsModule::headline(oneApp), "We\u2019ve found 1 app on your computer.");
    ScanResult oneUpdate;
    oneUpdate.categories = {category("updater", 1, 0)};
    EXPECT_EQ(ApplicationsModule::headline(oneUpdate), "1 app update is available.");
    ScanResult leftovers;
    // Sizes are told in decimal units: 2'000'000'000 bytes read as 2 GB.
    leftovers.categories = {category("leftovers", 1, 2'000'000'000)};
    EXPECT_EQ(ApplicationsModule::headline(leftovers), "2 GB of app leftovers found.");
    ScanResult empty;
    // There is one leftover item here, but it holds no bytes. The headline goes by bytes, so it
    // falls back to the general sentence, as it does for a result without categories.
    empty.categories = {category("leftovers", 1, 0)};
    EXPECT_EQ(ApplicationsModule::headline(empty), "Take control of your applications.");
    EXPECT_EQ(ApplicationsModule::headline(ScanResult{}), "Take control of your applications.");
}

TEST(ApplicationsModule, RecordSelectsNothingAndOrdersTheManagerUninstallerFirst) {
    ApplicationsModule::Runtime runtime;
    runtime.scanners = [] { return ModuleDefinition::Scanners{}; };
    const ModuleDefinition d = ApplicationsModule::definition(runtime);
    EXPECT_EQ(d.module, ModuleKind::applications);
    EXPECT_EQ(d.scanningTitle, "Scanning application files...");
    EXPECT_EQ(d.activity, "uninstall");
    EXPECT_EQ(d.storage, StorageKind::applications);
    EXPECT_TRUE(d.wantsFullDiskAccess);
    // The function is called further down, so the test stops here if the record has none.
    ASSERT_TRUE(d.initialSelection);
    ScanResult result;
    CleanCategory c;
    c.id = "uninstaller";
    CleanItem selected;
    selected.id = "x";
    // The item asks to be selected. The record's own rule has to overrule that flag, or the user
    // would start with an application already marked for removal.
    selected.selectedByDefault = true;
    c.groups.push_back(CleanGroup{"g", "G", std::nullopt, ItemIcons::Symbol{}, {selected}});
    result.categories = {c};
    EXPECT_TRUE(d.initialSelection(result).empty());
    // The ids go in as other, updater, leftovers, uninstaller. The uninstaller has to rise from
    // last to first, and the id the record does not know has to end up behind the known ones.
    std::vector<CleanCategory> categories(4);
    categories[0].id = "other";
    categories[1].id = "updater";
    categories[2].id = "leftovers";
    categories[3].id = "uninstaller";
    std::vector<std::string> order;
    for (const auto& category : d.managerOrdered(categories)) order.push_back(category.id);
    EXPECT_EQ(order, (std::vector<std::string>{"uninstaller", "updater", "leftovers", "other"}));
}

TEST(LeftoversScanner, BundleIdentifierShape) {
    // The cases ask for at least three non-empty parts between dots. The first takes lower-case
    // letters alone, while later ones may also hold capitals, digits, underscores and hyphens.
    // Spaces and bytes outside ASCII are refused. The last string is split in two because the "f"
    // after \xAB would otherwise be read as part of the escape.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc.def.ghi", true},
        {"abc.Def.Ghi", true},
        {"abc.d_e.f-1", true},
        {"a.b.c", true},
        {"abc.def", false},
        {"Abc.def.ghi", false},
        {"ab2.def.ghi", false},
        {"ab-c.def.ghi", false},
        {"abc..ghi", false},
        {"abc.def.ghi.", false},
        {"abc.de f.ghi", false},
        {"abc.d\xC3\xAB"
         "f.ghi",
         false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LeftoversScanner::looksLikeBundleID(text), expected) << text;
}

}  // namespace applications_module_tests
}  // namespace sorvanto
