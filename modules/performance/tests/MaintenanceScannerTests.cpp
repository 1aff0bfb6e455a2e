// The maintenance scanner with fixed probes, and the readers of the snapshot listing and the
// search-index tools.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "modules/performance/MaintenanceCatalogue.h"
#include "modules/performance/MaintenanceCommand.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/performance/SpotlightStatus.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using T = MaintenanceTask;
using Indexing = SpotlightStatus::Indexing;
using platform::LocalSnapshots::Listing;
using platform::LocalSnapshots::Snapshot;
using platform::LocalSnapshots::Tool;

// snapper's snapshots "root" 1 to n.
Listing snapperSnapshots(int n) {
    // The IDs run from "1" to n as text. With n = 0 the listing still names snapper as installed,
    // which stands for a tool that was asked and had nothing to report.
    Listing listing;
    listing.installed = {Tool::snapper};
    for (int i = 1; i <= n; ++i) listing.snapshots.push_back({Tool::snapper, "root", std::to_string(i)});
    return listing;
}

// The other system's commands, with this system's thinning (the other system's is gone).
MaintenancePlatform macWithThinning() {
    auto platform = MaintenancePlatform::macOS();
    // The macOS platform leaves this function empty, and the scanner tests need it filled to see a
    // thinning item. The local variable does not hide the namespace of the same name, because
    // lookup before "::" ignores variables.
    platform.thinCommand = platform::LocalSnapshots::thinCommand;
    return platform;
}

// Probes with fixed answers that count their calls.
struct ProbeAnswers {
    Listing snapshots;
    std::int64_t estimate = 0;
    SpotlightStatus spotlight;
    bool periodic = false;
    // The counters sit behind shared pointers so that the copies made by probes() count into the
    // same numbers the test reads afterwards. They are atomic so that calls from several threads
    // would still add up.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> spotlightCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> snapshotCalls = std::make_shared<std::atomic<int>>(0);

    MaintenanceScanner::Probes probes() const {
        MaintenanceScanner::Probes p;
        // The probes keep a copy of the answers as they are now. Changing a field later has no
        // effect on a scanner already built; a new call to probes() is needed, while the counters
        // go on counting across all of them.
        auto self = *this;
        // A snapshot call raises both the total and its own counter, so a test can check that
        // nothing was asked at all or that one probe was asked exactly once.
        p.localSnapshots = [self] {
            ++*self.calls;
            ++*self.snapshotCalls;
            return self.snapshots;
        };
        p.purgeableEstimate = [self] {
            ++*self.calls;
            return self.estimate;
        };
        p.spotlight = [self] {
            ++*self.calls;
            ++*self.spotlightCalls;
            return self.spotlight;
        };
        p.periodicInstalled = [self] {
            ++*self.calls;
            return self.periodic;
        };
        return p;
    }
};

// An Intel machine on 14.5 with APFS: in the performance flow this allows the memory purge and
// thinning, while the version rules out the periodic scripts.
const MaintenanceEnvironment kIntel14{false, 14, 5, true};

struct ScanRun {
    std::vector<CleanCategory> categories;
    std::vector<ProgressUpdate> progress;
};

// The default home does not exist, so no Mail index is found and the Mail task stays out unless a
// test supplies a home of its own.
ScanRun runScan(const MaintenanceScanner& scanner, const std::string& home = "/nonexistent-home") {
    ScanRun run;
    ScanContext context;
    context.home = home;
    std::mutex mutex;
    run.categories = scanner.scan(context, [&](const ProgressUpdate& update) {
        // The lock keeps the list intact should the scanner report progress from more than one
        // thread.
        std::lock_guard lock(mutex);
        run.progress.push_back(update);
    });
    return run;
}

// The IDs are flattened in display order, so comparing them checks the order of the items as well
// as their presence.
std::vector<std::string> ids(const ScanRun& run) {
    std::vector<std::string> result;
    for (const auto& category : run.categories) {
        for (const auto& item : category.allItems()) result.push_back(item.id);
    }
    return result;
}

TEST(MaintenanceScanner, OffersTheCatalogueItemsInTaskOrderInOneCategory) {
    ProbeAnswers answers;
    answers.estimate = 3'000'000'000;
    answers.snapshots = snapperSnapshots(3);
    // Indexing is on and not busy, which is one of the states in which the rebuild is offered.
    answers.spotlight = {Indexing::enabled, false};
    const MaintenanceScanner scanner(MaintenanceFlow::performance, kIntel14, answers.probes(), macWithThinning());
    const auto run = runScan(scanner);
    // The count is asserted and not merely expected, because the next line reads the first
    // category and would be out of bounds on an empty result.
    ASSERT_EQ(run.categories.size(), 1u);
    const auto& category = run.categories[0];
    EXPECT_EQ(category.id, "maintenance");
    EXPECT_EQ(category.title, "Maintenance Tasks");
    EXPECT_EQ(category.summary, "Recommended tasks that keep the system running smoothly.");
    EXPECT_EQ(category.symbol, "wrench.and.screwdriver.fill");
    // With nothing held back, the note is the administrator sentence alone; reasons for tasks not
    // offered would be added after it.
    EXPECT_EQ(category.note, MaintenanceCatalogue::administratorNote());
    EXPECT_FALSE(category.managerTitle);
    ASSERT_EQ(category.groups.size(), 1u);
    EXPECT_EQ(category.groups[0].id, "tasks");
    EXPECT_EQ(category.groups[0].title, "Maintenance Tasks");
    EXPECT_FALSE(category.groups[0].subtitle);
    EXPECT_EQ(category.groups[0].icon, ItemIcon(ItemIcons::Symbol{"wrench.and.screwdriver"}));
    // Two tasks are absent for different reasons: Mail has no index in this home, and the periodic
    // scripts are not offered from version 14 on.
    EXPECT_EQ(ids(run),
              (std::vector<std::string>{"task:freeUpPurgeableSpace", "task:freeUpRAM", "task:flushDNS",
                                        "task:reindexSpotlight", "task:repairPermissions", "task:thinSnapshots"}));
    const auto items = category.allItems();
    // Thinning is last in the task order and purgeable space first, so the two ends of the list
    // are enough to reach their details.
    EXPECT_EQ(items.back().detail,
              "3 local snapshots. Removes the snapshots the snapshot tool's own cleanup rules can spare. Needs your "
              "administrator password.");
    EXPECT_EQ(items.front().detail, "Releases up to 3 GB of purgeable data, such as old caches and local snapshots.");
    // Progress: 0.1, Spotlight at 0.4, snapshots at 0.6, then 1.0 without detail.
    ASSERT_EQ(run.progress.size(), 4u);
    // The fractions are compared exactly, so each has to be the plain figure and not a sum of
    // steps that might round differently.
    EXPECT_EQ(run.progress[0].fraction, 0.1);
    EXPECT_EQ(run.progress[0].detail, "Checking maintenance tasks");
    EXPECT_EQ(run.progress[1].fraction, 0.4);
    EXPECT_EQ(run.progress[1].detail, "Checking the search index");
    EXPECT_EQ(run.progress[2].fraction, 0.6);
    EXPECT_EQ(run.progress[2].detail, "Looking for local snapshots");
    EXPECT_EQ(run.progress[3].fraction, 1.0);
    EXPECT_FALSE(run.progress[3].detail);
}

TEST(MaintenanceScanner, ProbeAnswersDecideWhatIsOffered) {
    struct Case {
        const char* name;
        std::int64_t estimate;
        SpotlightStatus spotlight;
        Listing snapshots;
        bool offersPurgeable;
        bool offersSpotlight;
        // The tail starts with a space because it is compared as joined directly to the
        // administrator note.
        std::string noteTail;      // after the administrator note
        std::string snapshotText;  // empty: no snapshot item
    };
    const std::string off = " Rebuild Search Index is not offered because search indexing is turned off.";
    const std::string busy =
        " Rebuild Search Index is not offered while the search index is busy indexing. Scan again once it has "
        "finished.";
    // The threshold is inclusive: 99,999,999 bytes offer nothing and 100,000,000 do. An unknown
    // indexing state does not block the rebuild; only "disabled" or "busy" does, and "disabled"
    // wins when both hold. For a failed listing, the tool's own message follows the fixed sentence
    // in the note.
    const std::vector<Case> cases{
        {"just below the purgeable threshold", 99'999'999, {Indexing::unknown, false}, {}, false, true, "", ""},
        {"exactly the threshold", 100'000'000, {Indexing::enabled, false}, {}, true, true, "", ""},
        {"indexing off", 0, {Indexing::disabled, false}, {}, false, false, off, ""},
        {"off and busy: only the first note", 0, {Indexing::disabled, true}, {}, false, false, off, ""},
        {"busy", 0, {Indexing::enabled, true}, {}, false, false, busy, ""},
        {"one snapshot",
         0,
         {Indexing::unknown, false},
         snapperSnapshots(1),
         false,
         true,
         "",
         "1 local snapshot. Removes the snapshots the snapshot tool's own cleanup rules can spare. Needs your "
         "administrator password."},
        // Snapshots that could not be listed are not offered, and the note says why in the user's words.
        {"not listed",
         0,
         {Indexing::unknown, false},
         Listing{{Tool::snapper}, {}, {"snapper lists snapshots only for ... Allow it in Settings."}, {Tool::snapper}},
         false,
         true,
         " Thin Local Snapshots is not offered because the local snapshots could not be listed. snapper lists "
         "snapshots only for ... Allow it in Settings.",
         ""},
        // Listed and none there: nothing to thin and nothing to explain.
        {"none kept", 0, {Indexing::unknown, false}, snapperSnapshots(0), false, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeAnswers answers;
        answers.estimate = c.estimate;
        answers.spotlight = c.spotlight;
        answers.snapshots = c.snapshots;
        // Flow, machine and platform stay the same for each row, so a difference in the result can
        // only come from the probe answers.
        const MaintenanceScanner scanner(MaintenanceFlow::performance, kIntel14, answers.probes(), macWithThinning());
        const auto run = runScan(scanner);
        ASSERT_EQ(run.categories.size(), 1u);
        const auto found = ids(run);
        const auto has = [&](T task) { return std::find(found.begin(), found.end(), itemID(task)) != found.end(); };
        EXPECT_EQ(has(T::freeUpPurgeableSpace), c.offersPurgeable);
        EXPECT_EQ(has(T::reindexSpotlight), c.offersSpotlight);
        // An empty expected text doubles as "no snapshot item", both for a listing that failed and
        // for one that was empty.
        EXPECT_EQ(has(T::thinSnapshots), !c.snapshotText.empty());
        EXPECT_FALSE(has(T::speedUpMail));  // no Mail data in this home
        // The whole note is compared, so a stray explanation fails the test too, for example one
        // about snapshots when there are simply none.
        EXPECT_EQ(run.categories[0].note, MaintenanceCatalogue::administratorNote() + c.noteTail);
        if (!c.snapshotText.empty()) {
            // The thinning item can be taken from the end because it is last in the task order.
            EXPECT_EQ(run.categories[0].allItems().back().detail, c.snapshotText);
        }
    }
}

// This system with its tools all installed or none, and the memory and DNS tasks as if absent.
MaintenancePlatform platformWith(bool installed) {
    // One switch sets all three tools, so a test sees either a fully equipped system or one with
    // nothing installed.
    MaintenancePlatform::Facilities f;
    f.searchIndex = [installed] {
        return installed ? std::optional(platform::SearchIndex::Indexer::tracker) : std::nullopt;
    };
    f.periodicScripts = [installed] { return installed; };
    f.snapper = [installed] { return installed; };
    auto platform = MaintenancePlatform::here(f);
    // The old function is copied into the capture before it is replaced, so the new one calls the
    // original and not itself. Memory and DNS are ruled out because their answer depends on the
    // machine running the tests.
    platform.runs = [runs = platform.runs](T task) {
        return task != T::freeUpRAM && task != T::flushDNS && runs(task);
    };
    return platform;
}

// This system offers the search index, the periodic scripts and snapshot thinning where their
// tools are installed, each through its time-limited command; where none is, the note says so.
TEST(MaintenanceScanner, ThisSystemOffersTheIndexScriptsAndThinningWhereTheirToolsAre) {
    // The other system's conditions (its version, its file system) do not hide a task here.
    const MaintenanceEnvironment linux{false, 14, 0, false};
    ProbeAnswers answers;
    answers.snapshots = snapperSnapshots(1);
    answers.periodic = true;
    answers.spotlight = {Indexing::unknown, false};
    const auto run =
        runScan(MaintenanceScanner(MaintenanceFlow::performance, linux, answers.probes(), platformWith(true)));
    ASSERT_EQ(run.categories.size(), 1u);
    // Purgeable space and the permissions reset do not run on this system, and Mail has no index
    // in this home, which leaves these three.
    EXPECT_EQ(ids(run),
              (std::vector<std::string>{"task:reindexSpotlight", "task:periodicScripts", "task:thinSnapshots"}));
    const auto items = run.categories[0].allItems();
    EXPECT_EQ(items[0].name, "Rebuild Search Index");
    // The false marks a command run as the user, since the search index belongs to that user. It
    // still gets the watchdog, here with 120 seconds.
    EXPECT_EQ(items[0].action,
              ItemAction(ItemActions::Command{
                  MaintenanceCommand::bounded({"/usr/bin/tracker3", "reset", "--filesystem"}, 120), false}));
    EXPECT_FALSE(items[0].requiresAdmin);
    EXPECT_FALSE(items[0].selectedByDefault);
    // The scripts and the thinning both need root, unlike the index rebuild before them.
    for (const auto& item : {items[1], items[2]}) {
        const auto& command = std::get<ItemActions::Command>(item.action);
        EXPECT_TRUE(command.privileged);
        EXPECT_TRUE(item.requiresAdmin);
        EXPECT_EQ(command.arguments[0], "/bin/sh");  // the watchdog
    }
    // The watchdog puts the command's own arguments at the end, so the last element shows what is
    // acted on: the last script folder here, and the snapshot's configuration "root" for thinning.
    EXPECT_EQ(std::get<ItemActions::Command>(items[1].action).arguments.back(), "/etc/cron.monthly");
    EXPECT_EQ(std::get<ItemActions::Command>(items[2].action).arguments.back(), "root");
    EXPECT_TRUE(items[2].tags.count("snapshots"));
    // snapper is listed once per scan: the count and the command come from that one listing.
    EXPECT_EQ(*answers.snapshotCalls, 1);

    // With no tool installed and no other task to offer there is no category at all, so the
    // reasons for the missing tools are not shown either.
    const auto bare =
        runScan(MaintenanceScanner(MaintenanceFlow::performance, linux, answers.probes(), platformWith(false)));
    EXPECT_TRUE(bare.categories.empty());

    // Thinning the only task this computer has, and the snapshots could not be listed: the result
    // says so rather than reading as a system with nothing to do.
    MaintenancePlatform thinningOnly = platformWith(true);
    // The platform is narrowed in the same way as in the helper: the previous function is captured
    // first, then asked only about thinning.
    thinningOnly.runs = [runs = thinningOnly.runs](T task) { return task == T::thinSnapshots && runs(task); };
    // The listing names snapper as installed, holds no snapshots and carries a message. The change
    // comes before probes() is called again, so the next scanner sees it.
    answers.snapshots = Listing{{Tool::snapper}, {}, {"snapper could not be reached."}, {Tool::snapper}};
    const auto unlisted =
        runScan(MaintenanceScanner(MaintenanceFlow::performance, linux, answers.probes(), thinningOnly));
    ASSERT_EQ(unlisted.categories.size(), 1u);
    // The category exists only for its note: it has no items, and the flag tells that apart from a
    // category with something to run.
    EXPECT_TRUE(unlisted.categories[0].explainsResult);
    EXPECT_EQ(unlisted.categories[0].itemCount(), 0);
    ASSERT_TRUE(unlisted.categories[0].note);
    EXPECT_NE(unlisted.categories[0].note->find("Thin Local Snapshots is not offered because the local snapshots "
                                                "could not be listed. snapper could not be reached."),
              std::string::npos)
        << *unlisted.categories[0].note;
    // Beside an offered task, the note names the missing tools.
}

TEST(MaintenanceScanner, CheckupAsksNeitherSpotlightNorSnapshotsAndJumpsTo100Percent) {
    ProbeAnswers answers;
    answers.estimate = 0;
    // This machine has APFS and would get thinning in another flow, so its absence here is the
    // doing of checkup.
    const MaintenanceScanner scanner(MaintenanceFlow::checkup, MaintenanceEnvironment{true, 14, 5, true},
                                     answers.probes(), MaintenancePlatform::macOS());
    const auto run = runScan(scanner);
    // Purgeable space belongs to this flow too but drops out because the estimate is 0, which
    // leaves the DNS flush.
    EXPECT_EQ(ids(run), (std::vector<std::string>{"task:flushDNS"}));
    EXPECT_EQ(*answers.spotlightCalls, 0);
    EXPECT_EQ(*answers.snapshotCalls, 0);
    // The total proves more than the two zeros above: the probe for the periodic scripts was not
    // asked either.
    EXPECT_EQ(*answers.calls, 1);  // the estimate only
    // The steps at 0.4 and 0.6 belong to the probes that are skipped, so the progress goes
    // straight from 0.1 to 1.0.
    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[0].fraction, 0.1);
    EXPECT_EQ(run.progress[1].fraction, 1.0);
}

TEST(MaintenanceScanner, AScanCancelledBeforeItStartsThrowsAtTheFirstTask) {
    ProbeAnswers answers;
    const MaintenanceScanner scanner(MaintenanceFlow::performance, kIntel14, answers.probes(),
                                     MaintenancePlatform::macOS());
    std::stop_source stop;
    stop.request_stop();
    // The stop request reaches the scan through this scope and not through an argument, so the
    // scope has to stay alive until the scan has returned or thrown.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    std::vector<ProgressUpdate> progress;
    ScanContext context;
    EXPECT_THROW(scanner.scan(context, [&](const ProgressUpdate& u) { progress.push_back(u); }),
                 concurrency::CancellationError);
    // The first progress report comes before the check for cancellation, so exactly one update
    // arrives. No probe has run by then, and no final 1.0 follows.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].fraction, 0.1);
    EXPECT_EQ(*answers.calls, 0);
}

TEST(MaintenanceScanner, OffersMailWithTheIndexPathAndSize) {
    testsupport::FakeMac mac;
    // The helper returns the path of the file it made, which is then the path expected in the
    // item. The size is chosen to show decimal rounding: 40,960 bytes are 40.96 KB and read as 41
    // KB, where units of 1024 would give 40.
    const std::string index = mac.fileOfSize(mac.inHome("Library/Mail/V10/MailData/Envelope Index"), 40960);
    ProbeAnswers answers;
    const MaintenanceScanner scanner(MaintenanceFlow::performance, kIntel14, answers.probes(),
                                     MaintenancePlatform::macOS());
    const auto run = runScan(scanner, mac.home());
    ASSERT_EQ(run.categories.size(), 1u);
    const auto items = run.categories[0].allItems();
    const auto mail =
        std::find_if(items.begin(), items.end(), [](const CleanItem& i) { return i.id == "task:speedUpMail"; });
    // The iterator is used on the following lines, so the test must stop here if the item was not
    // found.
    ASSERT_NE(mail, items.end());
    EXPECT_EQ(mail->paths, (std::vector<std::string>{index}));
    EXPECT_EQ(mail->detail,
              "Rebuilds Mail's message index (41 KB) for faster searching. Mail has to be closed while "
              "it runs.");
}

// Purgeable space and the permissions reset have no counterpart here and ask no probe; the
// search index and scripts without their tools say so beside the tasks that are offered.
TEST(MaintenanceScanner, ThisSystemHidesTheTasksWithoutCounterpartAndAsksNoProbeForThem) {
    // Each of these answers would speak for offering its task. If the scanner asked one by
    // mistake, the call counter would show it.
    ProbeAnswers answers;
    answers.estimate = 9'000'000'000;
    answers.snapshots = snapperSnapshots(1);
    answers.periodic = true;
    MaintenancePlatform platform = platformWith(false);
    // The wrapped function comes from a second, identical platform. The pair is forced on, so the
    // result does not depend on the machine running the tests.
    platform.runs = [runs = platformWith(false).runs](T task) {
        // The machine-dependent pair as if present, the rest as this system has them.
        return task == T::freeUpRAM || task == T::flushDNS || runs(task);
    };
    const MaintenanceScanner scanner(MaintenanceFlow::performance, MaintenanceEnvironment{false, 13, 6, true},
                                     answers.probes(), platform);
    const auto run = runScan(scanner);
    EXPECT_EQ(ids(run), (std::vector<std::string>{"task:freeUpRAM", "task:flushDNS"}));
    // The platform's own answer comes first: a task that does not run here is dropped before its
    // probe is called, even though periodic was set to true.
    EXPECT_EQ(*answers.calls, 0);
    // The reasons follow the task order, index before scripts, each after a space. Missing snapper
    // adds no sentence, and neither do the tasks that have no counterpart on this system.
    EXPECT_EQ(run.categories[0].note,
              MaintenanceCatalogue::administratorNote() +
                  " Rebuild Search Index is not offered because no search indexer is installed (looked for Tracker's "
                  "tracker3 and Baloo's balooctl). Run Maintenance Scripts is not offered because run-parts or the "
                  "daily, weekly and monthly script folders are missing.");
}

TEST(MaintenanceScanner, NothingOfferedGivesNoCategory) {
    ProbeAnswers answers;
    MaintenancePlatform platform = MaintenancePlatform::macOS();
    // Refusing each task at the platform leaves nothing to list. The result is then an empty list
    // and not a category without items.
    platform.runs = [](T) { return false; };
    const MaintenanceScanner scanner(MaintenanceFlow::performance, kIntel14, answers.probes(), platform);
    EXPECT_TRUE(runScan(scanner).categories.empty());
}

TEST(SpotlightReading, IndexingStateFromTheToolsText) {
    // Only the section under "/:" counts, wherever it stands in the text, so another volume's
    // state is ignored. In that section "Indexing enabled" is matched in either case, and the
    // other texts tried, an error included, read as disabled. Text without such a section gives
    // unknown.
    const std::vector<std::pair<std::string, Indexing>> cases{
        {"/:\n\tIndexing ENABLED.", Indexing::enabled},
        {"/:\n\tIndexing enabled.\n/Volumes/x:\n\tIndexing disabled.", Indexing::enabled},
        {"/Volumes/x:\n\tIndexing disabled.\n/:\n\tIndexing enabled.", Indexing::enabled},
        {"/:\n\tIndexing and searching disabled.", Indexing::disabled},
        {"/:\n\tNo index.", Indexing::disabled},
        {"/:\n\tError: read-only volume", Indexing::disabled},
        {"Error: unknown failure", Indexing::unknown},
        {"", Indexing::unknown},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SpotlightStatus::parseIndexing(text), expected) << text;
}

TEST(SpotlightReading, IndexerLoadSumsTheListedProcesses) {
    // Each line is a load followed by a process name, and only listed names count: 38.0 plus 2.5
    // gives 40.5, with Safari left out. Names are case-sensitive, a decimal comma is accepted, and
    // trailing spaces or a carriage return are ignored. A line whose number cannot be read adds
    // nothing, so "abc mds" beside "10 mdsync" gives 10. Sums may exceed 100.
    const std::vector<std::pair<std::string, double>> cases{
        {" 38.0 mdworker_shared\n  2.5 mds\n 90.0 Safari\n", 40.5},
        {" 39.9 mds_stores\n", 39.9},
        {" 12,5 mds\n", 12.5},
        {" 50.0 MDS\n 50.0 mds_Stores\n", 0},
        {"25 mds\n25 corespotlightd\r\n", 50},
        {"abc mds\n 10 mdsync\n", 10},
        {"10\nmds\n", 0},
        {"", 0},
        {" 150.0 mdworker\n", 150},
        {" 5.0 mds  \n", 5},
    };
    for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(SpotlightStatus::indexingCPU(text), expected) << text;
    // The table above has a counted row for each of the six names, so a name added to the list
    // should get a row there as well.
    EXPECT_EQ(SpotlightStatus::indexingProcesses().size(), 6u);
}

}  // namespace
}  // namespace sorvanto
