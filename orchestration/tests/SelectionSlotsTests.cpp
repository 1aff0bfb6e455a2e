// The selection's bits over the result's item ids: after every kind of selection or result write
// they agree with the selection set, the slot-based checkbox state agrees with the id-based one,
// and the sizes counted without copying items agree with the selection snapshot.

#include <QSignalSpy>

#include "orchestration/tests/ControllerHarness.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;

namespace {

// The hooks are simpler than a real policy so that the numbers are easy to follow: the first
// resource is the default choice, and a reset removes cache paths whatever its options say.
class SelectionSlotsTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        services.resetDataKind = [](const AppResource& r) -> std::optional<AppResetDataKind> {
            if (r.path.find("/Caches/") != std::string::npos) return AppResetDataKind::caches;
            return std::nullopt;
        };
        services.defaultResourceIDs = [](const CleanItem& item) {
            std::set<std::string> chosen;
            // The guard matters because most items here have no resources, and front() on an empty
            // vector is undefined.
            if (!item.resources.empty()) chosen.insert(item.resources.front().path);
            return chosen;
        };
        services.resetItem = [](const CleanItem& item, const AppResetOptions& options, const std::string&,
                                const IgnoreList&) {
            // The options are only recorded on the copy. For the application from scanned() a
            // reset always comes to "/L/Caches/a" with 3 bytes.
            CleanItem reset = item;
            reset.resetPolicyOptions = options;
            reset.paths.clear();
            reset.size = 0;
            for (const auto& r : item.resources) {
                if (r.path.find("/Caches/") == std::string::npos) continue;
                reset.paths.push_back(r.path);
                reset.size += r.size;
            }
            return reset;
        };
    }

    // Two categories: plain items, an id shared by two items, and an application with resources.
    ModuleController& scanned() {
        // Six items carry five distinct ids, since "shared" occurs in both categories with sizes
        // 10 and 20. After the scan "a" and the application are selected, the latter with its
        // first resource only.
        auto app = makeItem("app", 0);
        app.resources = {makeResource("/L/Caches/a", 3), makeResource("/L/Preferences/b", 5),
                         makeResource("/L/Other/c", 11)};
        auto alternate = makeItem("alt", 2, false);
        // An empty alternate action is enough: its presence is what lets setAlternateAction take
        // effect.
        alternate.alternateAction = AlternateItemAction{};
        return makeWithResult(
            ModuleKind::applications,
            {makeCategory("one", {makeGroup("g1", {makeItem("a", 1), makeItem("shared", 10, false)}),
                                  makeGroup("g2", {app, alternate})}),
             makeCategory("two", {makeGroup("g3", {makeItem("shared", 20, false), makeItem("b", 4, false)})})});
    }

    // Everything the slots promise, checked against the id-based answers.
    static void expectSlotsAgree(const ModuleController& c, const std::string& step) {
        // The step name is added to every failure message, which tells apart the many calls within
        // one test. A failed ASSERT leaves this helper only, and the calling test continues.
        SCOPED_TRACE(step);
        ASSERT_TRUE(c.result().has_value());
        // A set merges repeated ids, so its size is the number of slots expected, not the number
        // of items.
        std::set<std::string> ids;
        for (const auto& category : c.result()->categories) {
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) {
                    ids.insert(item.id);
                    const auto slot = c.slotOf(item.id);
                    ASSERT_NE(slot, ModuleController::kNoSlot) << item.id;
                    EXPECT_EQ(c.isSelected(slot), c.selection().count(item.id) > 0) << item.id;
                    // The overload with a slot must give the same state as the one that looks the
                    // item up by id.
                    EXPECT_EQ(c.itemSelectionState(item, slot), c.itemSelectionState(item)) << item.id;
                }
            }
        }
        EXPECT_EQ(c.slotCount(), ids.size());
        EXPECT_EQ(c.slotOf("not-in-the-result"), ModuleController::kNoSlot);
        // The marker for "no slot" can be passed on without a check by the caller and reads as
        // unselected.
        EXPECT_FALSE(c.isSelected(ModuleController::kNoSlot));

        const auto& snapshot = c.selectionSnapshot();
        // Sizes and snapshot are compared entry by entry, in the same order. Their lengths are
        // asserted first because the loop uses one index for both.
        const auto& sizes = c.selectionSizes();
        EXPECT_EQ(sizes.revision, c.selectionRevision());
        ASSERT_EQ(sizes.entries.size(), snapshot.items.size());
        for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
            EXPECT_EQ(sizes.entries[i].first, c.slotOf(snapshot.items[i].id));
            EXPECT_EQ(sizes.entries[i].second, snapshot.items[i].size);
        }
        EXPECT_EQ(sizes.total, snapshot.total);
        for (const auto& [id, bytes] : snapshot.sizes) EXPECT_EQ(sizes.bySlot.at(c.slotOf(id)), bytes) << id;
        for (const auto& category : c.result()->categories) {
            for (const auto& group : category.groups) {
                std::int64_t expected = 0;
                for (const auto& item : group.items) {
                    auto found = snapshot.sizes.find(item.id);
                    // The size of an id is the sum over all its items, wherever they are. With "a"
                    // and "shared" selected, group "g1" gives 1 + 30 = 31, although its own
                    // "shared" item has only 10.
                    if (found != snapshot.sizes.end()) expected += found->second;
                }
                EXPECT_EQ(c.selectedSize(group), expected) << group.id;
            }
        }
    }

    CleanItem inResult(const ModuleController& c, const std::string& id) {
        for (const auto& item : c.result()->allItems()) {
            if (item.id == id) return item;
        }
        ADD_FAILURE() << "no item " << id;
        return {};
    }
};

TEST_F(SelectionSlotsTest, BitsFollowEveryKindOfSelectionWrite) {
    auto& c = scanned();
    expectSlotsAgree(c, "after the scan");
    // Items sharing an id share a slot.
    EXPECT_EQ(c.slotCount(), 5u);

    // "ghost" has no slot and therefore no bit. It must stay in the selection set without
    // disturbing the bits of the other ids.
    c.setSelected({"shared", "b", "ghost"}, true);
    expectSlotsAgree(c, "bulk select with an id outside the result");
    EXPECT_TRUE(c.selection().count("ghost"));

    c.setSelected({"a", "shared"}, false);
    expectSlotsAgree(c, "bulk deselect");

    // Replacing the whole selection has to clear bits as well as set them: the application,
    // selected since the scan, is not in the new set.
    c.setSelection({"a", "alt", "ghost"});
    expectSlotsAgree(c, "whole selection replaced");

    const auto app = inResult(c, "app");
    // The application's default choice is its cache path alone, so dropping it leaves an explicit
    // empty choice.
    c.setResources({"/L/Caches/a"}, app, false);
    expectSlotsAgree(c, "last resource dropped deselects");
    EXPECT_FALSE(c.selection().count("app"));
    // Two of the three resources are now chosen, which makes the state mixed, and the write
    // selects the application again.
    c.setResources({"/L/Preferences/b", "/L/Other/c"}, app, true);
    expectSlotsAgree(c, "resources chosen select");
    EXPECT_EQ(c.itemSelectionState(app, c.slotOf("app")), SelectionState::mixed);

    c.setReset(true, app);
    expectSlotsAgree(c, "reset on");
    c.setReset(false, app);
    expectSlotsAgree(c, "reset off");
    EXPECT_FALSE(c.selection().count("app"));

    const auto alternate = inResult(c, "alt");
    // The item was selected by the earlier replacement. It is deselected first so that the bit
    // checked below can only come from the alternate action.
    c.setSelected({"alt"}, false);
    c.setAlternateAction(true, alternate);
    expectSlotsAgree(c, "alternate action selects");
    EXPECT_TRUE(c.isSelected(c.slotOf("alt")));
}

TEST_F(SelectionSlotsTest, SlotsAreRenumberedWhenTheResultChanges) {
    auto& c = scanned();
    c.setSelected({"a", "b"}, true);
    // Read before the result changes, to prove that "b" had a slot it then loses. A slot number is
    // valid only for the result it was read from.
    const auto before = c.slotOf("b");
    // The staged items become the only group of "two": "b" leaves the result, "new" enters it.
    c.stageItems({makeItem("new", 7), makeItem("shared", 1)}, "two");
    expectSlotsAgree(c, "staged");
    EXPECT_EQ(c.slotOf("b"), ModuleController::kNoSlot);
    EXPECT_NE(c.slotOf("new"), ModuleController::kNoSlot);
    EXPECT_NE(before, ModuleController::kNoSlot);
    // Staging selects the staged ids and drops everything selected earlier, including "a" and the
    // application.
    EXPECT_EQ(c.selection(), (std::set<std::string>{"new", "shared"}));

    // Without a result the shared check cannot run, as it requires one. Slots and sizes must then
    // be empty and still answer instead of failing.
    c.startOver();
    EXPECT_FALSE(c.result().has_value());
    EXPECT_EQ(c.slotCount(), 0u);
    EXPECT_EQ(c.slotOf("new"), ModuleController::kNoSlot);
    EXPECT_EQ(c.selectionSizes().total, 0);
    EXPECT_TRUE(c.selectionSizes().entries.empty());
}

TEST_F(SelectionSlotsTest, SizesFollowTheRevisionWithoutStaleEntries) {
    auto& c = scanned();
    // The scan selects "a" and the application, so the selection is emptied first to make the
    // totals below depend on "shared" alone.
    c.setSelection({});
    EXPECT_EQ(c.selectionSizes().total, 0);
    c.setSelected({"shared"}, true);
    // Both items of the shared id count, each as its own entry.
    EXPECT_EQ(c.selectionSizes().total, 30);
    EXPECT_EQ(c.selectionSizes().entries.size(), 2u);
    EXPECT_EQ(c.selectionSizes().bySlot.at(c.slotOf("shared")), 30);
    c.setSelected({"shared"}, false);
    EXPECT_EQ(c.selectionSizes().total, 0);
    // The slot's size has to return to 0. A value left at 30 from the previous revision would
    // still be found here.
    EXPECT_EQ(c.selectionSizes().bySlot.at(c.slotOf("shared")), 0);
}

}  // namespace

namespace {

// Selecting by slot is setSelected by id: the same selection, revisions and signals, also when
// the new ids interleave with ids already selected.
TEST_F(SelectionSlotsTest, SelectingBySlotIsSelectingByID) {
    // Each row gives the selection before the write, the ids to write and the direction. "ghost"
    // and "zzz" have no slot and sort between and after real ids, so merging the new ids must keep
    // them in place.
    struct Case {
        const char* name;
        std::set<std::string> before;
        std::vector<std::string> ids;
        bool selected;
    } cases[] = {
        {"select into an empty selection", {}, {"b", "a", "shared", "alt"}, true},
        {"select among selected ids", {"a", "ghost", "zzz"}, {"shared", "b", "a"}, true},
        {"deselect some", {"a", "b", "shared", "ghost"}, {"shared", "a"}, false},
        {"deselect what is not selected", {"a"}, {"b", "alt"}, false},
        {"same id twice", {}, {"b", "b"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& byID = scanned();
        byID.setSelection(c.before);
        byID.setSelected(c.ids, c.selected);
        // The selection is copied, so the expectation does not depend on the first controller once
        // the second one is built.
        const auto expected = byID.selection();

        auto& bySlot = scanned();
        bySlot.setSelection(c.before);
        // The list starts with the "no slot" marker, which the write must skip without affecting
        // the ids that follow.
        std::vector<std::uint32_t> chosen{ModuleController::kNoSlot};
        for (const auto& id : c.ids) chosen.push_back(bySlot.slotOf(id));
        // The spy and the revision are taken after the starting selection is set, so they measure
        // the slot write alone.
        QSignalSpy changes(&bySlot, &ModuleController::selectionChanged);
        const int revision = bySlot.selectionRevision();
        bySlot.setSelectedSlots(chosen, c.selected);
        EXPECT_EQ(bySlot.selection(), expected);
        // A write that changes nothing, such as deselecting "b" and "alt" when only "a" is
        // selected, sends no change signal. The revision still moves by two, once for the
        // selection and once for the resource choices.
        EXPECT_EQ(changes.count(), expected == c.before ? 0 : 1);
        EXPECT_EQ(bySlot.selectionRevision(), revision + 2);
        expectSlotsAgree(bySlot, c.name);
    }
}

TEST_F(SelectionSlotsTest, SelectingBySlotForgetsResourceChoices) {
    auto& c = scanned();
    const auto app = inResult(c, "app");
    c.setResources({"/L/Other/c"}, app, true);
    ASSERT_TRUE(c.resourceSelection().count("app"));
    QSignalSpy resourceChanges(&c, &ModuleController::resourceSelectionChanged);
    // The application is already selected, so its bit does not change. The write must still erase
    // the explicit resource choice and announce that once.
    c.setSelectedSlots({c.slotOf("app")}, true);
    EXPECT_FALSE(c.resourceSelection().count("app"));
    EXPECT_EQ(resourceChanges.count(), 1);
    expectSlotsAgree(c, "after");
}

}  // namespace
