// The controller's selection model: items, application resources, resets, alternate actions,
// cloud confirmations, checkbox states and the snapshot cached by revision.

#include <QSignalSpy>

#include "orchestration/tests/ControllerHarness.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace {

// The data class by the folder that holds the resource, as the inventory classes it.
std::optional<AppResetDataKind> kindByFolder(const AppResource& resource) {
    // Only the folder directly above the resource counts: "/L/Caches/c" gives parent "/L/Caches"
    // and folder "Caches", while "/Applications/A.app" gives "Applications" and so has no class.
    // In a path without a slash both searches yield npos, and the whole path is compared as the
    // folder name.
    const auto slash = resource.path.rfind('/');
    const auto parent = resource.path.substr(0, slash);
    const auto folder = parent.substr(parent.rfind('/') + 1);
    if (folder == "Caches") return AppResetDataKind::caches;
    if (folder == "Preferences") return AppResetDataKind::preferences;
    if (folder == "Application Support") return AppResetDataKind::supportData;
    if (folder == "Containers") return AppResetDataKind::personalData;
    return std::nullopt;
}

class SelectionModelTest : public ControllerTest {
protected:
    // The base fixture is set up first, then the hooks are replaced, and only afterwards does a
    // test build its controller through scanned().
    void SetUp() override {
        ControllerTest::SetUp();
        services.resetDataKind = kindByFolder;
        // The table is read when the hook is called, not when it is installed. Each call is
        // counted, which is how the snapshot test tells a fresh computation from a cached answer.
        services.defaultResourceIDs = [this](const CleanItem& item) {
            ++defaultChoices;
            auto found = chosenByDefault.find(item.id);
            return found == chosenByDefault.end() ? std::set<std::string>{} : found->second;
        };
        // A reset removes the resources whose data class its options do not keep.
        services.resetItem = [](const CleanItem& item, const AppResetOptions& options, const std::string&,
                                const IgnoreList&) {
            // Starting from a copy keeps the id and the full resource list, so the controller can
            // still match the reset to its item. Paths and size are emptied and rebuilt below from
            // the removed resources alone.
            CleanItem reset = item;
            reset.action = ItemActions::Custom{"reset"};
            reset.tags.erase("uninstall");
            reset.tags.insert("reset");
            reset.resetPolicyOptions = options;
            reset.selectedByDefault = false;
            reset.paths.clear();
            reset.size = 0;
            for (const auto& r : item.resources) {
                auto kind = kindByFolder(r);
                // Resources without a data class, such as the application bundle itself, are never
                // part of a reset.
                if (!kind) continue;
                // Caches go under any options. Support data needs two options off, its own and the
                // one for personal data, so keeping personal data also keeps support data.
                const bool removed = *kind == AppResetDataKind::caches ||
                                     (*kind == AppResetDataKind::preferences && !options.preservePreferences) ||
                                     (*kind == AppResetDataKind::supportData && !options.preserveSupportData &&
                                      !options.preservePersonalData) ||
                                     (*kind == AppResetDataKind::personalData && !options.preservePersonalData);
                if (removed) {
                    reset.paths.push_back(r.path);
                    reset.size += r.size;
                }
            }
            return reset;
        };
    }

    // Scans `items` into one category and group; returns the items as the result holds them.
    ModuleController& scanned(std::vector<CleanItem> items) {
        return makeWithResult(ModuleKind::applications,
                              {makeCategory("uninstaller", {makeGroup("apps", std::move(items))})});
    }

    // Returns a copy of the first item with this id. A missing id records a failure without
    // stopping the test, which then goes on with a default item.
    CleanItem inResult(const ModuleController& c, const std::string& id) {
        for (const auto& item : c.result()->allItems()) {
            if (item.id == id) return item;
        }
        ADD_FAILURE() << "no item " << id;
        return {};
    }

    // Resource paths chosen by default, keyed by item id. An application without an entry gets an
    // empty default choice.
    std::map<std::string, std::set<std::string>> chosenByDefault;
    // Number of calls to the default-choice hook. Tests compare two readings of it instead of
    // relying on an absolute count.
    int defaultChoices = 0;
};

// The third argument of makeItem sets whether the item starts selected. It is left out for "a" and
// "c" and false for "b", so the scan alone yields the states checked first.
TEST_F(SelectionModelTest, GroupStatesFollowTheirItems) {
    auto& c = scanned({makeItem("a", 1), makeItem("b", 2, false), makeItem("c", 3)});
    const auto a = inResult(c, "a"), b = inResult(c, "b"), cc = inResult(c, "c");
    // An empty list is off. Treating it as "all of none are selected" would show an empty group as
    // checked.
    EXPECT_EQ(c.selectionState({}), SelectionState::off);
    EXPECT_EQ(c.selectionState({a, b}), SelectionState::mixed);
    EXPECT_EQ(c.selectionState({a, cc}), SelectionState::on);
    EXPECT_EQ(c.selectionState({b}), SelectionState::off);
    // Only the selected items count: 1 + 3 = 4, without the 2 of "b".
    EXPECT_EQ(c.selectedSize(c.result()->categories[0].groups[0]), 4);
    c.setSelected({"a", "c"}, false);
    EXPECT_EQ(c.selectedSize(c.result()->categories[0].groups[0]), 0);
}

// One resource has two owners and the other carries a note that it is kept. The default choice
// names both, yet neither may be chosen, so the application has nothing to give to a run.
TEST_F(SelectionModelTest, AnApplicationWhoseResourcesAreAllSharedOrProtectedContributesNothing) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/shared", 5, {"one", "two"}),
                     makeResource("/L/kept", 7, {"one"}, "In use \u2014 kept")};
    chosenByDefault["app"] = {"/L/shared", "/L/kept"};
    auto& c = scanned({app});
    const auto item = inResult(c, "app");
    // The id is in the plain selection set all the same. Checkbox state, chosen resources and
    // snapshot must therefore be derived from the choosable resources and not from membership in
    // that set.
    ASSERT_TRUE(c.selection().count("app"));
    EXPECT_EQ(c.itemSelectionState(item), SelectionState::off);
    EXPECT_TRUE(c.selectedResourceIDs(item).empty());
    EXPECT_TRUE(c.selectionSnapshot().items.empty());
    EXPECT_EQ(c.selectionSnapshot().total, 0);
}

TEST_F(SelectionModelTest, SelectingAnApplicationChoosesItsDefaultResourcesAndReselectingForgetsExplicitChoices) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/a", 1), makeResource("/L/b", 2), makeResource("/L/c", 4)};
    chosenByDefault["app"] = {"/L/a", "/L/c"};
    auto& c = scanned({app});
    const auto item = inResult(c, "app");
    EXPECT_EQ(c.selectedResourceIDs(item), (std::set<std::string>{"/L/a", "/L/c"}));
    // Two of three resources are chosen, hence mixed. The application's own size is 0, so the
    // total of 5 below comes from the chosen resources, 1 + 4.
    EXPECT_EQ(c.itemSelectionState(item), SelectionState::mixed);
    ASSERT_EQ(c.selectionSnapshot().items.size(), 1u);
    EXPECT_EQ(c.selectionSnapshot().items[0].paths, (std::vector<std::string>{"/L/a", "/L/c"}));
    EXPECT_EQ(c.selectionSnapshot().total, 5);

    // An explicit choice builds on the default one: adding "/L/b" to "/L/a" and "/L/c" completes
    // the three.
    c.setResources({"/L/b"}, item, true);
    EXPECT_EQ(c.itemSelectionState(item), SelectionState::on);
    // Selecting the item again, though it is already selected, discards the explicit choice, and
    // the default of two resources applies once more.
    c.setSelected({"app"}, true);
    EXPECT_EQ(c.selectedResourceIDs(item), (std::set<std::string>{"/L/a", "/L/c"}));
}

TEST_F(SelectionModelTest, ChoosingAFolderChoosesItsContentsAndDroppingOneInsideKeepsTheOthers) {
    auto app = makeItem("app", 0);
    // "/L/Folderish" begins with the same characters as "/L/Folder" but lies outside it. It must
    // stay unchosen below, which a plain prefix comparison without the separator would get wrong.
    app.resources = {makeResource("/L/Folder", 10), makeResource("/L/Folder/a", 1), makeResource("/L/Folder/b", 2),
                     makeResource("/L/Folderish", 4), makeResource("/L/other", 8)};
    chosenByDefault["app"] = {"/L/other"};
    auto& c = scanned({app});
    const auto item = inResult(c, "app");

    c.setResources({"/L/Folder"}, item, true);
    EXPECT_EQ(c.selectedResourceIDs(item),
              (std::set<std::string>{"/L/Folder", "/L/Folder/a", "/L/Folder/b", "/L/other"}));
    // The top-most chosen paths go to the run: the folder stands for its contents.
    EXPECT_EQ(c.selectionSnapshot().items.at(0).paths, (std::vector<std::string>{"/L/Folder", "/L/other"}));
    // Sizes are added for the top-most paths only: 10 for the folder and 8 for the other resource.
    // Counting the contents as well would give 21.
    EXPECT_EQ(c.selectionSnapshot().total, 18);

    // Dropping one child must drop the folder too, since a run that removes the folder would take
    // the child with it. The sibling "/L/Folder/b" and the unrelated resource stay chosen.
    c.setResources({"/L/Folder/a"}, item, false);
    EXPECT_EQ(c.selectedResourceIDs(item), (std::set<std::string>{"/L/Folder/b", "/L/other"}));
    // The first three resources are the folder and its two children. Only "/L/Folder/b" is still
    // chosen among them, so their common state is mixed.
    const std::vector<AppResource> folderAndContents(app.resources.begin(), app.resources.begin() + 3);
    EXPECT_EQ(c.resourceState(folderAndContents, item), SelectionState::mixed);
    EXPECT_EQ(c.resourceState({app.resources[1]}, item), SelectionState::off);
    EXPECT_EQ(c.resourceState({app.resources[4]}, item), SelectionState::on);
    EXPECT_EQ(c.resourceState({}, item), SelectionState::off);
}

TEST_F(SelectionModelTest, DroppingTheLastResourceDeselectsAndChoosingOneSelects) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/a", 1), makeResource("/L/b", 2)};
    chosenByDefault["app"] = {"/L/a"};
    auto& c = scanned({app});
    const auto item = inResult(c, "app");

    // The second path belongs to no resource of the application and leaves no trace in the stored
    // choice.
    c.setResources({"/L/a", "/Not/a/resource"}, item, false);
    EXPECT_FALSE(c.selection().count("app"));
    // The entry must remain as an empty set. Without an entry the default choice would apply again
    // and bring back "/L/a", the resource just dropped.
    EXPECT_EQ(c.resourceSelection().at("app"), std::set<std::string>{});
    EXPECT_EQ(c.itemSelectionState(item), SelectionState::off);

    // The choice continues from the explicit empty set, so "/L/b" stands alone and the default
    // "/L/a" does not return. Choosing a resource also puts the item back into the selection.
    c.setResources({"/L/b"}, item, true);
    EXPECT_TRUE(c.selection().count("app"));
    EXPECT_EQ(c.selectedResourceIDs(item), std::set<std::string>{"/L/b"});
}

TEST_F(SelectionModelTest, SwitchingToAResetChoosesWhatTheResetRemovesUnderItsOptions) {
    auto app = makeItem("app", 0, true, {"uninstall"});
    app.resources = {makeResource("/L/Caches/c", 1), makeResource("/L/Preferences/p", 2),
                     makeResource("/L/Application Support/s", 4), makeResource("/L/Containers/k", 8),
                     makeResource("/Applications/A.app", 100)};
    // The application has no entry in chosenByDefault, so whatever is chosen after the switch
    // comes from the reset and not from the default choice.
    auto& c = scanned({app});
    const auto item = inResult(c, "app");

    c.setReset(true, item);
    // A new reset starts with all three options on, the most cautious setting. Only caches are
    // removed under it, which is why a single path is chosen next.
    EXPECT_EQ(c.resetOptions().at("app"), (AppResetOptions{true, true, true}));
    EXPECT_TRUE(c.selection().count("app"));
    EXPECT_EQ(c.selectedResourceIDs(item), std::set<std::string>{"/L/Caches/c"});
    // The review is asked with the plain item and answers with the reset version, so callers can
    // keep using the item from the result.
    const auto reviewed = c.reviewItem(item);
    EXPECT_EQ(reviewed.action, ItemAction(ItemActions::Custom{"reset"}));
    EXPECT_TRUE(reviewed.tags.count("reset"));
    EXPECT_EQ(c.selectionSnapshot().items.at(0).paths, std::vector<std::string>{"/L/Caches/c"});

    // Personal data kept: support and personal data cannot be chosen.
    c.setResetOptions(AppResetOptions{true, false, false}, item);
    std::map<std::string, bool> choosable;
    // Turning the other two options off makes preferences choosable. Support data stays barred
    // although its own option is off, because personal data is still kept.
    for (const auto& r : app.resources) choosable[r.path] = c.canSelectResource(r, item);
    EXPECT_EQ(choosable, (std::map<std::string, bool>{{"/L/Caches/c", true},
                                                      {"/L/Preferences/p", true},
                                                      {"/L/Application Support/s", false},
                                                      {"/L/Containers/k", false},
                                                      {"/Applications/A.app", false}}));
    // Only support data kept: personal data can be chosen again.
    c.setResetOptions(AppResetOptions{false, true, true}, item);
    EXPECT_TRUE(c.canSelectResource(app.resources[3], item));
    EXPECT_FALSE(c.canSelectResource(app.resources[2], item));
    EXPECT_FALSE(c.canSelectResource(app.resources[1], item));
    // Changing the options chooses anew what the reset now removes: "/L/Containers/k" is included
    // without a setResources call, and preferences drop out because their option is on again.
    EXPECT_EQ(c.selectedResourceIDs(item), (std::set<std::string>{"/L/Caches/c", "/L/Containers/k"}));

    // Back to the plain item, unselected.
    c.setReset(false, item);
    // Switching back erases both the options and the stored reset item, so nothing of the reset
    // can leak into a later review. The item ends unselected even though the scan had selected it.
    EXPECT_FALSE(c.resetOptions().count("app"));
    EXPECT_FALSE(c.resetItems().count("app"));
    EXPECT_FALSE(c.selection().count("app"));
    EXPECT_EQ(c.reviewItem(item).action, item.action);
}

TEST_F(SelectionModelTest, AResetThatWouldRemoveNothingLeavesTheItemUnselected) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/Preferences/p", 2)};
    auto& c = scanned({app});
    const auto item = inResult(c, "app");
    // The only resource is a preference file and the initial options keep preferences. The reset
    // is therefore empty and takes the item out of the selection.
    c.setReset(true, item);
    EXPECT_FALSE(c.selection().count("app"));
    EXPECT_EQ(c.itemSelectionState(item), SelectionState::off);
    // With nothing kept the file is removed, so the item becomes selected again without a
    // setSelected call. Restoring the options below reverses that.
    c.setResetOptions(AppResetOptions{false, false, false}, item);
    EXPECT_TRUE(c.selection().count("app"));
    c.setResetOptions(AppResetOptions{true, true, true}, item);
    EXPECT_FALSE(c.selection().count("app"));
}

TEST_F(SelectionModelTest, TheAlternateActionAndTheCloudConfirmationReachTheRunThroughTheReview) {
    auto plain = makeItem("plain", 3, false);
    auto alternative = makeItem("alt", 5, false);
    alternative.alternateAction = AlternateItemAction{"Remove",
                                                      "Disable",
                                                      ItemActions::Custom{"disableLaunchItem|/L/agent.plist"},
                                                      "Keeps the file but stops it.",
                                                      {"disable"}};
    auto& c = scanned({plain, alternative});
    const auto plainItem = inResult(c, "plain");
    const auto altItem = inResult(c, "alt");

    // The revision is compared as well as the visible state, because a write that changes no value
    // still moves it.
    const int before = c.selectionRevision();
    c.setAlternateAction(true, plainItem);  // no alternate: nothing at all changes
    EXPECT_EQ(c.selectionRevision(), before);
    EXPECT_TRUE(c.alternateActionIDs().empty());
    EXPECT_FALSE(c.selection().count("plain"));

    // Switching to the alternate action selects the item, which the scan had left unselected.
    c.setAlternateAction(true, altItem);
    EXPECT_TRUE(c.selection().count("alt"));
    c.confirmFileProvider(true, altItem);
    const auto reviewed = c.reviewItem(altItem);
    EXPECT_EQ(reviewed.action, ItemAction(ItemActions::Custom{"disableLaunchItem|/L/agent.plist"}));
    EXPECT_TRUE(reviewed.tags.count("disable"));
    EXPECT_TRUE(reviewed.fileProviderRemovalConfirmed);
    // "plain" was never selected, so one item remains. It must equal the reviewed item as a whole:
    // the run receives exactly what the review showed, including the action, the extra tag and the
    // confirmation.
    ASSERT_EQ(c.selectionSnapshot().items.size(), 1u);
    EXPECT_EQ(c.selectionSnapshot().items[0], reviewed);

    // Switching back keeps the item selected with its own action.
    c.setAlternateAction(false, altItem);
    c.confirmFileProvider(false, altItem);
    EXPECT_TRUE(c.selection().count("alt"));
    EXPECT_EQ(c.reviewItem(altItem).action, altItem.action);
    EXPECT_FALSE(c.reviewItem(altItem).fileProviderRemovalConfirmed);
}

TEST_F(SelectionModelTest, TheSnapshotIsComputedOncePerRevisionAndAnyWriteRecomputesIt) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/a", 1)};
    chosenByDefault["app"] = {"/L/a"};
    auto& c = scanned({app, makeItem("b", 2)});
    QSignalSpy selectionSpy(&c, &ModuleController::selectionChanged);
    QSignalSpy revisionSpy(&c, &ModuleController::selectionRevisionChanged);

    // "app" has no explicit resource choice, so computing a snapshot has to call the
    // default-choice hook. A rising counter means a computation, an unchanged one a cached answer.
    const int choicesBefore = defaultChoices;
    // The snapshot is copied, so its revision and total stay comparable after later writes to the
    // controller.
    const auto first = c.selectionSnapshot();
    const int afterFirst = defaultChoices;
    EXPECT_GT(afterFirst, choicesBefore);
    const auto second = c.selectionSnapshot();
    EXPECT_EQ(defaultChoices, afterFirst);  // served from the cache
    EXPECT_EQ(second.revision, first.revision);
    EXPECT_EQ(second.total, 3);

    // Writing an equal selection notifies no selection change but moves the revision.
    c.setSelection(c.selection());
    // The two signals follow different rules: selectionChanged needs a different value, while the
    // revision moves with the write itself.
    EXPECT_EQ(selectionSpy.count(), 0);
    EXPECT_EQ(revisionSpy.count(), 1);
    const auto third = c.selectionSnapshot();
    // The cache depends on the revision and not on the content, so even an equal selection causes
    // a recomputation.
    EXPECT_GT(defaultChoices, afterFirst);
    EXPECT_EQ(third.revision, first.revision + 1);
    EXPECT_EQ(third.total, 3);

    // setSelected is one bulk write: it moves the revision once for the selection and once for
    // the resource choices of all its ids, however many there are.
    c.setSelected({"app", "b"}, false);
    EXPECT_EQ(c.selectionRevision(), third.revision + 2);
    EXPECT_EQ(selectionSpy.count(), 1);
    EXPECT_EQ(c.selectionSnapshot().total, 0);
}

TEST_F(SelectionModelTest, SizesOfItemsSharingAnIDAreAdded) {
    // The two items are separate entries with one id between them, so selecting that id selects
    // both.
    auto& c = makeWithResult(ModuleKind::clutter, {makeCategory("one", {makeGroup("g", {makeItem("same", 3)})}),
                                                   makeCategory("two", {makeGroup("h", {makeItem("same", 4)})})});
    c.setSelected({"same"}, true);
    const auto& snapshot = c.selectionSnapshot();
    EXPECT_EQ(snapshot.items.size(), 2u);
    // Sizes are stored by id and add up to 3 + 4 = 7. The first group holds only the item of size
    // 3, yet its selected size below is also 7, because it is looked up by id.
    EXPECT_EQ(snapshot.sizes.at("same"), 7);
    EXPECT_EQ(snapshot.total, 7);
    EXPECT_EQ(c.selectedSize(c.result()->categories[0].groups[0]), 7);
}

TEST_F(SelectionModelTest, IDsOutsideTheResultAreKeptButInert) {
    auto& c = scanned({makeItem("a", 1)});
    c.setSelected({"ghost"}, true);
    // The unknown id stays in the selection set, but the snapshot is built from the result's items
    // and therefore holds "a" alone.
    EXPECT_TRUE(c.selection().count("ghost"));
    EXPECT_EQ(c.selectionSnapshot().items.size(), 1u);
}

}  // namespace

namespace {

// Deriving from ControllerTest directly leaves out the hooks that SelectionModelTest installs, so
// the harness's own services answer here.
class WithoutInventoryTest : public ControllerTest {};

// Until the application inventory installs its reset policy and default choice, nothing of an
// application is chosen by default and a reset removes nothing.
TEST_F(WithoutInventoryTest, NoResourceIsChosenByDefaultAndAResetRemovesNothing) {
    auto app = makeItem("app", 0);
    app.resources = {makeResource("/L/Caches/c", 1), makeResource("/L/b", 2)};
    auto& c = makeWithResult(ModuleKind::applications, {makeCategory("uninstaller", {makeGroup("apps", {app})})});
    const auto item = c.result()->allItems().at(0);
    // The id is selected by the scan, but with no default resources it contributes nothing to a
    // run.
    EXPECT_TRUE(c.selection().count("app"));
    EXPECT_TRUE(c.selectedResourceIDs(item).empty());
    EXPECT_TRUE(c.selectionSnapshot().items.empty());

    c.setReset(true, item);
    EXPECT_FALSE(c.selection().count("app"));
    // Even a path under "Caches" is not choosable now: what a reset may remove is decided by the
    // installed policy, not by the controller.
    EXPECT_FALSE(c.canSelectResource(app.resources[0], item));
    // A resource chosen by hand still counts without the inventory.
    c.setReset(false, item);
    // Switching the reset off left the item unselected. Choosing a resource selects it again, so
    // the snapshot has an entry to read.
    c.setResources({"/L/b"}, item, true);
    EXPECT_EQ(c.selectionSnapshot().items.at(0).paths, std::vector<std::string>{"/L/b"});
}

}  // namespace
