/*
 * Checks how the set of switched-off tasks becomes a list of scanners, and how that set is stored.
 * A recording set of sources hands out scanners that carry only a name, so a plan can be compared
 * as a list of strings, and it keeps the disabled sets passed to the junk and trash sources.
 * Because some tasks apply only to a Mac-shaped system, results depend on the system root in
 * force, and tests that need a certain root set it for their own scope. The last tests write task
 * settings to a property list in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/checkup/CheckupPlan.h"
#include "modules/checkup/CheckupTask.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace checkup_plan_tests {

// A scanner that only carries the name of the source that made it.
class Named final : public ModuleScanner {
public:
    // The parameter hides the member of the same name: inside the parentheses `name` is the
    // parameter, outside them it is the member being initialised.
    explicit Named(std::string name) : name(std::move(name)) {}
    // An empty result is enough, since the tests that use this class look at which scanners were
    // made and never run them.
    std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback&) const override { return {}; }
    std::string name;
};

// Sources that record what the plan asked for.
struct Recorder {
    // Both sets keep the value from the last time their source was asked. If a plan leaves the
    // scanner out, its source is not called and the older value stays, so a test must make sure
    // the source runs before reading them.
    std::set<std::string> junkDisabled;
    std::set<std::string> trashDisabled;

    // The junk and trash lambdas capture `this`, so the Recorder must outlive every use of the
    // sources it returns.
    CheckupPlan::Sources sources() {
        CheckupPlan::Sources s;
        s.systemJunk = [this](const std::set<std::string>& d) {
            junkDisabled = d;
            return std::make_shared<Named>("systemJunk");
        };
        s.mailAttachments = [] { return std::make_shared<Named>("mail"); };
        s.trashBins = [this](const std::set<std::string>& d) {
            trashDisabled = d;
            return std::make_shared<Named>("trashBins");
        };
        s.malware = [] { return std::make_shared<Named>("malware"); };
        s.maintenance = [] { return std::make_shared<Named>("maintenance"); };
        s.updates = [] { return std::make_shared<Named>("updates"); };
        s.duplicates = [] { return std::make_shared<Named>("duplicates"); };
        s.largeFiles = [] { return std::make_shared<Named>("largeFiles"); };
        return s;
    }
};

// The order of the plan is kept. A scanner that did not come from the Recorder fails the cast and
// is listed as "other", which is how the placeholder for a plan with every task off shows up.
std::vector<std::string> names(const std::vector<CheckupPlan::ScannerPtr>& list) {
    std::vector<std::string> out;
    for (const auto& scanner : list) {
        const auto* named = dynamic_cast<const Named*>(scanner.get());
        out.push_back(named ? named->name : "other");
    }
    return out;
}

std::set<std::string> allRaw() {
    std::set<std::string> set;
    for (CheckupTask task : CheckupTasks::all()) set.insert(CheckupTasks::raw(task));
    return set;
}

// Takes the first `count` junk tasks in their declared order. The index is not checked, so `count`
// must not exceed the ten that systemJunk() holds; junkRaw(9) leaves out only the last,
// deletedUsers.
std::set<std::string> junkRaw(std::size_t count) {
    std::set<std::string> set;
    for (std::size_t i = 0; i < count; ++i) set.insert(CheckupTasks::raw(CheckupTasks::systemJunk()[i]));
    return set;
}

// Junk and trash each stand for several tasks behind one scanner, which stays while at least one
// applicable task is on. The other scanners follow a single task, whose name may differ:
// "protection" controls malware and "performance" controls maintenance. The order of scanners is
// fixed whatever is switched off.
TEST(CheckupPlanTest, WhichScannersAPlanRuns) {
    struct Case {
        const char* name;
        std::set<std::string> disabled;
        std::vector<std::string> scanners;
    };
    const std::vector<std::string> everything{"systemJunk",  "mail",    "trashBins",  "malware",
                                              "maintenance", "updates", "duplicates", "largeFiles"};
    const std::vector<Case> cases{
        {"nothing off", {}, everything},
        {"every junk task but one off",
         [] {
             // All ten junk tasks go in and one comes out, so userCaches alone has to keep the
             // junk scanner in the plan.
             auto all = junkRaw(10);
             all.erase("userCaches");
             return all;
         }(),
         everything},
        {"all junk off",
         junkRaw(10),
         {"mail", "trashBins", "malware", "maintenance", "updates", "duplicates", "largeFiles"}},
        {"user trash off", {"trashes"}, everything},
        {"every trash off",
         {"trashes", "iCloudTrash", "mountedTrashes"},
         {"systemJunk", "mail", "malware", "maintenance", "updates", "duplicates", "largeFiles"}},
        {"mail, protection and updates off",
         {"mail", "protection", "updates"},
         {"systemJunk", "trashBins", "maintenance", "duplicates", "largeFiles"}},
        {"performance, duplicates, large files off",
         {"performance", "duplicates", "largeFiles"},
         {"systemJunk", "mail", "trashBins", "malware", "updates"}},
        {"unknown names change nothing", {"somethingElse", "universalBinaries"}, everything},
        {"every task off", allRaw(), {"other"}},
    };
    for (const auto& c : cases) {
        // A new Recorder for each row keeps recorded sets from leaking between rows, and it lives
        // until the comparison is done.
        Recorder recorder;
        EXPECT_EQ(names(CheckupPlan::scanners(c.disabled, recorder.sources())), c.scanners) << c.name;
    }
}

using testsupport::ScopedSystemRoot;

TEST(CheckupPlanTest, SystemJunkSkipsSwitchedOffTasksAndNeverThinsBinaries) {
    testsupport::FakeMac mac;
    // The Mac-shaped root makes every task applicable, so the set handed to the junk source holds
    // no Mac-only names and universalBinaries can be checked alone. Declared after `mac`, it is
    // destroyed first, while the fake folder still exists.
    ScopedSystemRoot root(mac.root());
    Recorder recorder;
    CheckupPlan::scanners({}, recorder.sources());
    EXPECT_EQ(recorder.junkDisabled, std::set<std::string>{"universalBinaries"});

    // Nine and not ten, because with all junk tasks off the source would not be called and
    // junkDisabled would still hold the set from the plan above.
    std::set<std::string> nine = junkRaw(9);
    CheckupPlan::scanners(nine, recorder.sources());
    // The expected set is what the caller switched off plus universalBinaries, which the plan adds
    // itself whatever the caller passes.
    nine.insert("universalBinaries");
    EXPECT_EQ(recorder.junkDisabled, nine);
}

// The developer tools' junk, device backups, property-list preferences, deleted accounts, the
// cloud drive's trash and the applications' unused translations can exist only on a Mac-shaped
// system: on this system (and on a Linux-shaped tree) Settings does not offer them and a Checkup
// never runs them, whatever is stored for them; every other task applies everywhere. The
// translations need only the Applications folder their scanner reads.
TEST(CheckupPlanTest, TasksThatCannotApplyOnTheScannedSystemAreNotRun) {
    testsupport::FakeMac mac;
    testsupport::TemporaryFolder linuxRoot{"checkup-linux-root"};
    for (const char* folder : {"/usr/share/applications", "/var/lib/dpkg"})
        std::filesystem::create_directories(linuxRoot.path() + folder);
    const std::set<CheckupTask> macOnly{CheckupTask::xcodeJunk,         CheckupTask::backups,
                                        CheckupTask::brokenPreferences, CheckupTask::deletedUsers,
                                        CheckupTask::iCloudTrash,       CheckupTask::applicationLanguages};
    testsupport::TemporaryFolder applicationsOnly{"checkup-applications-only"};
    std::filesystem::create_directories(applicationsOnly.path() + "/Applications");
    struct Case {
        const char* name;
        platform::SystemPaths system;
        bool macShaped;
        bool applications;
    };
    // The first row reads the real root, so the test expects to run on a host that is neither
    // Mac-shaped nor has an Applications folder.
    const Case cases[] = {
        {"this system", platform::SystemPaths{"/"}, false, false},
        {"a Linux-shaped tree", platform::SystemPaths{linuxRoot.path()}, false, false},
        {"a tree with an Applications folder only", platform::SystemPaths{applicationsOnly.path()}, false, true},
        {"a Mac-shaped tree", platform::SystemPaths{mac.root()}, true, true},
    };
    for (const auto& c : cases) {
        for (CheckupTask task : CheckupTasks::all()) {
            // In the tree that has only an Applications folder, applicationLanguages passes
            // through the last term, while backups is in macOnly and fails all three. A task
            // outside macOnly, such as userLogs, passes on every system through the middle term.
            const bool applies =
                c.macShaped || !macOnly.count(task) || (task == CheckupTask::applicationLanguages && c.applications);
            EXPECT_EQ(CheckupTasks::canApply(task, c.system), applies) << c.name << ": " << CheckupTasks::raw(task);
        }
    }

    ScopedSystemRoot root("/");
    Recorder recorder;
    CheckupPlan::scanners({}, recorder.sources());
    // Nothing is switched off by the caller here: the names are the six Mac-only tasks plus
    // universalBinaries. The junk source even receives iCloudTrash, which is a trash task, whereas
    // the trash source below gets trash names only.
    EXPECT_EQ(recorder.junkDisabled,
              (std::set<std::string>{"universalBinaries", "xcodeJunk", "backups", "brokenPreferences", "deletedUsers",
                                     "iCloudTrash", "applicationLanguages"}));
    EXPECT_EQ(recorder.trashDisabled, std::set<std::string>{"iCloudTrash"});
    // Every other junk task off: those that cannot apply keep no system-junk scan going.
    std::set<std::string> others = junkRaw(10);
    // Erasing these five leaves the other junk tasks switched off by name. The junk scanner must
    // still disappear, because a task that cannot apply counts as off even when the stored set
    // does not mention it.
    for (const char* never : {"xcodeJunk", "backups", "brokenPreferences", "deletedUsers", "applicationLanguages"})
        others.erase(never);
    EXPECT_EQ(names(CheckupPlan::scanners(others, recorder.sources())),
              (std::vector<std::string>{"mail", "trashBins", "malware", "maintenance", "updates", "duplicates",
                                        "largeFiles"}));
}

TEST(CheckupPlanTest, TrashBinsSkipOnlySwitchedOffGroups) {
    Recorder recorder;
    // The cloud drive's trash can never apply on this system, so it is always among them.
    CheckupPlan::scanners({"trashes", "mail", "userLogs"}, recorder.sources());
    // The names of mail and userLogs are filtered out before the trash source is called, since
    // they are not trash tasks.
    EXPECT_EQ(recorder.trashDisabled, (std::set<std::string>{"trashes", "iCloudTrash"}));
    // A second plan from the same sources starts afresh: "trashes" from the first call is not
    // carried over.
    CheckupPlan::scanners({}, recorder.sources());
    EXPECT_EQ(recorder.trashDisabled, std::set<std::string>{"iCloudTrash"});
}

TEST(CheckupPlanTest, EveryTaskOffFailsTheScanWithItsMessage) {
    // Building the plan does not throw. It returns a single scanner that raises the error when
    // run, so the message arrives through the scan itself.
    const auto list = CheckupPlan::scanners(allRaw());
    ASSERT_EQ(list.size(), 1u);
    try {
        list.front()->scan(ScanContext{}, {});
        // Reached only if scan() returns. FAIL records the failure and leaves the test by
        // returning, so the catch below does not swallow it.
        FAIL() << "the scan went on";
    } catch (const CheckupPlan::AllTasksDisabled& error) {
        EXPECT_STREQ(error.what(),
                     "Every Checkup task is turned off. Turn some on in Settings \u203A Checkup, then scan again.");
    }
}

TEST(CheckupTaskTest, RawValuesTitlesAndGroups) {
    ASSERT_EQ(CheckupTasks::all().size(), 19u);
    // Each task must survive the trip to its raw name and back, because the raw name is what gets
    // stored in the settings.
    for (CheckupTask task : CheckupTasks::all()) EXPECT_EQ(CheckupTasks::fromRaw(CheckupTasks::raw(task)), task);
    // Matching is case-sensitive: "userCaches" is a task, while "UserCaches" and the empty string
    // give nullopt.
    EXPECT_EQ(CheckupTasks::fromRaw("UserCaches"), std::nullopt);
    EXPECT_EQ(CheckupTasks::fromRaw(""), std::nullopt);
    EXPECT_EQ(CheckupTasks::title(CheckupTask::brokenStartupItems), "Broken Login Items and Background Services");
    EXPECT_EQ(CheckupTasks::title(CheckupTask::mountedTrashes), "Trash on Other Drives");
    EXPECT_EQ(CheckupTasks::systemJunk().size(), 10u);
    EXPECT_EQ(CheckupTasks::systemJunk().back(), CheckupTask::deletedUsers);
    EXPECT_EQ(CheckupTasks::trash(),
              (std::vector<CheckupTask>{CheckupTask::trashes, CheckupTask::iCloudTrash, CheckupTask::mountedTrashes}));
}

class CheckupTaskDefaultsTest : public ::testing::Test {
protected:
    // Must stay above `defaults`, whose initialiser uses this folder's path; members are
    // initialised in the order they are declared. GoogleTest builds a new fixture for each test,
    // so settings do not carry over from one test to the next.
    testsupport::TemporaryFolder folder{"checkup-tasks"};
    platform::UserDefaults defaults{folder / "defaults.plist"};
};

// userLogs is switched off before backups, yet the list reads backups, userLogs. Sorting makes the
// stored value depend only on which tasks are off.
TEST_F(CheckupTaskDefaultsTest, WritesASortedListWhateverTheOrderOfClicks) {
    CheckupTasks::setEnabled(CheckupTask::userLogs, false, defaults);
    CheckupTasks::setEnabled(CheckupTask::backups, false, defaults);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), (std::vector<std::string>{"backups", "userLogs"}));
    // Switching off again, or on a task that is on, writes the same list.
    CheckupTasks::setEnabled(CheckupTask::backups, false, defaults);
    CheckupTasks::setEnabled(CheckupTask::mail, true, defaults);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), (std::vector<std::string>{"backups", "userLogs"}));
    CheckupTasks::setEnabled(CheckupTask::userLogs, true, defaults);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), std::vector<std::string>{"backups"});
}

// Names that match no task are kept and sorted in with the rest, so changing one setting does not
// drop entries this code does not recognise.
TEST_F(CheckupTaskDefaultsTest, CarriesUnknownEntriesAndReplacesAValueOfTheWrongType) {
    defaults.setStringArray(CheckupTasks::kDisabledKey, {"zzz", "legacy"});
    CheckupTasks::setEnabled(CheckupTask::updates, false, defaults);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), (std::vector<std::string>{"legacy", "updates", "zzz"}));

    // A number under the key reads as no disabled tasks instead of failing, and the next change
    // overwrites it with a proper list holding just "mail".
    defaults.setInt(CheckupTasks::kDisabledKey, 3);
    EXPECT_TRUE(CheckupTasks::disabled(defaults).empty());
    CheckupTasks::setEnabled(CheckupTask::mail, false, defaults);
    EXPECT_EQ(defaults.stringArray(CheckupTasks::kDisabledKey), std::vector<std::string>{"mail"});
}

}  // namespace checkup_plan_tests
}  // namespace sorvanto
