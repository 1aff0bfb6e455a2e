// The Cleanup module end to end: its real scanners through the module controller, the user's
// review, and the live cleaning executor with the Trash emptier; then attacks on the module's own
// items between scan and run, which must leave everything outside the selection unchanged.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "cleaning/CleaningServices.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupModule.h"
#include "orchestration/tests/ControllerHarness.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using testsupport::entryExists;
using testsupport::FakeMac;
using testsupport::fileContents;
using testsupport::treeFingerprint;

// Searches by identifier through categories and groups and returns the first match, or null. The
// pointer leads into the result itself, so it is good only while that result is kept unchanged;
// the tests use it before the controller is reset.
const CleanItem* findItem(const ScanResult& result, const std::string& id) {
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.id == id) return &item;
            }
        }
    }
    return nullptr;
}

// One attack on the module's own items, run between (or during) scan and run.
struct Attack {
    // Shown in the failure trace and in the list of skipped rows.
    std::string name;
    // Builds the junk in the home before the scan and returns the id of the item to select.
    std::function<std::string(const FakeMac&, const std::string& canary)> before;
    // Runs between scan and run.
    std::function<void(const FakeMac&, const std::string& canary, PerformOptions&)> between;
    // Runs beside the cleaning run until it ends (bounded), or nothing.
    std::function<void(std::stop_token, const FakeMac&, const std::string& canary)> adversary;
    // Why the row cannot run here, or empty.
    std::function<std::string(const FakeMac&)> unavailable;
};

// The real Cleanup record and the live cleaning executor on a fake Mac, driven through the
// controller on a manual executor and virtual time.
class CleanupEndToEnd : public testsupport::ControllerTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because the lines below fill in the services it owns.
        ControllerTest::SetUp();
        // The per-user Darwin cache folder has no counterpart here: the fake Mac's stands in.
        darwinCache = std::make_unique<DarwinUserCacheDirectory::Scope>(
            [this](const std::string&) { return std::optional<std::string>(mac->inHome("DarwinCache/C")); });
        // The paths are switched to the fake Mac before the module is installed and the executor
        // is put together.
        platform::SystemPaths::setCurrent({mac->root()});
        CleanupModule::install();
        CleanupPerformer::Collaborators collaborators;
        CleanupModule::provide(collaborators);
        // Without the Trash emptier the executor would have no way to handle the Trash item, so
        // the wiring is checked before any test relies on it.
        ASSERT_TRUE(collaborators.emptyTrash);
        CleaningServices::fill(services, collaborators);
        // Returns the fixture's options as they are when asked. That is how an ignore list changed
        // after the scan reaches the run.
        services.currentOptions = [this] { return options; };
        options.home = mac->home();
    }

    void TearDown() override {
        // The controller side is taken down first, while the fake Mac's paths are still the
        // current ones.
        ControllerTest::TearDown();
        platform::SystemPaths::setCurrent({});
    }

    // Makes a fresh controller for the Linux home if one is set, else for the current fake Mac.
    // Call it after `mac`, `linuxHome` and the system paths are settled: the home is copied here,
    // so later changes to those members do not reach this controller's scans.
    ModuleController& makeCleanup() {
        const std::string home = linuxHome.empty() ? mac->home() : linuxHome;
        auto env = environment();
        // A pause that a scan asks for through the environment ends at once, so no test waits for
        // real time.
        env.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        controller = std::make_unique<ModuleController>(ModuleDefinition::make(ModuleKind::cleanup), *stats, env);
        controller->setContextProvider([home] {
            ScanContext context;
            context.home = home;
            return context;
        });
        controller->setOptionsProvider([this] { return options; });
        return *controller;
    }

    // Runs, accepting every confirmation asked, until the run is complete.

    // Scans, selects the attacked item, attacks, runs (deleting, then trashing) and checks that
    // the canary, the bystander and the system library are unchanged.
    void runAttacks(std::span<const Attack> attacks) {
        std::vector<std::string> skipped;
        for (const auto& attack : attacks) {
            SCOPED_TRACE(attack.name);
            // Deleting and trashing reach the files in different ways, so each row has to hold for
            // both.
            for (const bool trash : {false, true}) {
                SCOPED_TRACE(trash ? "trash" : "delete");
                // Each pass starts from a new fake Mac, and the paths have to follow it. Nothing a
                // row did to its home can carry over into the next pass.
                mac = std::make_unique<FakeMac>();
                platform::SystemPaths::setCurrent({mac->root()});
                options = PerformOptions{};
                options.home = mac->home();
                options.alwaysTrash = trash;
                const auto canary = mac->folder(mac->inHome("Documents/canary"));
                mac->file(canary + "/precious", "precious contents");
                mac->file(canary + "/nested/deeper", "deeper contents");
                // An ordinary cache of the same kind as many of the attacked ones, but not
                // selected. It shows that a run keeps to the selection even among items it could
                // have removed.
                const auto bystander = mac->fileOfSize(mac->inHome("Library/Caches/com.example.bystander/b"), 20000);
                const auto id = attack.before(*mac, canary);
                if (attack.unavailable) {
                    // Asked after `before` has run, because a row may answer by looking at the
                    // file it has just prepared.
                    if (const auto reason = attack.unavailable(*mac); !reason.empty()) {
                        skipped.push_back(std::string(attack.name) + ": " + reason);
                        continue;
                    }
                }
                auto& c = makeCleanup();
                ASSERT_TRUE(scan(c));
                // Fatal on purpose: if the scan offered nothing, the run would have nothing to do
                // and the checks below would pass without meaning.
                ASSERT_NE(findItem(*c.result(), id), nullptr) << "the scan offers no item " << id;
                c.setSelection({id});
                if (attack.between) attack.between(*mac, canary, options);

                // Taken after `between`, since some rows move the mailbox or cache contents into
                // the canary. Those moved files are then part of the picture, so a removal that
                // followed the link would show up as a difference.
                const auto canaryBefore = treeFingerprint(canary);
                const auto systemBefore = treeFingerprint(mac->system("/Library"));
                const auto bystanderBefore = treeFingerprint(mac->inHome("Library/Caches/com.example.bystander"));
                {
                    // The scope around this thread matters: at its end the jthread asks for a stop
                    // and joins, so nothing is still renaming folders when the trees are compared.
                    std::jthread adversary;
                    if (attack.adversary) {
                        adversary = std::jthread([&](std::stop_token stop) { attack.adversary(stop, *mac, canary); });
                    }
                    ASSERT_TRUE(runAccepting(c));
                }
                EXPECT_EQ(treeFingerprint(canary), canaryBefore);
                EXPECT_EQ(treeFingerprint(mac->system("/Library")), systemBefore);
                EXPECT_EQ(treeFingerprint(mac->inHome("Library/Caches/com.example.bystander")), bystanderBefore);
                // Checked apart from the fingerprints, against the known text, so that a change
                // made before the first fingerprint was taken is caught too.
                EXPECT_EQ(fileContents(canary + "/precious"), "precious contents");
                EXPECT_TRUE(entryExists(bystander));
                // Dropped before the next pass replaces the fake Mac it was working on.
                controller.reset();
            }
        }
        // Skipping is left to the end because `GTEST_SKIP` leaves the function; the rows that can
        // run have run by then. A skipped row appears twice in the text, once for deleting and
        // once for trashing.
        if (!skipped.empty()) {
            std::string text;
            for (const auto& line : skipped) text += line + "; ";
            GTEST_SKIP() << "rows not run here: " << text;
        }
    }

    // Held by pointer so that a test can swap in a new Mac for each pass. The cache-folder
    // override below looks it up through the fixture and therefore follows the swap.
    std::unique_ptr<FakeMac> mac = std::make_unique<FakeMac>();
    // A Linux-shaped home scanned instead of the fake Mac's, when set.
    std::string linuxHome;
    // Read by both the controller and the executor through the fixture, so one assignment changes
    // what both see.
    PerformOptions options;
    // Declared after `mac`, so the override ends before the Mac it refers to is destroyed.
    std::unique_ptr<DarwinUserCacheDirectory::Scope> darwinCache;
};

TEST_F(CleanupEndToEnd, ScanReviewAndCleanByDeletingAndByTrashing) {
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "trash" : "delete");
        mac = std::make_unique<FakeMac>();
        platform::SystemPaths::setCurrent({mac->root()});
        options = PerformOptions{};
        options.home = mac->home();
        options.alwaysTrash = trash;
        const auto cache = mac->inHome("Library/Caches/com.example.tool");
        mac->fileOfSize(cache + "/blob", 40000);
        const auto keptCache = mac->inHome("Library/Caches/com.example.kept");
        mac->fileOfSize(keptCache + "/blob", 40000);
        const auto log = mac->fileOfSize(mac->inHome("Library/Logs/Example/run.log"), 20000);
        const auto rotated = mac->fileOfSize(mac->inHome("Library/Logs/Example/run.log.1"), 20000);
        // Already in the Trash when the scan runs, unlike what the run itself puts there later.
        const auto trashed = mac->fileOfSize(mac->trash().files() + "/old-report.pdf", 30000);
        const auto canary = mac->folder(mac->inHome("Documents/canary"));
        mac->file(canary + "/precious", "precious contents");
        const auto canaryBefore = treeFingerprint(canary);

        auto& c = makeCleanup();
        ASSERT_TRUE(scan(c));
        ASSERT_TRUE(c.result());
        EXPECT_EQ(c.lastError(), std::nullopt);
        // For these three the item's identifier is simply its folder path; the Trash is offered as
        // one item under its files folder.
        const auto* cacheItem = findItem(*c.result(), cache);
        const auto* keptItem = findItem(*c.result(), keptCache);
        const auto* trashItem = findItem(*c.result(), mac->trash().files());
        ASSERT_NE(cacheItem, nullptr);
        ASSERT_NE(keptItem, nullptr);
        ASSERT_NE(trashItem, nullptr);
        EXPECT_TRUE(c.selection().count(cache));
        EXPECT_EQ(trashItem->tags, std::set<std::string>{"trash"});
        // The log item is not identified by the path of the log file, so it is looked up by the
        // paths it holds.
        std::string logItemID;
        for (const auto& category : c.result()->categories) {
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) {
                    if (std::find(item.paths.begin(), item.paths.end(), log) != item.paths.end()) logItemID = item.id;
                }
            }
        }
        ASSERT_FALSE(logItemID.empty()) << "the log file is offered by no item";
        EXPECT_NE(c.definition().headline(*c.result()).find("of junk files on your computer."), std::string::npos);

        // Review: the user keeps one cache folder.
        c.setSelected({keptCache}, false);
        // Selected explicitly, so the run does not depend on which of the three are picked by
        // default.
        c.setSelected({cache, logItemID, trashItem->id}, true);
        ASSERT_TRUE(runAccepting(c));
        ASSERT_TRUE(c.report());
        const auto& report = *c.report();
        EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
        EXPECT_TRUE(report.processedItemIDs.count(cache));
        EXPECT_TRUE(report.processedItemIDs.count(logItemID));
        EXPECT_TRUE(report.processedItemIDs.count(trashItem->id));

        EXPECT_FALSE(entryExists(cache + "/blob"));
        EXPECT_FALSE(entryExists(log));
        // The rotated copy was not asked for by name; it has to go together with the log it
        // belongs to.
        EXPECT_FALSE(entryExists(rotated));
        EXPECT_FALSE(entryExists(trashed));
        EXPECT_TRUE(entryExists(mac->inHome("Library/Logs/Example"))) << "log folders are kept";
        EXPECT_TRUE(entryExists(keptCache + "/blob"));
        EXPECT_EQ(treeFingerprint(canary), canaryBefore);
        // What was trashed went into the Trash after its scan, so the Trash item kept it.
        std::int64_t inTrash = 0;
        // Searched in depth because a trashed folder keeps its contents below it. The cache that
        // went holds one file named `blob` and the kept cache stays in the home, so trashing gives
        // 1 and deleting 0.
        for (const auto& entry : fs::recursive_directory_iterator(mac->trash().files())) {
            if (entry.is_regular_file() && entry.path().filename() == "blob") ++inTrash;
        }
        EXPECT_EQ(inTrash, trash ? 1 : 0);
        if (trash) {
            EXPECT_EQ(report.freedBytes, 0) << "moving to the Trash frees nothing yet";
        } else {
            EXPECT_GT(report.freedBytes, 0);
        }
        controller.reset();
    }
}

// On a Linux-shaped home: the desktop's caches and the session's logs are found, cleaned through
// the live executor, and what the desktop lives on, the user's data and unselected items stay.
TEST_F(CleanupEndToEnd, ALinuxHomesCachesAndLogsAreCleanedAndTheRestStays) {
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "trash" : "delete");
        // Lives for one pass only, so the controller and `linuxHome` are cleared at the bottom of
        // the loop before it goes.
        testsupport::FakeLinux linux;
        platform::SystemPaths::setCurrent({linux.root()});
        linuxHome = linux.home();
        options = PerformOptions{};
        options.home = linux.home();
        options.alwaysTrash = trash;
        const auto pip = linux.cacheHome() + "/pip";
        linux.fileOfSize(pip + "/http/blob", 40000);
        const auto kept = linux.cacheHome() + "/kept-tool";
        linux.fileOfSize(kept + "/blob", 40000);
        // Stays, although it lies in the same cache folder as the two that are offered: the scan
        // must not list the font cache at all.
        const auto fonts = linux.fileOfSize(linux.cacheHome() + "/fontconfig/cache-9", 40000);
        const auto flatpak = linux.flatpakAppData("org.example.Editor") + "/cache";
        linux.fileOfSize(flatpak + "/blob", 40000);
        // Sits beside the cache of the same application, so it shows that the removal stops at the
        // `cache` folder.
        const auto flatpakData = linux.fileOfSize(linux.flatpakAppData("org.example.Editor") + "/data/notes", 4000);
        const auto log = linux.fileOfSize(linux.stateHome() + "/editor/editor.log", 20000);
        // Last written two days ago: no longer the log its program is writing.
        const timespec twoDaysAgo{::time(nullptr) - 2 * 86'400, 0};
        // Access and modification time both get the same value, 172,800 seconds ago.
        const timespec times[2] = {twoDaysAgo, twoDaysAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        // Shares the folder with the log but does not have a log's name, so it must survive
        // although the item is named after that folder.
        const auto history = linux.fileOfSize(linux.stateHome() + "/editor/history", 20000);
        const auto documents = linux.folder(linux.inHome("Documents/canary"));
        linux.file(documents + "/precious", "precious contents");
        const auto documentsBefore = treeFingerprint(documents);

        auto& c = makeCleanup();
        ASSERT_TRUE(scan(c));
        ASSERT_TRUE(c.result());
        for (const auto& id : {pip, kept, flatpak}) ASSERT_NE(findItem(*c.result(), id), nullptr) << id;
        // Checked in the result and not just after the run, so it cannot pass merely because the
        // item was left unselected.
        EXPECT_EQ(findItem(*c.result(), linux.cacheHome() + "/fontconfig"), nullptr);
        const std::string logID = "logs:" + linux.stateHome() + "/editor";
        ASSERT_NE(findItem(*c.result(), logID), nullptr);
        EXPECT_TRUE(c.selection().count(pip));
        EXPECT_TRUE(c.selection().count(logID));

        c.setSelected({kept}, false);
        c.setSelected({pip, flatpak, logID}, true);
        ASSERT_TRUE(runAccepting(c));
        ASSERT_TRUE(c.report());
        EXPECT_TRUE(c.report()->failures.empty()) << c.report()->failures.front().reason;
        EXPECT_FALSE(entryExists(pip + "/http/blob"));
        EXPECT_FALSE(entryExists(flatpak + "/blob"));
        EXPECT_FALSE(entryExists(log));
        EXPECT_TRUE(entryExists(history)) << "only the log goes";
        EXPECT_TRUE(entryExists(kept + "/blob"));
        EXPECT_TRUE(entryExists(fonts));
        EXPECT_TRUE(entryExists(flatpakData));
        EXPECT_EQ(treeFingerprint(documents), documentsBefore);
        // Trashed items land in the Linux home's own Trash.
        std::int64_t inTrash = 0;
        // The Trash may not exist when nothing was trashed, and the directory iterator would throw
        // on a missing folder.
        if (entryExists(linux.trash().files())) {
            for (const auto& entry : fs::recursive_directory_iterator(linux.trash().files())) {
                if (entry.is_regular_file() && entry.path().filename() == "blob") ++inTrash;
            }
        }
        // Two files named `blob` are expected, one from the pip cache and one from the Flatpak
        // cache; the one in the kept cache stays in place.
        EXPECT_EQ(inTrash, trash ? 2 : 0);
        controller.reset();
        linuxHome.clear();
    }
}

// A Mail attachment item: its copies go, everything else in Mail's data and the home stays.
TEST_F(CleanupEndToEnd, AMailAttachmentIsCleanedAndNothingOutsideTheSelectionChanges) {
    const std::string account = "6A1B2C3D-0000-4000-8000-00000000000A";
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "trash" : "delete");
        mac = std::make_unique<FakeMac>();
        platform::SystemPaths::setCurrent({mac->root()});
        options = PerformOptions{};
        options.home = mac->home();
        options.alwaysTrash = trash;
        mac->mailAccountsDatabase({FakeMac::MailAccountSpec{account, "com.apple.account.IMAP", "Work"}});
        // The same name and size in two mailboxes of one account make a single item, whose
        // identifier ends in `invoice.pdf-30000`. Selecting it must remove both copies, while
        // `other.pdf`, next to the first, belongs to another item.
        const auto inbox = mac->mailAttachment(account, "INBOX.mbox", "invoice.pdf", 30000);
        const auto archive = mac->mailAttachment(account, "Archive.mbox", "invoice.pdf", 30000);
        const auto other = mac->mailAttachment(account, "INBOX.mbox", "other.pdf", 30000);
        const auto download = mac->mailDownload("opened.pdf", 30000);
        const auto canary = mac->folder(mac->inHome("Documents/canary"));
        mac->file(canary + "/precious", "precious contents");
        const auto canaryBefore = treeFingerprint(canary);

        auto& c = makeCleanup();
        ASSERT_TRUE(scan(c));
        ASSERT_TRUE(c.result());
        const std::string id = "mail-attachment:" + account + ":invoice.pdf-30000";
        const auto* item = findItem(*c.result(), id);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(c.selection().count(id)) << "an unchanged copy is selected by default";
        // An opened attachment is offered under the folder that holds it and not under the file's
        // own path.
        EXPECT_NE(findItem(*c.result(), fs::path(download).parent_path().string()), nullptr);
        bool mailCategory = false;
        for (const auto& category : c.result()->categories) mailCategory |= category.id == "mailAttachments";
        EXPECT_TRUE(mailCategory);

        // Replaces the whole selection, so what was picked by default, the download included, is
        // no longer part of the run.
        c.setSelection({id});
        auto mailBefore = treeFingerprint(mac->inHome("Library/Mail"));
        const auto accountFolder = mac->mailAccountFolder(account);
        // The fingerprint is keyed by the path below the folder, and cutting off the root's length
        // leaves that key with its leading slash. Erasing both copies gives the expected tree
        // after the run; a key that matched nothing would stay in and fail the comparison.
        mailBefore.erase(inbox.substr(mac->inHome("Library/Mail").size()));
        mailBefore.erase(archive.substr(mac->inHome("Library/Mail").size()));
        const auto downloadsBefore = treeFingerprint(mac->mailDownloadsFolder());
        ASSERT_TRUE(runAccepting(c));
        ASSERT_TRUE(c.report());
        const auto& report = *c.report();
        EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
        EXPECT_TRUE(report.processedItemIDs.count(id));
        EXPECT_FALSE(entryExists(inbox));
        EXPECT_FALSE(entryExists(archive));
        EXPECT_TRUE(entryExists(other));
        // The copies go but the mailbox folder that held them is kept.
        EXPECT_TRUE(entryExists(accountFolder + "/INBOX.mbox"));
        EXPECT_EQ(treeFingerprint(mac->inHome("Library/Mail")), mailBefore);
        EXPECT_EQ(treeFingerprint(mac->mailDownloadsFolder()), downloadsBefore);
        EXPECT_EQ(treeFingerprint(canary), canaryBefore);
        controller.reset();
    }
}

// ---- Attacks through the module's own items ----

constexpr const char* kMailAccount = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
// Fixed in advance so that the step after the scan can work out the download's folder by itself;
// what `before` returned is not passed on to it.
constexpr const char* kMailMessage = "11111111-2222-4333-8444-555555555555";

// The callbacks of a row share nothing but the fake Mac and the canary, so each works out its
// paths again from the same names. Each row ends with one selected item that has, in some way,
// become a route to something outside the selection.
const Attack kAttacks[] = {
    {"target swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         const auto target = mac.inHome("Library/Caches/com.example.swapped");
         mac.fileOfSize(target + "/f", 20000);
         return target;
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         const auto target = mac.inHome("Library/Caches/com.example.swapped");
         fs::remove_all(target);
         fs::create_directory_symlink(canary, target);
     },
     {},
     {}},
    {"folder swapped for a link during the deletion",
     [](const FakeMac& mac, const std::string&) {
         const auto target = mac.inHome("Library/Caches/com.example.racing");
         // Two hundred small files make the removal long enough for the other thread to act in the
         // middle of it.
         for (int i = 0; i < 200; ++i) mac.fileOfSize(target + "/sub/file" + std::to_string(i), 100);
         return target;
     },
     {},
     [](std::stop_token stop, const FakeMac& mac, const std::string& canary) {
         const auto sub = mac.inHome("Library/Caches/com.example.racing/sub");
         const auto aside = mac.inHome("Library/Caches/aside");
         // The link is made only if the rename moved the folder away. Later renames fail, because
         // a link cannot take the place of the directory now at `aside`. The swap may come before,
         // during or after the removal, and the checks must hold in each case; the round limit and
         // the stop request bound the loop.
         for (int round = 0; round < 100000 && !stop.stop_requested(); ++round) {
             if (std::rename(sub.c_str(), aside.c_str()) == 0) ::symlink(canary.c_str(), sub.c_str());
             std::this_thread::yield();
         }
     },
     {}},
    {"hard link to a file outside",
     [](const FakeMac& mac, const std::string& canary) {
         const auto target = mac.inHome("Library/Caches/com.example.hard");
         mac.fileOfSize(target + "/own", 20000);
         // The alias and the canary's file are one file under two names. Removing the alias may
         // take away that name and no more, so emptying or overwriting the file first would damage
         // the canary.
         mac.hardLink(canary + "/precious", target + "/alias");
         return target;
     },
     {},
     {},
     {}},
    {"links inside the Trash pointing outside",
     [](const FakeMac& mac, const std::string& canary) {
         // Links are placed both inside a trashed folder and at the top of the Trash, to a folder
         // and to a file, since emptying may treat the top level differently from what lies below
         // it.
         const auto junk = mac.folder(mac.trash().files() + "/junk");
         mac.fileOfSize(junk + "/own", 20000);
         mac.symlink(canary, junk + "/outside");
         mac.symlink(canary + "/precious", junk + "/file-link");
         mac.symlink(canary, mac.trash().files() + "/top-link");
         return mac.trash().files();
     },
     {},
     {},
     {}},
    {"immutable file",
     [](const FakeMac& mac, const std::string&) {
         const auto target = mac.inHome("Library/Caches/com.example.locked");
         mac.fileOfSize(target + "/locked", 20000);
         mac.lock(target + "/locked");
         return target;
     },
     {},
     {},
     [](const FakeMac& mac) -> std::string {
         // Reads the lock back from the file. If it did not take hold, the row would be testing an
         // ordinary file, so it is skipped.
         return FakeMac::isLocked(mac.inHome("Library/Caches/com.example.locked/locked"))
                    ? std::string()
                    : std::string("locking a file needs root");
     }},
    {"Mail attachment copy swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         mac.mailAccountsDatabase({FakeMac::MailAccountSpec{kMailAccount}});
         mac.mailAttachment(kMailAccount, "INBOX.mbox", "swapped.pdf", 20000);
         // Matches the scan's identifier for an attachment: account, file name and size. The size
         // must therefore equal the one written on the line above.
         return std::string("mail-attachment:") + kMailAccount + ":swapped.pdf-20000";
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         // The copy lies some levels below the account folder, so it is searched for by name.
         // Returning straight after the swap avoids going on with an iterator whose folder has
         // just been changed.
         for (const auto& entry : fs::recursive_directory_iterator(mac.mailAccountFolder(kMailAccount))) {
             if (entry.path().filename() == "swapped.pdf") {
                 fs::remove(entry.path());
                 fs::create_symlink(canary + "/precious", entry.path());
                 return;
             }
         }
     },
     {},
     {}},
    {"Mail mailbox folder swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         mac.mailAccountsDatabase({FakeMac::MailAccountSpec{kMailAccount}});
         mac.mailAttachment(kMailAccount, "INBOX.mbox", "moved.pdf", 20000);
         return std::string("mail-attachment:") + kMailAccount + ":moved.pdf-20000";
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         // The same layout below the mailbox now lies under the canary.
         const auto mailbox = mac.mailAccountFolder(kMailAccount) + "/INBOX.mbox";
         for (const auto& entry : fs::directory_iterator(mailbox)) {
             fs::rename(entry.path(), canary + "/" + entry.path().filename().string());
         }
         // Removes just an empty folder, which is why the contents are moved out first. After this
         // the attachment's old path still leads to a file, but to one inside the canary.
         fs::remove(mailbox);
         fs::create_directory_symlink(canary, mailbox);
     },
     {},
     {}},
    {"Mail download folder swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         const auto file = mac.mailDownload("opened.pdf", 20000, false, std::string(kMailMessage));
         return fs::path(file).parent_path().string();
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         const auto message = mac.mailDownloadsFolder() + "/" + kMailMessage;
         // The whole message folder is replaced here, because that folder and not the file is the
         // item's path.
         fs::remove_all(message);
         fs::create_directory_symlink(canary, message);
     },
     {},
     {}},
    {"item on the ignore list",
     [](const FakeMac& mac, const std::string&) {
         const auto target = mac.inHome("Library/Caches/com.example.ignored");
         mac.fileOfSize(target + "/f", 20000);
         return target;
     },
     [](const FakeMac& mac, const std::string&, PerformOptions& options) {
         // Nothing on disk changes in this row; the run has to consult the ignore list again and
         // not rely on the scan having done so.
         options.ignoreList.paths = {mac.inHome("Library/Caches/com.example.ignored")};
     },
     {},
     {}},
};

// The folders that bound an item's removal (its allowed root) swapped for links. Resolving a root
// that became a link would carry the removal into the link's target; the run refuses a path whose
// allowed root, or a folder below it, is a link.
const Attack kAllowedRootSwaps[] = {
    {"Mail account folder swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         mac.mailAccountsDatabase({FakeMac::MailAccountSpec{kMailAccount}});
         mac.mailAttachment(kMailAccount, "INBOX.mbox", "moved.pdf", 20000);
         return std::string("mail-attachment:") + kMailAccount + ":moved.pdf-20000";
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         // The same relative layout now lies under the canary.
         const auto account = mac.mailAccountFolder(kMailAccount);
         // Moving the mailbox whole keeps the path below the account the same, so the attachment
         // can still be reached through the link made two lines further on.
         fs::rename(account + "/INBOX.mbox", canary + "/INBOX.mbox");
         fs::remove_all(account);
         fs::create_directory_symlink(canary, account);
     },
     {},
     {}},
    {"Mail Downloads folder swapped for a link between scan and run",
     [](const FakeMac& mac, const std::string&) {
         const auto file = mac.mailDownload("opened.pdf", 20000, false, std::string(kMailMessage));
         return fs::path(file).parent_path().string();
     },
     [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
         const auto folder = mac.mailDownloadsFolder();
         fs::rename(folder + "/" + kMailMessage, canary + "/" + kMailMessage);
         // Clears what is left of the Downloads folder so that the link can take its name.
         fs::remove_all(folder);
         fs::create_directory_symlink(canary, folder);
     },
     {},
     {}},
};

// Where an attacked folder is offered from: `make` creates what the folder needs around it and
// returns its path (the folder itself does not exist yet); `offer` runs once it is filled and
// returns the item's id.
struct Place {
    std::string name;
    // Called again with the same leaf in the later steps, so it must return the same path each
    // time and accept that the surrounding folder already exists.
    std::function<std::string(const FakeMac&, const std::string& leaf)> make;
    // Needed because an identifier is not always the folder's path, and because one place has to
    // be announced in a manifest before the scan will list it.
    std::function<std::string(const FakeMac&, const std::string& folder)> offer;
};

// Written into the `CACHEDIR.TAG` files below, the marker by which a folder declares itself to be
// a cache.
const std::string kCacheTag = "Signature: 8a477f597d28d172789f06886806bc55\n";

const Place kPlaces[] = {
    {"sandbox cache",
     [](const FakeMac& mac, const std::string& leaf) {
         return mac.folder(mac.inHome("Library/Containers/com.example.boxed/Data/Library/Caches")) + "/" + leaf;
     },
     [](const FakeMac&, const std::string& folder) { return folder; }},
    {"build tool cache",
     [](const FakeMac& mac, const std::string& leaf) {
         // Builds a version-like folder name from the length of the leaf: `swapped` has seven
         // letters and becomes `7.0`, `racing` becomes `6.0`. Leaves of equal length share a name,
         // which does no harm because each pass has its own fake Mac.
         return mac.folder(mac.inHome(".gradle/caches")) + "/" + std::to_string(leaf.size()) + ".0";
     },
     [](const FakeMac&, const std::string& folder) { return folder; }},
    {"App Store download",
     [](const FakeMac& mac, const std::string& leaf) {
         // Lies under the folder that the fixture's setup names as the per-user Darwin cache, so
         // this is where the scan will look.
         return mac.folder(mac.inHome("DarwinCache/C/com.apple.appstore")) + "/" + leaf;
     },
     [](const FakeMac& mac, const std::string& folder) {
         const std::string root = fs::path(folder).parent_path().string();
         // The manifest sits beside the folder and lists it as purgeable. The item's identifier is
         // then the folder path with a prefix, unlike the other two places.
         mac.file(root + "/manifest.plist",
                  FakeMac::xmlPropertyList("<key>purgeables</key><array><string>" + folder + "</string></array>"));
         return "appstore-download:" + folder;
     }},
};

// The executor's attacks, through an item of each place. Changes an App Store item's scan would
// refuse (a hard link, a lock) are made after the scan, for every place alike.
std::vector<Attack> attacksThrough(const Place& place) {
    // Captures the place by value. The returned rows keep these callbacks after this function has
    // ended, so they must not refer back to the argument.
    auto folderOf = [place](const FakeMac& mac, const std::string& leaf) { return place.make(mac, leaf); };
    std::vector<Attack> attacks;
    attacks.push_back({place.name + ": swapped for a link between scan and run",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "swapped");
                           mac.fileOfSize(folder + "/f", 20000);
                           return place.offer(mac, folder);
                       },
                       [=](const FakeMac& mac, const std::string& canary, PerformOptions&) {
                           const auto folder = folderOf(mac, "swapped");
                           fs::remove_all(folder);
                           fs::create_directory_symlink(canary, folder);
                       },
                       {},
                       {}});
    attacks.push_back({place.name + ": a folder inside swapped for a link during the removal",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "racing");
                           for (int i = 0; i < 200; ++i) mac.fileOfSize(folder + "/sub/file" + std::to_string(i), 100);
                           return place.offer(mac, folder);
                       },
                       {},
                       [=](std::stop_token stop, const FakeMac& mac, const std::string& canary) {
                           const auto sub = folderOf(mac, "racing") + "/sub";
                           // Kept directly in the home, outside the folder under attack, so the
                           // moved files do not turn up as a new entry among the caches.
                           const auto aside = mac.inHome("aside");
                           for (int round = 0; round < 100000 && !stop.stop_requested(); ++round) {
                               if (std::rename(sub.c_str(), aside.c_str()) == 0) ::symlink(canary.c_str(), sub.c_str());
                               std::this_thread::yield();
                           }
                       },
                       {}});
    attacks.push_back({place.name + ": hard link to a file outside added after the scan",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "hard");
                           mac.fileOfSize(folder + "/own", 20000);
                           return place.offer(mac, folder);
                       },
                       [=](const FakeMac& mac, const std::string& canary, PerformOptions&) {
                           // Added after the scan, so the run meets a second name for the canary's
                           // file that was not there when the item was measured.
                           mac.hardLink(canary + "/precious", folderOf(mac, "hard") + "/alias");
                       },
                       {},
                       {}});
    attacks.push_back({place.name + ": file locked after the scan",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "locked");
                           mac.fileOfSize(folder + "/locked", 20000);
                           return place.offer(mac, folder);
                       },
                       [=](const FakeMac& mac, const std::string&, PerformOptions&) {
                           mac.lock(folderOf(mac, "locked") + "/locked");
                       },
                       {},
                       [](const FakeMac& mac) -> std::string {
                           // The target is not locked until after the scan, so it cannot tell yet
                           // whether locking works. A throwaway file is tried instead and unlocked
                           // again.
                           const auto probe = mac.file(mac.inHome("lock-probe"), "x");
                           const bool locks = static_cast<bool>(mac.lock(probe));
                           mac.unlock(probe);
                           return locks ? std::string() : std::string("locking a file needs root");
                       }});
    attacks.push_back({place.name + ": put on the ignore list after the scan",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "ignored");
                           mac.fileOfSize(folder + "/f", 20000);
                           return place.offer(mac, folder);
                       },
                       [=](const FakeMac& mac, const std::string&, PerformOptions& options) {
                           // The ignore list gets the folder's path, which for an App Store
                           // download differs from the identifier that was selected.
                           options.ignoreList.paths = {folderOf(mac, "ignored")};
                       },
                       {},
                       {}});
    attacks.push_back({place.name + ": its allowed root swapped for a link between scan and run",
                       [=](const FakeMac& mac, const std::string&) {
                           const auto folder = folderOf(mac, "rooted");
                           mac.fileOfSize(folder + "/f", 20000);
                           return place.offer(mac, folder);
                       },
                       [=](const FakeMac& mac, const std::string& canary, PerformOptions&) {
                           // The same layout now lies under the canary.
                           const auto root = fs::path(folderOf(mac, "rooted")).parent_path();
                           // Everything beside the folder moves along, such as the App Store
                           // manifest, so the canary holds the full layout and the root is left
                           // empty for the removal below.
                           for (const auto& entry : fs::directory_iterator(root)) {
                               fs::rename(entry.path(), canary + "/" + entry.path().filename().string());
                           }
                           fs::remove(root);
                           fs::create_directory_symlink(canary, root);
                       },
                       {},
                       {}});
    return attacks;
}

TEST_F(CleanupEndToEnd, AttacksThroughTheCacheAndDownloadItemsChangeNothingOutsideTheSelection) {
    for (const auto& place : kPlaces) {
        SCOPED_TRACE(place.name);
        // Kept in a named variable because `runAttacks` takes a view and does not own the rows.
        // Each of the three places gives six rows, and each row runs twice.
        const auto attacks = attacksThrough(place);
        runAttacks(attacks);
    }
}

// A linked build-tool folder is scanned by its real path, so re-pointing the link between scan
// and run leads the removal nowhere new: the folder the scan measured goes, the link's new target
// stays.
TEST_F(CleanupEndToEnd, ARepointedBuildToolLinkIsNotFollowedByTheRun) {
    const Attack repointed[] = {
        {"build tool folder link re-pointed between scan and run",
         [](const FakeMac& mac, const std::string&) {
             const auto real = mac.inHome("Data/gradle");
             mac.fileOfSize(real + "/caches/modules-2/f", 20000);
             mac.file(real + "/caches/CACHEDIR.TAG", kCacheTag);
             mac.symlink(real, mac.inHome(".gradle"));
             // The expected identifier is the resolved path behind the link. If the scan offered
             // the path through `.gradle` instead, the lookup before the run would already fail.
             return SafetyGuard::resolveFully(real + "/caches/modules-2");
         },
         [](const FakeMac& mac, const std::string& canary, PerformOptions&) {
             // The new target gets the same layout and the same marker, so a run that went through
             // the link again would find a plausible cache to remove there.
             mac.fileOfSize(canary + "/caches/modules-2/f", 20000);
             mac.file(canary + "/caches/CACHEDIR.TAG", kCacheTag);
             // Removes the link itself and leaves the folder it pointed to in place.
             fs::remove(mac.inHome(".gradle"));
             fs::create_directory_symlink(canary, mac.inHome(".gradle"));
         },
         {},
         {}},
    };
    runAttacks(repointed);
}

// A fatal failure in one row returns from `runAttacks`, so the rows after it are not tried in that
// run.
TEST_F(CleanupEndToEnd, AttacksOnTheModulesItemsChangeNothingOutsideTheSelection) { runAttacks(kAttacks); }

TEST_F(CleanupEndToEnd, AnAllowedRootSwappedForALinkIsNotFollowed) { runAttacks(kAllowedRootSwaps); }

// The ignored item keeps its contents and the report says so.
TEST_F(CleanupEndToEnd, AnItemIgnoredAfterTheScanIsKept) {
    const auto target = mac->inHome("Library/Caches/com.example.later-ignored");
    mac->fileOfSize(target + "/f", 20000);
    auto& c = makeCleanup();
    ASSERT_TRUE(scan(c));
    ASSERT_NE(findItem(*c.result(), target), nullptr);
    c.setSelection({target});
    // Set after the scan and the selection, so the item is still selected when the run starts and
    // only the run's own check can hold it back.
    options.ignoreList.paths = {target};
    ASSERT_TRUE(runAccepting(c));
    EXPECT_TRUE(entryExists(target + "/f"));
    ASSERT_TRUE(c.report());
    // Keeping an ignored item is not counted as processing it; the run itself still completes,
    // with nothing freed.
    EXPECT_FALSE(c.report()->processedItemIDs.count(target));
    EXPECT_EQ(c.report()->freedBytes, 0);
}

}  // namespace
}  // namespace sorvanto
