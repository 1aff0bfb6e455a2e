// The files and management options of an expanded application item, over a real controller:
// which sections and kind groups show, what can be ticked and what is ticked before and after
// the reset switch, the preservation choices, group and file clicks, the cloud confirmation,
// identifiers, and the view object's expansion state and signals.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <thread>

#include "model/ModuleScanner.h"
#include "model/StatsStore.h"
#include "modules/applications/AppResetPolicy.h"
#include "orchestration/ModuleController.h"
#include "orchestration/RunConfirmationMemory.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"
#include "ui/manager/AppFileKindRow.h"
#include "ui/manager/AppFileList.h"
#include "ui/manager/AppFileListView.h"
#include "ui/manager/AppManagementOptions.h"
#include "ui/manager/tests/TestApplication.h"

namespace sorvanto {
namespace {

// The tests drive an expanded application item through a real controller and look at it through
// the view object. The usual path is: build an item, hand it to scanned(), which runs a scan in a
// temporary folder until results are in, then call open() to bind a view to one item ID. Clicks go
// in through the view; the checks read back either its group and file maps or the controller's own
// selection and reset options. scanned() has to come before open(), because the view is given the
// controller that scanned() creates. The item's file paths are plain strings that the tests never
// create on disk.
const std::string kApp = "/Applications/Editor.app";
const std::string kHome = "/Users/ann";

// The defaults describe a file with a single owner and no keep reason, so a test spells out just
// what makes its file special. The path also serves as the resource's ID: the default choice and
// the selection checks compare paths.
AppResource resource(const std::string& path, AppFileKind kind, std::set<AppOwnershipEvidence> evidence = {},
                     std::set<std::string> owners = {kApp}, std::optional<std::string> protection = std::nullopt) {
    AppResource r;
    r.path = path;
    r.kind = kind;
    r.size = 1000;
    r.evidence = std::move(evidence);
    r.owners = std::move(owners);
    r.protectionReason = std::move(protection);
    return r;
}

// One kStrong entry is enough to keep a file out of review, even beside kWeak. With kWeak alone, a
// file that has one owner and no keep reason is marked for review.
constexpr auto kStrong = AppOwnershipEvidence::bundleIdentifier;
constexpr auto kWeak = AppOwnershipEvidence::applicationName;

// Returns the same categories on every scan and ignores the context and the progress callback, so
// a test's result depends only on the items it passed in.
class FixedScanner : public ModuleScanner {
public:
    explicit FixedScanner(std::vector<CleanCategory> categories) : categories_(std::move(categories)) {}
    std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback&) const override { return categories_; }

private:
    std::vector<CleanCategory> categories_;
};

// The uninstaller's application item: an editor with a binary, caches, preferences, support
// data, a container, a weakly matched file and a shared one.
CleanItem editorItem() {
    CleanItem item;
    item.id = "app:editor";
    item.name = "Editor";
    item.tags = {"uninstall"};
    // An empty InstalledApp is enough here: the reset switch test varies whether the value is
    // present, not what it holds.
    item.application = InstalledApp{};
    // Each entry plays a part in the tests. The bundle disappears in a reset, the caches stay
    // tickable under full preservation, the preferences, support data and container are freed by
    // different choices, "Editor Notes" needs review, and "Shared Fonts" has a second owner and
    // stays locked.
    item.resources = {
        resource(kApp, AppFileKind::binaries, {AppOwnershipEvidence::applicationBundle}),
        resource(kHome + "/Library/Caches/com.example.editor", AppFileKind::caches, {kStrong}),
        resource(kHome + "/Library/Preferences/com.example.editor.plist", AppFileKind::preferences, {kStrong}),
        resource(kHome + "/Library/Application Support/Editor", AppFileKind::supportingFiles, {kStrong}),
        resource(kHome + "/Library/Application Support/Editor Notes", AppFileKind::supportingFiles, {kWeak}),
        resource(kHome + "/Library/Containers/com.example.editor", AppFileKind::container, {kStrong}),
        resource(kHome + "/Library/Application Support/Shared Fonts", AppFileKind::supportingFiles, {kStrong},
                 {kApp, "/Applications/Other.app"}),
    };
    // The paths are filled from the resources at this point. A test that replaces or clears the
    // resources later still has the original seven paths in the item.
    for (const auto& r : item.resources) item.paths.push_back(r.path);
    return item;
}

class AppFileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        managerTestApplication();
        // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable buffer
        // rather than a constant string.
        std::string pattern = (std::filesystem::temp_directory_path() / "appfiles-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // Users go before what they use: the view holds a pointer to the controller, the
        // controller was given the stats, the memory and the defaults, and the memory was built on
        // the defaults. Reordering these lines would leave a live object pointing at a destroyed
        // one.
        view.reset();
        controller.reset();
        stats.reset();
        memory.reset();
        defaults.reset();
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A controller of the Applications module whose last scan found these items, nothing selected.
    ModuleController& scanned(std::vector<CleanItem> items) {
        // Work meant for the main thread waits in this executor until runAll() is called, so the
        // test thread decides when it runs.
        executor = std::make_shared<concurrency::ManualExecutor>();
        std::filesystem::create_directories(folder + "/Support");
        defaults = std::make_unique<platform::UserDefaults>(folder + "/prefs.plist");
        memory = std::make_unique<RunConfirmationMemory>(*defaults);
        stats = std::make_unique<StatsStore>(folder + "/Support", StatsStore::Runtime::live());
        ModuleDefinition definition = ModuleDefinition::placeholder(ModuleKind::applications);
        definition.activity = "apps";
        CleanCategory category;
        category.id = "uninstaller";
        category.title = "Uninstaller";
        CleanGroup group;
        group.id = "apps";
        group.title = "Applications";
        group.items = std::move(items);
        category.groups = {group};
        // The scanner is shared with the lambda below, which keeps it alive for as long as the
        // definition can be asked for its scanners.
        auto scanner = std::make_shared<FixedScanner>(std::vector<CleanCategory>{category});
        definition.scanners = [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; };

        ModuleController::Environment environment;
        environment.mainExecutor = executor;
        // Waiting returns at once, so delays the controller asks for through this hook cost the
        // tests no time.
        environment.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        environment.defaults = defaults.get();
        environment.confirmationMemory = memory.get();
        environment.writeCleanLog = [](const CleanReport&, ModuleKind) {};
        // The inventory's own reset policy, as the application installs it.
        environment.services.resetDataKind = [](const AppResource& r) { return r.resetDataKind(); };
        environment.services.resetItem = AppResetPolicy::item;
        // The inventory's default choice: strongly owned, unshared, unprotected files.
        environment.services.defaultResourceIDs = [](const CleanItem& item) {
            // For the editor item this keeps five of seven files: "Editor Notes" drops out because
            // it needs review and "Shared Fonts" because it has two owners. A file with no owner
            // fails the same size check.
            std::set<std::string> ids;
            for (const auto& r : item.resources) {
                if (r.owners.size() == 1 && !r.protectionReason && !r.needsReview()) ids.insert(r.path);
            }
            return ids;
        };
        controller = std::make_unique<ModuleController>(std::move(definition), *stats, environment);
        // The context is asked for through a callback. Its home lies inside the temporary folder
        // and differs from kHome, which does no harm as the fixed scanner never looks at the
        // context.
        controller->setContextProvider([this] {
            ScanContext context;
            context.home = folder + "/home";
            return context;
        });
        controller->startScan();
        // The scan's results arrive through the executor, so the loop must keep running it. When
        // nothing was waiting, the thread yields to let background work go on. Stopping at the
        // intro phase as well means that a scan which ends there fails the check below instead of
        // looping forever.
        while (controller->phase() != ModuleController::Phase::results &&
               controller->phase() != ModuleController::Phase::intro) {
            if (executor->runAll() == 0) std::this_thread::yield();
        }
        EXPECT_EQ(controller->phase(), ModuleController::Phase::results);
        // Clears whatever selection the scan left, so that each test ticks what it needs from a
        // known empty start.
        controller->setSelection({});
        return *controller;
    }

    // The item as the controller's result lists it.
    CleanItem listed(const std::string& id) const {
        // Returns a copy of the item as scanned, without the review choices made since. An unknown
        // ID records a failure but does not stop the test, which goes on with an empty item.
        for (const auto& item : controller->result()->allItems()) {
            if (item.id == id) return item;
        }
        ADD_FAILURE() << "no item " << id;
        return {};
    }

    // Replaces the view of an earlier call, so a reference returned before is dead once open()
    // runs again. The review rule and the explanations are the live ones, while opening the
    // settings and revealing a file are recorded instead of carried out.
    AppFileListView& open(const std::string& id) {
        view = std::make_unique<AppFileListView>();
        AppFileList::Services services;
        services.needsReview = AppFileList::Services::live().needsReview;
        services.explanation = AppFileList::Services::live().explanation;
        services.openExtensionSettings = [this] { ++settingsOpened; };
        // Records the URL and reports success, so nothing opens on the desktop while the tests
        // run.
        services.reveal = {[this](const std::string& url) {
                               revealed.push_back(url);
                               return true;
                           },
                           [](const std::string&) { return true; }};
        view->setServices(services);
        view->setController(controller.get());
        view->setItemID(QString::fromStdString(id));
        return *view;
    }

    // The group map of a kind in the view, or an empty map.
    QVariantMap group(const std::string& kind) const {
        // The groups are read from the view again on each call, so a lookup made after a click
        // sees the new state. A map kept in a variable, as some tests do, stays as it was.
        for (const auto& g : view->groups()) {
            if (g.toMap().value("kind").toString().toStdString() == kind) return g.toMap();
        }
        return {};
    }
    // A path that is not listed gives an empty map, whose fields read as false or as empty text.
    // Checking "path" or another filled field tells an absent row from an unticked one.
    QVariantMap file(const std::string& kind, const std::string& path) const {
        for (const auto& f : group(kind).value("files").toList()) {
            if (f.toMap().value("path").toString().toStdString() == path) return f.toMap();
        }
        return {};
    }
    // Collects the files that could be ticked, whether or not they are ticked and whether or not
    // their group is expanded. Being a set, it leaves the order of rows out of the comparison.
    std::set<std::string> enabledPaths() const {
        std::set<std::string> paths;
        for (const auto& g : view->groups()) {
            for (const auto& f : g.toMap().value("files").toList()) {
                if (f.toMap().value("enabled").toBool()) paths.insert(f.toMap().value("path").toString().toStdString());
            }
        }
        return paths;
    }

    // The owners below are declared in the order in which they depend on each other, the reverse
    // of the order in which TearDown releases them.
    std::string folder;
    std::shared_ptr<concurrency::ManualExecutor> executor;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<RunConfirmationMemory> memory;
    std::unique_ptr<StatsStore> stats;
    std::unique_ptr<ModuleController> controller;
    std::unique_ptr<AppFileListView> view;
    int settingsOpened = 0;
    // The URLs in the order they were asked for, as the view passed them on.
    std::vector<std::string> revealed;
};

// These must match the paths spelled out in editorItem(), since the tests look rows up by exact
// text. They are built from kHome, which has to stay above them because globals of one file are
// initialised from top to bottom.
const std::string kCaches = kHome + "/Library/Caches/com.example.editor";
const std::string kPrefs = kHome + "/Library/Preferences/com.example.editor.plist";
const std::string kSupport = kHome + "/Library/Application Support/Editor";
const std::string kNotes = kHome + "/Library/Application Support/Editor Notes";
const std::string kContainer = kHome + "/Library/Containers/com.example.editor";
const std::string kShared = kHome + "/Library/Application Support/Shared Fonts";

// Two orders are at work: groups ignore the order of the scan, while files inside a group keep it.
TEST_F(AppFileListTest, GroupsFollowTheKindOrderAndKeepTheResourceOrderWithinAKind) {
    CleanItem item = editorItem();
    // Scanned out of kind order: the groups still follow the kinds' declaration order.
    std::reverse(item.resources.begin(), item.resources.end());
    scanned({item});
    auto& v = open(item.id);
    QStringList kinds;
    for (const auto& g : v.groups()) kinds << g.toMap().value("kind").toString();
    EXPECT_EQ(kinds, (QStringList{"binaries", "caches", "container", "preferences", "supportingFiles"}));
    QStringList support;
    for (const auto& f : group("supportingFiles").value("files").toList())
        support << f.toMap().value("path").toString();
    // Reversing the list puts the shared folder first, then the notes, then the support folder,
    // with the container between the first two. Grouping drops the container out and leaves the
    // three in that order.
    EXPECT_EQ(support, (QStringList{QString::fromStdString(kShared), QString::fromStdString(kNotes),
                                    QString::fromStdString(kSupport)}));
    EXPECT_EQ(group("preferences").value("title").toString(), "Preferences");
    EXPECT_TRUE(group("logs").isEmpty()) << "a kind without files has no row";
}

// The item still has its application but no tag, and its one file is the bundle itself, matched by
// strong evidence. So neither the reset options nor the review note has a reason to show.
TEST_F(AppFileListTest, APlainApplicationItemShowsNoOptionsButItsGroups) {
    CleanItem item = editorItem();
    item.tags.clear();
    item.resources = {resource(kApp, AppFileKind::binaries, {AppOwnershipEvidence::applicationBundle})};
    scanned({item});
    auto& v = open(item.id);
    EXPECT_TRUE(v.available());
    EXPECT_TRUE(v.optionsEmpty());
    EXPECT_FALSE(v.showsResetSwitch());
    EXPECT_FALSE(v.showsPreserve());
    EXPECT_FALSE(v.showsReviewNote());
    EXPECT_TRUE(v.extensionLines().isEmpty());
    EXPECT_EQ(v.groups().size(), 1);
}

// The switch depends on the application and the tag, not on the files, so it shows even when there
// is nothing to group.
TEST_F(AppFileListTest, AnItemWithoutResourcesShowsOnlyItsOptions) {
    CleanItem item = editorItem();
    item.resources.clear();
    scanned({item});
    auto& v = open(item.id);
    EXPECT_TRUE(v.groups().isEmpty());
    EXPECT_TRUE(v.showsResetSwitch());
}

// The uninstall tag is needed in each case that shows the switch, together with either an
// application or the "desktopApp" tag. "resetOnly" gives the other section, where the item is a
// reset from the start and there is nothing to switch.
TEST_F(AppFileListTest, TheResetSwitchNeedsAnApplicationAndTheUninstallTag) {
    struct Case {
        const char* name;
        bool application;
        std::set<std::string> tags;
        bool resetSwitch;
        bool resetOnly;
    } cases[] = {
        {"uninstall item", true, {"uninstall"}, true, false},
        {"uninstall tag without an application", false, {"uninstall"}, false, false},
        {"a desktop application's uninstall item", false, {"uninstall", "desktopApp"}, true, false},
        {"a desktop application's leftovers", false, {"leftover", "desktopApp"}, false, false},
        {"application without the tag", true, {}, false, false},
        {"reset-only application", true, {"resetOnly"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanItem item = editorItem();
        item.tags = c.tags;
        if (!c.application) item.application.reset();
        scanned({item});
        // The sections are computed straight from the scanned item, before a view exists, so the
        // rule is checked apart from the view that shows it.
        const auto sections =
            AppManagementOptions::sections(listed(item.id), *controller, AppFileList::Services::live().needsReview);
        EXPECT_EQ(sections.uninstallOrReset, c.resetSwitch);
        EXPECT_EQ(sections.resetOnly, c.resetOnly);
        EXPECT_EQ(sections.showsPreserve, c.resetOnly) << "preserve boxes show before any reset only when reset-only";
        // A write through the view is refused where the switch is not shown.
        auto& v = open(item.id);
        v.setResetMode(true);
        // An entry in the reset options is what marks an item as being reset. A refused write must
        // leave no entry, or the item would count as reset with no switch to undo it.
        EXPECT_EQ(controller->resetOptions().count(item.id) > 0, c.resetSwitch);
    }
}

TEST_F(AppFileListTest, TurningTheResetSwitchOnShowsTheResetFilesWithOnlyCachesTickable) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    v.setResetMode(true);

    EXPECT_TRUE(v.resetOn());
    EXPECT_TRUE(v.showsPreserve());
    EXPECT_TRUE(v.preservePersonalData());
    EXPECT_TRUE(v.preserveSupportData());
    EXPECT_TRUE(v.preservePreferences());
    // The groups now come from the reset item: no binary any more.
    EXPECT_TRUE(group("binaries").isEmpty());
    EXPECT_FALSE(group("caches").isEmpty());
    // With the three preservation boxes on by default, preferences, support data and the container
    // are listed but held back, which leaves the caches.
    EXPECT_EQ(enabledPaths(), std::set<std::string>{kCaches});
    // The reset item removes the caches, so the item is selected with them ticked.
    EXPECT_TRUE(controller->selection().count(item.id));
    EXPECT_TRUE(file("caches", kCaches).value("checked").toBool());
    // The preferences row is there but preserved, so it does not join the caches in the default
    // choice.
    EXPECT_FALSE(file("preferences", kPrefs).value("checked").toBool());
}

// The item is selected before the switch is used, to show that turning it off does not bring the
// earlier selection back. The user has to choose the uninstall again.
TEST_F(AppFileListTest, TurningTheResetSwitchOffLeavesTheItemDeselected) {
    const CleanItem item = editorItem();
    scanned({item});
    controller->setSelected({item.id}, true);
    auto& v = open(item.id);
    v.setResetMode(true);
    v.setResetMode(false);
    EXPECT_FALSE(v.resetOn());
    EXPECT_FALSE(v.showsPreserve());
    EXPECT_FALSE(controller->selection().count(item.id));
    EXPECT_FALSE(group("binaries").isEmpty()) << "the uninstall files are back";
    EXPECT_EQ(group("binaries").value("checkState").toString(), "off");
}

// The container follows personal data alone. Support folders need both personal and support data
// released: with support alone released, the caches are still the only tickable files. Once both
// are released the weakly matched notes can be ticked too.
TEST_F(AppFileListTest, PreservationChoicesDecideWhichDataCanBeTicked) {
    struct Case {
        const char* name;
        bool personal, support, preferences;
        std::set<std::string> tickable;
    } cases[] = {
        {"everything preserved", true, true, true, {kCaches}},
        {"preferences released", true, true, false, {kCaches, kPrefs}},
        {"personal data released", false, true, true, {kCaches, kContainer}},
        {"support data alone released", true, false, true, {kCaches}},
        {"personal and support released", false, false, true, {kCaches, kContainer, kSupport, kNotes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanItem item = editorItem();
        // A new scan builds a new controller for each case, so the preservation choices of one
        // case cannot leak into the next.
        scanned({item});
        auto& v = open(item.id);
        v.setResetMode(true);
        v.setPreserve("personalData", c.personal);
        v.setPreserve("supportData", c.support);
        v.setPreserve("preferences", c.preferences);
        EXPECT_EQ(v.preservePersonalData(), c.personal);
        EXPECT_EQ(v.preserveSupportData(), c.support);
        EXPECT_EQ(v.preservePreferences(), c.preferences);
        EXPECT_EQ(enabledPaths(), c.tickable);
        // The shared folder never becomes tickable.
        EXPECT_FALSE(file("supportingFiles", kShared).value("enabled").toBool());
    }
}

// The fields are personal data, support data and preferences, in that order. Reading must prefer
// the stored false over the fallback's true. Writing must start from the stored value as well:
// {false, true, false} becomes {false, true, true}, whereas starting from the fallback would have
// turned personal data back on.
TEST_F(AppFileListTest, APreservationWriteChangesOneFieldOfTheStoredValue) {
    const CleanItem item = editorItem();
    scanned({item});
    controller->setResetOptions({false, true, false}, listed(item.id));
    const AppResetOptions unused{true, true, true};
    EXPECT_FALSE(
        AppManagementOptions::read(listed(item.id), *controller, unused, AppManagementOptions::Preserve::personalData));
    AppManagementOptions::write(listed(item.id), *controller, unused, AppManagementOptions::Preserve::preferences,
                                true);
    EXPECT_EQ(controller->resetOptions().at(item.id), (AppResetOptions{false, true, true}));
}

// Neither item has stored options at first. The bare one therefore reads as fully preserved, and
// the other takes the options its scan brought along.
TEST_F(AppFileListTest, AResetOnlyItemFallsBackToItsScannedOptionsThenToEverythingPreserved) {
    CleanItem bare = editorItem();
    bare.id = "app:bare";
    bare.tags = {"resetOnly"};
    CleanItem scannedOptions = editorItem();
    scannedOptions.id = "app:scanned";
    scannedOptions.tags = {"resetOnly"};
    scannedOptions.resetPolicyOptions = AppResetOptions{true, false, false};
    scanned({bare, scannedOptions});

    auto& v = open(bare.id);
    EXPECT_FALSE(v.showsResetSwitch());
    EXPECT_TRUE(v.resetOnly());
    EXPECT_TRUE(v.preservePersonalData() && v.preserveSupportData() && v.preservePreferences());

    // This call destroys the view behind v, so the checks on the bare item have to be finished
    // before it.
    auto& w = open(scannedOptions.id);
    EXPECT_TRUE(w.preservePersonalData());
    EXPECT_FALSE(w.preserveSupportData());
    EXPECT_FALSE(w.preservePreferences());
    // Changing one box stores the scanned options with that one field changed.
    w.setPreserve("supportData", true);
    // Support data turns on, while personal data and preferences keep the scanned true and false.
    // The write stores the whole value, so from here on the stored options take the place of the
    // scanned ones.
    EXPECT_EQ(controller->resetOptions().at(scannedOptions.id), (AppResetOptions{true, true, false}));
}

// The three files are locked for three different reasons: two owners, a keep reason, and no owner
// at all. Since no file of the group can be selected, the group's own checkbox is disabled too.
TEST_F(AppFileListTest, SharedOrProtectedFilesAreLockedAndTheirGroupIsDisabled) {
    CleanItem item = editorItem();
    item.resources = {
        resource(kHome + "/Library/Logs/Shared.log", AppFileKind::logs, {kStrong}, {kApp, "/Applications/B.app"}),
        resource(kHome + "/Library/Logs/Kept.log", AppFileKind::logs, {kStrong}, {kApp}, "Used by the system — kept"),
        resource(kHome + "/Library/Logs/Orphan.log", AppFileKind::logs, {kStrong}, {}),
    };
    scanned({item});
    // Selecting the item makes the unticked boxes below mean something, as an unselected item
    // shows them off anyway.
    controller->setSelected({item.id}, true);
    auto& v = open(item.id);
    const auto logs = group("logs");
    EXPECT_FALSE(logs.value("selectable").toBool());
    EXPECT_EQ(logs.value("checkState").toString(), "off");
    for (const auto& f : logs.value("files").toList()) {
        EXPECT_TRUE(f.toMap().value("locked").toBool()) << f.toMap().value("path").toString().toStdString();
        EXPECT_FALSE(f.toMap().value("enabled").toBool());
        EXPECT_FALSE(f.toMap().value("checked").toBool());
    }
    // A keep reason is shown word for word, while a shared file without one gets the general text
    // about sharing.
    EXPECT_EQ(file("logs", kHome + "/Library/Logs/Kept.log").value("explanation").toString().toStdString(),
              "Used by the system — kept");
    EXPECT_EQ(file("logs", kHome + "/Library/Logs/Shared.log").value("explanation").toString().toStdString(),
              "Shared by multiple applications — kept");
    // A click on a disabled group changes nothing it could not select.
    v.toggleGroup("logs");
    EXPECT_EQ(group("logs").value("checkState").toString(), "off");
}

TEST_F(AppFileListTest, AReviewFileIsBadgedUntickedByDefaultAndCanBeTickedByHand) {
    const CleanItem item = editorItem();
    scanned({item});
    controller->setSelected({item.id}, true);
    auto& v = open(item.id);
    EXPECT_TRUE(v.showsReviewNote());
    const auto notes = file("supportingFiles", kNotes);
    EXPECT_TRUE(notes.value("needsReview").toBool());
    EXPECT_FALSE(notes.value("checked").toBool());
    EXPECT_TRUE(notes.value("enabled").toBool());
    EXPECT_FALSE(file("supportingFiles", kSupport).value("needsReview").toBool());
    EXPECT_TRUE(file("supportingFiles", kSupport).value("checked").toBool());
    // The support folder is ticked and the notes are not, which makes the group mixed. The shared
    // folder cannot be selected and does not count towards the state.
    EXPECT_EQ(group("supportingFiles").value("checkState").toString(), "mixed");

    // With the item deselected, a click on one file must not pull in the default choice. Otherwise
    // ticking the notes would also mark the bundle and four other files for removal.
    controller->setSelection({});
    v.toggleFile(QString::fromStdString(kNotes));
    EXPECT_TRUE(controller->selection().count(item.id));
    EXPECT_EQ(controller->selectedResourceIDs(listed(item.id)), std::set<std::string>{kNotes})
        << "ticking one file of an unselected item ticks only that file";
}

// The default choice exists for this item, but it must not look ticked while the item itself is
// not selected.
TEST_F(AppFileListTest, AnUnselectedItemShowsEveryCheckboxOff) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    for (const auto& g : v.groups()) {
        EXPECT_EQ(g.toMap().value("checkState").toString(), "off");
        for (const auto& f : g.toMap().value("files").toList()) EXPECT_FALSE(f.toMap().value("checked").toBool());
    }
}

// A click on a mixed group fills it, and a click on a full group clears it. Full means that the
// selectable files are ticked, so the group reads "on" although the shared folder stays out.
TEST_F(AppFileListTest, GroupClicksTickTheSelectableFilesThenClearThem) {
    const CleanItem item = editorItem();
    scanned({item});
    controller->setSelected({item.id}, true);
    auto& v = open(item.id);
    ASSERT_EQ(group("supportingFiles").value("checkState").toString(), "mixed");

    v.toggleGroup("supportingFiles");
    EXPECT_EQ(group("supportingFiles").value("checkState").toString(), "on");
    EXPECT_TRUE(file("supportingFiles", kNotes).value("checked").toBool());
    EXPECT_FALSE(file("supportingFiles", kShared).value("checked").toBool()) << "the shared folder stays unticked";

    v.toggleGroup("supportingFiles");
    EXPECT_EQ(group("supportingFiles").value("checkState").toString(), "off");
    EXPECT_TRUE(controller->selection().count(item.id)) << "the other groups still hold ticked files";

    // These four groups start fully ticked from the default choice, so one click clears each. When
    // the last file goes, the item leaves the selection with it.
    for (const char* kind : {"binaries", "caches", "container", "preferences"}) v.toggleGroup(kind);
    EXPECT_FALSE(controller->selection().count(item.id)) << "nothing of it stays ticked";
}

// The plug-in is a weak match and so is not chosen by default. It shows as ticked because the
// support folder around it is, and removing the folder takes its contents along.
TEST_F(AppFileListTest, AFileInsideATickedFolderShowsTicked) {
    CleanItem item = editorItem();
    item.resources = {
        resource(kSupport, AppFileKind::supportingFiles, {kStrong}),
        resource(kSupport + "/Plug-ins/Spell.bundle", AppFileKind::plugins, {kWeak}),
        resource(kSupport + " Backup", AppFileKind::supportingFiles, {kWeak}),
    };
    scanned({item});
    controller->setSelected({item.id}, true);
    auto& v = open(item.id);
    (void)v;
    EXPECT_TRUE(file("supportingFiles", kSupport).value("checked").toBool());
    EXPECT_TRUE(file("plugins", kSupport + "/Plug-ins/Spell.bundle").value("checked").toBool());
    EXPECT_FALSE(file("supportingFiles", kSupport + " Backup").value("checked").toBool())
        << "a sibling whose name only begins with the folder's is not inside it";
}

// A path that is not among the item's files is ignored completely: the item is not selected, and
// no resource choice is stored for it either.
TEST_F(AppFileListTest, FileClicksOnlyReachFilesOfTheReviewedItem) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    v.toggleFile("/etc/passwd");
    EXPECT_FALSE(controller->selection().count(item.id));
    EXPECT_FALSE(controller->resourceSelection().count(item.id));
    v.toggleFile(QString::fromStdString(kCaches));
    EXPECT_TRUE(file("caches", kCaches).value("checked").toBool());
    v.toggleFile(QString::fromStdString(kCaches));
    EXPECT_FALSE(file("caches", kCaches).value("checked").toBool());
}

// The extension point has to begin with "com.apple.fileprovider" in exactly this case. A suffix
// such as "-nonui" is accepted, but capitals or other text in front are not.
TEST_F(AppFileListTest, FileProviderExtensionsBringTheCloudConfirmation) {
    struct Case {
        const char* point;
        bool fileProvider;
    } cases[] = {
        {"com.apple.fileprovider", true},    {"com.apple.fileprovider-nonui", true},
        {"com.apple.FileProvider", false},   {"org.example.com.apple.fileprovider", false},
        {"com.apple.share-services", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        CleanItem item = editorItem();
        // The first extension is an ordinary one in each case, so the file provider is found only
        // if the extensions after it are looked at too.
        item.appExtensions = {AppExtensionRecord{"com.example.editor.share", kApp + "/Contents/PlugIns/Share.appex",
                                                 "com.apple.share-services", AppExtensionRecord::Election::enabled},
                              AppExtensionRecord{"com.example.editor.sync", kApp + "/Contents/PlugIns/Sync.appex",
                                                 c.point, AppExtensionRecord::Election::notRegistered}};
        scanned({item});
        auto& v = open(item.id);
        // Lines follow the order of the records and show the registration state in words. An
        // extension that is not registered still brings the confirmation if its point matches.
        EXPECT_EQ(v.extensionLines(), (QStringList{"com.example.editor.share · Enabled registration",
                                                   "com.example.editor.sync · Not registered"}));
        EXPECT_EQ(v.showsFileProvider(), c.fileProvider);
    }
}

// The confirmation is kept by the controller and applied when the item is reviewed. That is why
// the checks ask reviewItem() for it: the scanned item from listed() goes in, and the copy with
// the user's choices comes out.
TEST_F(AppFileListTest, TheCloudConfirmationReachesTheReviewedItem) {
    CleanItem item = editorItem();
    item.appExtensions = {AppExtensionRecord{"com.example.sync", kApp + "/Contents/PlugIns/Sync.appex",
                                             "com.apple.fileprovider-nonui", AppExtensionRecord::Election::enabled}};
    scanned({item});
    auto& v = open(item.id);
    EXPECT_FALSE(v.fileProviderConfirmed());
    v.confirmFileProvider(true);
    EXPECT_TRUE(v.fileProviderConfirmed());
    EXPECT_TRUE(controller->reviewItem(listed(item.id)).fileProviderRemovalConfirmed);
    v.confirmFileProvider(false);
    EXPECT_FALSE(controller->reviewItem(listed(item.id)).fileProviderRemovalConfirmed);
    v.openExtensionSettings();
    EXPECT_EQ(settingsOpened, 1);
}

// IDs and paths go in unescaped, although they contain colons, slashes and spaces themselves. Such
// an identifier can be compared as a whole, but it cannot be split at its colons.
TEST_F(AppFileListTest, IdentifiersInsertIdsAndPathsAsTheyAre) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    EXPECT_EQ(v.resetSwitchID(), "reset-mode:app:editor");
    EXPECT_EQ(group("caches").value("selectionID").toString(), "resource-group-selection:app:editor:caches");
    EXPECT_EQ(group("caches").value("disclosureID").toString(), "resource-group-disclosure:app:editor:caches");
    EXPECT_EQ(group("caches").value("accessibleName").toString(), QString::fromUtf8("Editor \u00B7 Caches"));
    EXPECT_EQ(file("supportingFiles", kNotes).value("selectionID").toString().toStdString(),
              "resource-selection:app:editor:" + kNotes);
    EXPECT_EQ(file("supportingFiles", kNotes).value("tooltip").toString().toStdString(),
              kNotes + "\nApplication name match — review before removing");
}

// Lack of evidence counts as weak, not as harmless, and a helper declaration alone does not prove
// ownership. A shared or protected file is never up for review, since it is kept in any case.
TEST(AppFileListRules, WeakMatchesNeedOneOwnerNoKeepReasonAndNoStrongEvidence) {
    struct Case {
        const char* name;
        AppResource resource;
        bool weak;
    } cases[] = {
        {"name match only", resource("/a", AppFileKind::caches, {kWeak}), true},
        {"no evidence at all", resource("/a", AppFileKind::caches, {}), true},
        {"weak and strong evidence", resource("/a", AppFileKind::caches, {kWeak, kStrong}), false},
        {"helper declaration alone", resource("/a", AppFileKind::caches, {AppOwnershipEvidence::helperDeclaration}),
         true},
        {"shared", resource("/a", AppFileKind::caches, {kWeak}, {"/A.app", "/B.app"}), false},
        {"protected", resource("/a", AppFileKind::caches, {kWeak}, {"/A.app"}, "System file — kept"), false},
    };
    const auto needsReview = AppFileList::Services::live().needsReview;
    for (const auto& c : cases) EXPECT_EQ(needsReview(c.resource), c.weak) << c.name;
}

// Whether a group is open belongs to the view, not to the item. It has to survive a changed
// selection and also the reset switch, which takes the groups from a different item. Caches are
// used because that group exists on both sides of the switch.
TEST_F(AppFileListTest, ExpandedGroupsStartClosedAndStayOpenThroughSelectionChanges) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    EXPECT_FALSE(group("caches").value("expanded").toBool());
    v.toggleExpanded("caches");
    EXPECT_TRUE(group("caches").value("expanded").toBool());
    v.toggleGroup("caches");
    v.setResetMode(true);
    EXPECT_TRUE(group("caches").value("expanded").toBool());
    EXPECT_FALSE(group("preferences").value("expanded").toBool());
    v.toggleExpanded("caches");
    EXPECT_FALSE(group("caches").value("expanded").toBool());
}

TEST_F(AppFileListTest, ManyControllerWritesGiveOneChangeSignalAndOneModelUpdate) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    // Delivers the signals that opening the view has queued, so that the spies below count just
    // what the test causes.
    QCoreApplication::processEvents();
    QSignalSpy changes(&v, &AppFileListView::changed);
    auto* model = qobject_cast<QAbstractItemModel*>(v.groupModel());
    ASSERT_NE(model, nullptr);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy updates(model, &QAbstractItemModel::dataChanged);

    v.setResetMode(true);  // several revisions
    EXPECT_TRUE(v.resetOn()) << "reads are current before the signal";
    // The signal waits for the event loop, which lets several writes of one action end in a single
    // notification. The getters do not wait for it.
    EXPECT_EQ(changes.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(model->rowCount(), v.groups().size());

    // The reset switch may have replaced the rows, as it changes the set of groups, so resets are
    // compared with the count up to this point rather than with zero.
    const int resetsBefore = resets.count();
    v.toggleFile(QString::fromStdString(kCaches));
    QCoreApplication::processEvents();
    // The count is a running total: one signal for the switch and one for the file click.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(resets.count(), resetsBefore) << "same groups: rows are updated in place";
    EXPECT_GE(updates.count(), 1);
}

TEST_F(AppFileListTest, RevealPassesTheFileAsAUrl) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open(item.id);
    v.reveal(QString::fromStdString(kNotes));
    ASSERT_EQ(revealed.size(), 1u);
    // The expected text comes from FileReveal::fileURL, so the check is that the view hands on a
    // URL and not the bare path; how the URL is written is not pinned here.
    EXPECT_EQ(revealed.front(), FileReveal::fileURL(kNotes));
}

// The ID is one the scan never returned. Besides showing nothing, the view must turn the clicks
// into no writes, or choices would be stored for an item that does not exist.
TEST_F(AppFileListTest, AnItemThatLeftTheResultShowsNothing) {
    const CleanItem item = editorItem();
    scanned({item});
    auto& v = open("app:gone");
    EXPECT_FALSE(v.available());
    EXPECT_TRUE(v.groups().isEmpty());
    v.setResetMode(true);
    v.toggleGroup("caches");
    EXPECT_TRUE(controller->resetOptions().empty());
    EXPECT_TRUE(controller->selection().empty());
}

}  // namespace
}  // namespace sorvanto
