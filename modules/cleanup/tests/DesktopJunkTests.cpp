// The junk a freedesktop desktop keeps, on a Linux-shaped home: the cache home's folders, stale
// thumbnails, Flatpak and Electron caches, the session's logs and the system's rotated logs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/ScanContext.h"
#include "cleaning/CleanupPerformer.h"
#include "modules/cleanup/BrokenDesktopStartup.h"
#include "modules/cleanup/CleanupActions.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/EvolutionMail.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/DesktopCacheScanner.h"
#include "modules/cleanup/LogFilesScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "platform/BaseFolders.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace desktop_cache_tests {

using testsupport::FakeLinux;
namespace Desktop = DesktopCacheScanner;

// The first line that the cache directory convention puts in a CACHEDIR.TAG. The pip folder below
// carries it, and the expected selection reason says that the folder marks itself as a cache.
const std::string kSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Computes the CRC-32 that PNG puts at the end of a chunk, bit by bit and without a table. The
// register starts as all ones and is inverted at the end, so empty input gives 0.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Reading the bytes as unsigned char matters: a plain char of 0x80 or more could be
    // sign-extended and would flip the upper 24 bits of the register too.
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        // `0u - (crc & 1u)` is a mask without a branch: a low bit of 1 wraps to 0xFFFFFFFF and
        // lets the polynomial through, a low bit of 0 gives 0 and leaves only the shift.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first. A length of 13 becomes the bytes 0, 0, 0,
// 13.
std::string bigEndian(std::uint32_t value) {
    // The braces build the string from a list of four characters, so zero bytes are kept and the
    // result has four bytes for any value.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Frames a PNG chunk as length, type, body and checksum. The length counts the body alone while
// the checksum covers type and body, so an empty body still gives 12 bytes: 4 + 4 + 0 + 4.
std::string chunk(const std::string& type, const std::string& body) {
    return bigEndian(static_cast<std::uint32_t>(body.size())) + type + body + bigEndian(crc32(type + body));
}

// A 1x1 PNG as thumbnailers write them: the keys in tEXt chunks before the image data.
std::string thumbnail(const std::map<std::string, std::string>& keys) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The length of 13 has to be given: the body starts with a zero byte, and a string made from
    // the bare literal would end there and be empty.
    png += chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13));
    // A tEXt body is the keyword, one zero byte, then the text. The map hands the keys over in
    // sorted order, so Thumb::MTime is written before Thumb::URI however the test lists them.
    for (const auto& [key, value] : keys) png += chunk("tEXt", key + std::string(1, '\0') + value);
    png += chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x02\x00\x00\x05\x00\x01", 11));
    png += chunk("IEND", "");
    return png;
}

// Gathers the ids in a set, so the comparisons below don't depend on the order in which a scan
// lists its items. Two items with the same id would count as one.
std::set<std::string> ids(const CleanGroup& group) {
    std::set<std::string> found;
    for (const auto& item : group.items) found.insert(item.id);
    return found;
}

// Returns a pointer into the group's own items, or null when no item has the id. The group must
// outlive the pointer; on a temporary group the result is good only within the same expression,
// such as a comparison with null.
const CleanItem* byID(const CleanGroup& group, const std::string& id) {
    for (const auto& item : group.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// Gives a test its own fake home, the base folders derived from it and a scan context. GoogleTest
// builds a new fixture object for each test, so files written by one test aren't seen by the next
// through these members.
class DesktopCaches : public ::testing::Test {
protected:
    // Must stay declared before `folders`: members are initialised in the order of declaration,
    // and the default folders are worked out from this object's home.
    FakeLinux linux;
    platform::BaseFolders folders = platform::BaseFolders::defaults(linux.home());
    // Sets only the home and leaves the rest of the context at its defaults. Tests that need
    // running applications or an ignore list change their own copy.
    ScanContext context() const {
        ScanContext c;
        c.home = linux.home();
        return c;
    }
};

// Fills one cache home with folders to offer and folders to leave out, then compares the exact set
// of ids. A folder offered by mistake fails the test just as a missing one does.
TEST_F(DesktopCaches, CacheHomeOffersApplicationFoldersAndKeepsTheDesktopsOwn) {
    const std::string cache = linux.cacheHome();
    linux.fileOfSize(cache + "/pip/http/blob", 30000);
    linux.file(cache + "/pip/CACHEDIR.TAG", kSignature + "\n");
    linux.fileOfSize(cache + "/mozilla/firefox/abc.default-esr/cache2/entries/x", 30000);
    linux.fileOfSize(cache + "/event-sound-cache.tdb.host.x86_64-pc-linux-gnu", 20000);
    // Each of these gets a file with content, so none of them can be left out merely for being
    // empty, as the `empty` folder further down is.
    for (const char* kept : {"fontconfig", "dconf", "ibus", "tracker3", "thumbnails", "evolution", "sorvanto",
                             "keyring-AB12CD", "flatpak", "qtshadercache-x86_64-little_endian-lp64"}) {
        linux.fileOfSize(cache + "/" + kept + "/data", 20000);
    }
    linux.folder(cache + "/empty");
    linux.fileOfSize(linux.inHome("Documents/real/data"), 20000);
    // The link leads from the cache home to a folder with real documents. Neither the link nor its
    // target may appear among the ids, or cleaning a cache could reach the user's own files.
    linux.symlink(linux.inHome("Documents/real"), cache + "/link");

    ScanContext c = context();
    // Set before the scan, since the scanner takes the running applications from the context. The
    // mozilla folder is matched to this id although its name doesn't contain it.
    c.runningBundleIDs = {"org.mozilla.firefox"};
    const auto group = Desktop::cacheHomeFolders(c, folders);
    EXPECT_EQ(group.id, "desktopCaches");
    // The sound library's cache is written again by the next event sound: never offered.
    EXPECT_EQ(ids(group), (std::set<std::string>{cache + "/pip", cache + "/mozilla"}));
    // The tag file makes the difference in the wording only: both folders are offered, but this
    // one's reason refers to the mark it carries.
    const auto* pip = byID(group, cache + "/pip");
    ASSERT_NE(pip, nullptr);
    EXPECT_TRUE(pip->selectedByDefault);
    // The root is the cache home, one level above the item, because the item's own folder is what
    // gets removed.
    EXPECT_EQ(pip->allowedRoot, cache);
    EXPECT_NE(pip->selectionReason->find("marks itself as a cache"), std::string::npos);
    const auto* browser = byID(group, cache + "/mozilla");
    ASSERT_NE(browser, nullptr);
    // The browser that keeps its cache there is running: the item says so, and names the
    // browser for the smart selection, which deselects it.
    EXPECT_TRUE(browser->runningApplicationBundleIDs.count("org.mozilla.firefox"));
    EXPECT_EQ(browser->detail, "App is running");
    EXPECT_NE(browser->selectionReason->find("the app is running"), std::string::npos);

    // The same context is scanned again with the pip folder on the ignore list, and the item that
    // was there before has to be gone.
    c.ignoreList = IgnoreList{{cache + "/pip"}};
    EXPECT_EQ(byID(Desktop::cacheHomeFolders(c, folders), cache + "/pip"), nullptr);
}

// After `sudo pip install` the pip cache below the user's cache folder is root's: the user can
// remove ~/.cache/pip's entry in ~/.cache, but nothing inside it.
TEST_F(DesktopCaches, ACacheAnotherAccountWroteNeedsAnAdministratorAndStaysUnselected) {
    const std::string cache = linux.cacheHome();
    linux.fileOfSize(cache + "/pip/http/blob", 30000);
    linux.fileOfSize(cache + "/npm/_cacache/blob", 30000);
    // Starts from the live checks and replaces just one of them, so the other answers still come
    // from the real file system.
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    // `rfind(prefix, 0) != 0` reads as "doesn't start with". The slash at the end of the prefix
    // matters: cache/pip itself still counts as deletable and only what lies inside it, such as
    // cache/pip/http/blob, does not. A check of the top folder alone would miss this case.
    access.isDeletable = [&](const std::string& path) { return path.rfind(cache + "/pip/", 0) != 0; };
    // Installs the changed checks for the lifetime of this object, so it must be made before the
    // scan and stay alive through it.
    CleanupSupport::WriteAccessScope scope(access);

    const auto group = Desktop::cacheHomeFolders(context(), folders);
    const auto* pip = byID(group, cache + "/pip");
    ASSERT_NE(pip, nullptr);
    EXPECT_TRUE(pip->requiresAdmin);
    EXPECT_FALSE(pip->selectedByDefault);
    EXPECT_NE(pip->selectionReason->find("only an administrator can remove them"), std::string::npos)
        << *pip->selectionReason;
    // The npm folder is the control: same scan, same size, but its contents are deletable, so it
    // stays selected and needs no administrator.
    const auto* npm = byID(group, cache + "/npm");
    ASSERT_NE(npm, nullptr);
    EXPECT_FALSE(npm->requiresAdmin);
    EXPECT_TRUE(npm->selectedByDefault);
}

TEST_F(DesktopCaches, OnlyThumbnailsOfChangedOrMissingPicturesAreStale) {
    const std::string pictures = linux.folder(linux.inHome("Pictures"));
    const std::string same = linux.file(pictures + "/same.jpg", "jpeg");
    const std::string changed = linux.file(pictures + "/changed.jpg", "jpeg");
    // The recorded Thumb::MTime is compared with the picture's modification time in whole seconds,
    // so the times are fixed here. `same` matches its thumbnail at 1700000000; `changed` is 500
    // seconds later than the time its thumbnail records.
    linux.setTimes(same, 1700000000);
    linux.setTimes(changed, 1700000500);
    const std::string spaced = linux.file(pictures + "/with space.jpg", "jpeg");
    linux.setTimes(spaced, 1700000000);
    const std::string normal = linux.folder(linux.cacheHome() + "/thumbnails/normal");
    const std::string large = linux.folder(linux.cacheHome() + "/thumbnails/large");
    // Records of failed attempts lie one folder deeper than the thumbnails, below the name of the
    // program that failed. The scan has to go down that far to find 5.png.
    const std::string failed = linux.folder(linux.cacheHome() + "/thumbnails/fail/gnome-thumbnail-factory");
    auto make = [&](const std::string& folder, const std::string& name, const std::map<std::string, std::string>& k) {
        return linux.file(folder + "/" + name, thumbnail(k));
    };
    const auto keepSame = make(normal, "1.png", {{"Thumb::URI", "file://" + same}, {"Thumb::MTime", "1700000000"}});
    // The URI holds %20 where the file name has a space. Without decoding, the picture would seem
    // to be missing and a good thumbnail would be offered.
    const auto keepSpaced = make(
        normal, "2.png", {{"Thumb::URI", "file://" + pictures + "/with%20space.jpg"}, {"Thumb::MTime", "1700000000"}});
    const auto staleChanged =
        make(large, "3.png", {{"Thumb::URI", "file://" + changed}, {"Thumb::MTime", "1700000000"}});
    const auto staleGone =
        make(normal, "4.png", {{"Thumb::URI", "file://" + pictures + "/gone.jpg"}, {"Thumb::MTime", "1"}});
    // The failure record is judged by the same rule as a thumbnail: the picture it names no longer
    // exists, so there is nothing left for it to describe.
    const auto staleFailure =
        make(failed, "5.png", {{"Thumb::URI", "file://" + pictures + "/broken.png"}, {"Thumb::MTime", "1"}});
    // A picture on a volume that is not mounted now, a picture that is not a local file, a
    // thumbnail that names nothing and a file that is not a PNG are all kept.
    const auto keepUnmounted =
        make(normal, "6.png", {{"Thumb::URI", "file:///media/tester/CARD/DCIM/a.jpg"}, {"Thumb::MTime", "1"}});
    const auto keepRemote = make(normal, "7.png", {{"Thumb::URI", "sftp://host/a.jpg"}, {"Thumb::MTime", "1"}});
    const auto keepNameless = make(normal, "8.png", {{"Software", "GNOME::ThumbnailFactory"}});
    const auto keepOther = linux.file(normal + "/9.png", "not a png");

    const auto group = Desktop::staleThumbnails(context(), folders);
    EXPECT_EQ(group.id, "thumbnailCaches");
    // All stale thumbnails are gathered in one item with many paths, not one item for each file.
    ASSERT_EQ(group.items.size(), 1u);
    const auto& item = group.items.front();
    // The vectors are compared in order, and the expected one is sorted by path: fail comes before
    // large, and large before normal.
    EXPECT_EQ(item.paths, (std::vector<std::string>{staleFailure, staleChanged, staleGone}));
    EXPECT_TRUE(item.selectedByDefault);
    EXPECT_EQ(item.allowedRoot, linux.cacheHome() + "/thumbnails");
    EXPECT_GT(item.size, 0);

    // The keys themselves, as read from the file.
    const auto keys = Desktop::thumbnailKeys(keepSpaced);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Thumb::MTime"), "1700000000");
    // A file that isn't a PNG gives no key map at all, which differs from a PNG whose map lacks
    // the thumbnail keys, such as 8.png.
    EXPECT_FALSE(Desktop::thumbnailKeys(keepOther));
    // The picture exists and was changed at 1700000000. Taking only the leading digits of "17e8"
    // would give 17, a mismatch, and would wrongly call the thumbnail stale, so the text must be a
    // whole number or it's ignored.
    EXPECT_FALSE(Desktop::isStaleThumbnail({{"Thumb::URI", "file://" + same}, {"Thumb::MTime", "17e8"}}, linux.home()))
        << "an unreadable time is no evidence";
    for (const auto& kept : {keepSame, keepSpaced, keepUnmounted, keepRemote, keepNameless}) {
        EXPECT_EQ(std::count(item.paths.begin(), item.paths.end(), kept), 0) << kept;
    }
}

// Older desktops kept their thumbnails in ~/.thumbnails: its stale ones are offered the same way.
TEST_F(DesktopCaches, TheLegacyThumbnailFolderIsOfferedToo) {
    // The cache home has no thumbnails in this test, so the single item expected below can only
    // come from the older folder.
    const std::string legacy = linux.folder(linux.inHome(".thumbnails/normal"));
    const auto stale = linux.file(
        legacy + "/1.png", thumbnail({{"Thumb::URI", "file://" + linux.inHome("gone.jpg")}, {"Thumb::MTime", "1"}}));
    const auto group = Desktop::staleThumbnails(context(), folders);
    ASSERT_EQ(group.items.size(), 1u);
    EXPECT_EQ(group.items.front().paths, std::vector<std::string>{stale});
    // The root follows the folder in which the thumbnails were found. The root below the cache
    // home would not contain these paths.
    EXPECT_EQ(group.items.front().allowedRoot, linux.inHome(".thumbnails"));
}

// Covers two layouts: a Flatpak application's cache folder below ~/.var/app, and cache folders
// inside an application's folder in the configuration home, where caches and user data lie side by
// side.
TEST_F(DesktopCaches, FlatpakAndElectronCachesNameTheirApplications) {
    linux.fileOfSize(linux.flatpakAppData("org.example.Editor") + "/cache/fontconfig/x", 30000);
    linux.fileOfSize(linux.flatpakAppData("org.example.Player") + "/cache/media/y", 30000);
    // An application folder without a cache folder in it must give no item.
    linux.flatpakAppData("org.example.Empty");
    const std::string config = linux.configHome();
    // The Local State file is what marks a folder as belonging to the browser engine. NotEngine
    // below has a Cache folder too, but lacks this file and is passed over.
    linux.file(config + "/Chat/Local State", "{}");
    linux.fileOfSize(config + "/Chat/Cache/Cache_Data/data_0", 30000);
    linux.fileOfSize(config + "/Chat/IndexedDB/messages", 30000);   // the user's data stays
    linux.fileOfSize(config + "/NotEngine/Cache/whatever", 30000);  // no sign of the browser engine
    linux.file(config + "/chromium/Local State", "{}");
    linux.fileOfSize(config + "/chromium/Cache/index", 30000);  // a browser: left to its own rows

    ScanContext c = context();
    c.runningBundleIDs = {"org.example.Player"};
    const auto flatpak = Desktop::flatpakCaches(c);
    const std::string editor = linux.inHome(".var/app/org.example.Editor/cache");
    const std::string player = linux.inHome(".var/app/org.example.Player/cache");
    EXPECT_EQ(ids(flatpak), (std::set<std::string>{editor, player}));
    EXPECT_TRUE(byID(flatpak, editor)->selectedByDefault);
    // With no desktop entry for the application in this home, the item is named by the application
    // id.
    EXPECT_EQ(byID(flatpak, editor)->name, "org.example.Editor");
    EXPECT_EQ(byID(flatpak, player)->detail, "App is running");
    EXPECT_EQ(byID(flatpak, player)->runningApplicationBundleIDs, std::set<std::string>{"org.example.Player"});

    const auto electron = Desktop::electronCaches(c, folders);
    // Only the Cache folder is offered. The exact set also rules out Chat/IndexedDB, the folder
    // without the engine's mark and the browser's cache.
    EXPECT_EQ(ids(electron), std::set<std::string>{config + "/Chat/Cache"});
    // The root is the application's own folder, not the whole configuration home, which keeps the
    // removal away from other applications' settings.
    EXPECT_EQ(electron.items.front().allowedRoot, config + "/Chat");
    // The id is the folder name in lower case, so that Chat can be compared with a running "chat".
    EXPECT_TRUE(electron.items.front().runningApplicationBundleIDs.count("chat"));
}

// An application run from an AppImage runs under the id its integration gave its entry.
TEST_F(DesktopCaches, AnElectronCacheOfAnAppImageThatRunsIsKnownAsRunning) {
    const std::string config = linux.configHome();
    linux.file(config + "/Chat/Local State", "{}");
    linux.fileOfSize(config + "/Chat/Cache/Cache_Data/data_0", 30000);
    // Pairs the id of a running application with whether it must count as the owner of the Chat
    // folder.
    struct Case {
        std::string running;
        bool runs;
    };
    // The first two ids match with and without the hexadecimal part, and in either letter case.
    // The third shows that the name must match as a whole: ChatServer starts with Chat but is
    // another application.
    for (const auto& [running, runs] : {Case{"appimagekit_5f2b9c0e1d7a4b3c-Chat", true}, Case{"appimagekit-chat", true},
                                        Case{"appimagekit_5f2b9c0e1d7a4b3c-ChatServer", false}}) {
        SCOPED_TRACE(running);
        ScanContext c = context();
        c.runningBundleIDs = {running};
        const auto electron = Desktop::electronCaches(c, folders);
        ASSERT_EQ(electron.items.size(), 1u);
        const CleanItem& item = electron.items.front();
        // Both sides are booleans, so one line checks the two outcomes: the detail must say "App
        // is running" exactly when `runs` is true. An item without a detail compares as false.
        EXPECT_EQ(item.detail == "App is running", runs) << item.detail.value_or("");
        ASSERT_TRUE(item.selectionReason);
        // The sense is turned round here: the phrase "not running" has to be absent when the
        // application runs, and present when it doesn't.
        EXPECT_EQ(item.selectionReason->find("the app is not running") == std::string::npos, runs)
            << *item.selectionReason;
        // The item carries the id exactly as it was reported running, prefix included, so that a
        // later comparison with the running ids finds it.
        EXPECT_EQ(item.runningApplicationBundleIDs.count(running) > 0, runs);
    }
}

// The System Junk scan on a Linux-shaped home: the desktop's cache groups fold into the one
// user-cache group with the Mac-shaped rows.
TEST_F(DesktopCaches, SystemJunkFoldsTheDesktopCachesIntoUserCacheFiles) {
    linux.fileOfSize(linux.cacheHome() + "/pip/http/blob", 30000);
    linux.fileOfSize(linux.flatpakAppData("org.example.Editor") + "/cache/x", 30000);
    // The scanner isn't handed a system root, so the shared one is pointed at the fake tree.
    // Otherwise the scan would look at the folders of the machine that runs the test.
    platform::SystemPaths::setCurrent({linux.root()});
    SystemJunkScanner scanner;
    // No installed applications, full disk access granted and a default helper client: the result
    // then depends on the fake home and not on the machine.
    scanner.apps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scanner.fullDiskAccess = [] { return true; };
    scanner.helper = SystemHelper::Client{};
    scanner.disabledTasks = {"applicationLanguages", "universalBinaries", "xcodeJunk", "backups", "brokenStartupItems"};
    const auto categories = scanner.scan(context(), nullptr);
    // Put back before the first ASSERT. A failing ASSERT returns from the test at once, and the
    // fake root would then stay set for the tests that follow.
    platform::SystemPaths::setCurrent({"/"});
    ASSERT_EQ(categories.size(), 1u);
    const CleanGroup* userCaches = nullptr;
    for (const auto& group : categories.front().groups) {
        // The separate group ids must be gone after the fold, or the same files would be listed
        // and counted twice.
        EXPECT_NE(group.id, "desktopCaches");
        EXPECT_NE(group.id, "flatpakCaches");
        if (group.id == "userCaches") userCaches = &group;
    }
    ASSERT_NE(userCaches, nullptr);
    // The ids survive the fold unchanged: one comes from the cache home and one from the Flatpak
    // folder, together in a single group.
    EXPECT_EQ(ids(*userCaches),
              (std::set<std::string>{linux.cacheHome() + "/pip", linux.inHome(".var/app/org.example.Editor/cache")}));
}

// Flattens the items to the files they would remove, so that the log tests don't depend on how
// files are grouped into items.
std::set<std::string> allPaths(const std::vector<CleanItem>& items) {
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item.paths.begin(), item.paths.end());
    return paths;
}

// Each file that must stay out has its own reason: its name, its size or the session that still
// writes it. The files to offer show the ways to count as a log: the folder's name, the extension,
// a rotation number or the bare name "log".
TEST_F(DesktopCaches, SessionLogsAreOnlyWhatIsNamedAsALogAndNeverTheLiveOnes) {
    const std::string state = linux.stateHome();
    // The name run.txt says nothing about a log; the folder called "log" around it is what makes
    // it one.
    const auto inLogFolder = linux.fileOfSize(state + "/app/log/run.txt", 20000);
    const auto named = linux.fileOfSize(state + "/editor/editor.log", 20000);
    const auto rotated = linux.fileOfSize(state + "/editor/editor.log.1", 20000);
    const auto plainLog = linux.fileOfSize(state + "/nvim/log", 20000);
    linux.fileOfSize(state + "/shell/history", 20000);          // a history, not a log
    linux.fileOfSize(state + "/tiny/small.log", 100);           // too small to matter
    linux.fileOfSize(linux.inHome(".xsession-errors"), 20000);  // the running session writes it
    const auto oldSession = linux.fileOfSize(linux.inHome(".xsession-errors.old"), 20000);
    linux.fileOfSize(linux.dataHome() + "/xorg/Xorg.0.log", 20000);  // the running server's
    const auto oldServer = linux.fileOfSize(linux.dataHome() + "/xorg/Xorg.0.log.old", 20000);

    // Two days on, when none of them is still being written.
    const auto items =
        LogFilesScanner::desktopLogItems(context(), folders, std::chrono::system_clock::now() + std::chrono::hours(48));
    // Even 48 hours later .xsession-errors and Xorg.0.log are left out, so it's their names and
    // not their age that protect them. Only their .old counterparts are offered.
    EXPECT_EQ(allPaths(items), (std::set<std::string>{inLogFolder, named, rotated, plainLog, oldSession, oldServer}));
    for (const auto& item : items) EXPECT_TRUE(item.selectedByDefault) << item.id;
}

// A log its program wrote this minute is still being written; once rotated it is written no more.
TEST_F(DesktopCaches, AStateLogChangedWithinTheDayIsLeftToItsProgram) {
    const std::string state = linux.stateHome();
    const auto live = linux.fileOfSize(state + "/syncer/sync.log", 20000);
    const auto rotated = linux.fileOfSize(state + "/syncer/sync.log.1", 20000);
    // Read after both files are written, so their age at `now + later` is at least about `later`.
    const auto now = std::chrono::system_clock::now();
    // Moves the scan's clock rather than the files' times. At 0 and 23 hours only the rotated file
    // is offered, at 25 hours both are. The steps keep an hour's distance from the one-day limit,
    // so a slow run doesn't change the result.
    const std::pair<std::chrono::hours, std::set<std::string>> cases[] = {
        {std::chrono::hours(0), {rotated}},
        {std::chrono::hours(23), {rotated}},
        {std::chrono::hours(25), {live, rotated}},
    };
    for (const auto& [later, expected] : cases) {
        SCOPED_TRACE(later.count());
        EXPECT_EQ(allPaths(LogFilesScanner::desktopLogItems(context(), folders, now + later)), expected);
    }
}

// Fills a fake /var/log with live logs, rotated logs, login records and journal files, and expects
// just the three rotated logs that lie no deeper than one folder.
TEST_F(DesktopCaches, SystemLogsOfferRotatedFilesButNeverLoginRecordsTheJournalOrLiveLogs) {
    const std::string varLog = linux.system("/var/log");
    linux.fileOfSize(varLog + "/syslog", 20000);
    const auto first = linux.fileOfSize(varLog + "/syslog.1", 20000);
    // At 2000 bytes this is far smaller than the other rotated log, yet it is offered too.
    const auto second = linux.fileOfSize(varLog + "/syslog.2.gz", 2000);
    const auto apt = linux.fileOfSize(varLog + "/apt/history.log.1.gz", 2000);
    linux.fileOfSize(varLog + "/apt/history.log", 2000);
    // Login records stay out even when rotated or compressed: wtmp.1 and faillog.2.gz look like
    // any other rotated log, so the record's name has to be checked as well as the ending.
    for (const char* record : {"wtmp", "wtmp.1", "btmp.1", "lastlog", "faillog.2.gz"}) {
        linux.fileOfSize(varLog + "/" + record, 2000);
    }
    // The journal has its own item, made by journalItem, and its files mustn't be offered here for
    // plain removal.
    linux.fileOfSize(varLog + "/journal/0123/system@0001.journal~", 20000);
    linux.fileOfSize(varLog + "/deep/a/b/old.log.1", 2000);  // deeper than one folder

    const auto items = LogFilesScanner::rotatedSystemLogItems(context(), varLog);
    EXPECT_EQ(allPaths(items), (std::set<std::string>{first, second, apt}));
    for (const auto& item : items) EXPECT_EQ(item.allowedRoot, varLog);
    EXPECT_TRUE(LogFilesScanner::isLoginRecordName("btmp.1"));
    // Starting with "wtmp" isn't enough. The name must be that of a record, optionally with
    // rotation endings, or ordinary logs would be held back.
    EXPECT_FALSE(LogFilesScanner::isLoginRecordName("wtmpx-notes.log"));
}

TEST(DesktopCommandLines, TheProgramIsTheFirstWordPastEnvAndTheUnitPrefixes) {
    using BrokenDesktopStartup::commandProgram;
    // Quotes keep a path with spaces together, env and its assignments are skipped, and prefix
    // characters such as "-@" or "!!" are cut off. An open quote, env with nothing after it and an
    // empty line name no program, which gives nullopt and not an empty string.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/bin/tool --flag", "/usr/bin/tool"},
        {"\"/opt/My App/run\" --now", "/opt/My App/run"},
        {"env LANG=C GDK_BACKEND=x11 tool", "tool"},
        {"-@/usr/bin/sync-daemon --serve", "/usr/bin/sync-daemon"},
        {"!!/usr/lib/agent", "/usr/lib/agent"},
        {"\"unterminated", std::nullopt},
        {"env", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(commandProgram(line), expected) << line;
}

// Adds a fake system root and a fake service manager to the desktop fixture. Tests set `active` to
// choose which units run, and read `reloads` and `trashed` to see what a removal did.
class DesktopStartup : public DesktopCaches {
protected:
    void SetUp() override { platform::SystemPaths::setCurrent({linux.root()}); }
    // GoogleTest calls this even after a failed ASSERT in the test body, so the real root is put
    // back in either case.
    void TearDown() override { platform::SystemPaths::setCurrent({"/"}); }
    // The callbacks hold a pointer to the fixture and read its fields when called. A change to
    // `active` therefore counts at once, and the runtime must not be used after the test has
    // ended.
    BrokenDesktopStartup::Runtime runtime() {
        BrokenDesktopStartup::Runtime r;
        r.searchPath = [this](const std::string&) { return linux.binDirs(); };
        // Gives a definite yes or no, never the nullopt that the return type allows for an unknown
        // state.
        r.unitIsActive = [this](const std::string& unit) -> std::optional<bool> { return active.count(unit) > 0; };
        r.reloadUserManager = [this] { ++reloads; };
        // Only notes the path: the file stays on disk, so a test has to look at `trashed` and not
        // at the folder to see what was removed.
        r.trash = [this](const std::string& path, const std::string&) { trashed.push_back(path); };
        return r;
    }
    std::set<std::string> active;
    int reloads = 0;
    std::vector<std::string> trashed;
};

TEST_F(DesktopStartup, AutostartEntriesWhoseProgramIsGoneAreOfferedForTheTrash) {
    linux.program(linux.system("/usr/bin/present-tool"));
    // A link to an existing program counts as present, while the link on the next line leads
    // nowhere and counts as missing. Checking merely that a name exists in /usr/bin would treat
    // the two alike.
    linux.symlink(linux.system("/usr/bin/present-tool"), linux.system("/usr/bin/alternative"));
    linux.symlink(linux.system("/usr/bin/removed-tool"), linux.system("/usr/bin/dangling"));
    linux.program(linux.inHome(".local/bin/personal"));
    // Writes an autostart entry and returns its path, which the test compares with the first path
    // of the offered items.
    auto entry = [&](const std::string& id, const std::string& exec, std::optional<std::string> tryExec = {},
                     bool hidden = false) {
        testsupport::DesktopEntrySpec spec;
        spec.id = id;
        spec.name = id + " name";
        spec.exec = exec;
        spec.tryExec = tryExec;
        spec.hidden = hidden;
        return linux.autostartEntry(spec);
    };
    entry("fine", "present-tool --minimized");
    entry("via-link", "/usr/bin/alternative");
    entry("personal", "personal --tray");
    const auto gone = entry("gone", "/usr/bin/removed-tool --start");
    // The program to look for is "vanished": env and its assignment come before it, and %U is an
    // argument. It's in none of the search folders, so the entry is broken.
    const auto notFound = entry("not-found", "env LANG=C vanished %U");
    const auto dangling = entry("dangling", "dangling");
    // The Exec program exists here, but the one named by TryExec doesn't. That alone is enough to
    // offer the entry.
    const auto tried = entry("tried", "present-tool", std::string("/opt/gone/bin/app"));
    // Its program is missing too, yet the entry is hidden and so already switched off; it isn't
    // offered.
    entry("switched-off", "/usr/bin/removed-tool", std::nullopt, true);

    const auto items = BrokenDesktopStartup::autostartEntries(context(), folders, runtime());
    std::set<std::string> found;
    for (const auto& item : items) {
        found.insert(item.paths.front());
        EXPECT_TRUE(item.selectedByDefault);
        EXPECT_EQ(item.allowedRoot, linux.autostartFolder());
        // std::get throws when the action is of another kind, so this line checks the kind of
        // action as well as its mode.
        EXPECT_EQ(std::get<ItemActions::Remove>(item.action).mode, DeletionMode::trash);
    }
    EXPECT_EQ(found, (std::set<std::string>{gone, notFound, dangling, tried}));
}

// Goes through the whole path of a broken unit: what the scan offers, what a removal touches, and
// the checks that the removal repeats because things may have changed since the scan.
TEST_F(DesktopStartup, BrokenUserUnitsAreOfferedAndRemovedWithTheirLinksWhileStopped) {
    linux.program(linux.system("/usr/bin/present-daemon"));
    testsupport::UserUnitSpec fine{"fine.service", "Fine", "/usr/bin/present-daemon"};
    // The leading "-" tells the service manager to ignore a failure and isn't part of the path.
    // The detail expected below names the program without it.
    testsupport::UserUnitSpec broken{"sync.service", "Sync files", "-/opt/sync/bin/syncd --serve"};
    testsupport::UserUnitSpec running{"busy.service", "Busy", "/opt/busy/bin/busy"};
    testsupport::UserUnitSpec byName{"named.service", "Named", "gone-daemon"};
    linux.userUnit(fine);
    const auto brokenFile = linux.userUnit(broken);
    linux.userUnit(running);
    const auto namedFile = linux.userUnit(byName);
    // Shares the stem "sync" with the broken service. A timer without its service would have
    // nothing to start, so it's removed with it.
    const auto timer = linux.file(linux.userUnitsFolder() + "/sync.timer", "[Timer]\nOnCalendar=daily\n");
    // A vendor unit enabled by the user: not the user's to remove.
    linux.vendorUserUnit({"vendor.service", "Vendor", "/opt/vendor/gone"});
    // The program of busy.service is missing as well, but the unit is running and so must not be
    // offered.
    active = {"busy.service"};

    const auto items = BrokenDesktopStartup::userUnits(context(), folders, runtime());
    std::map<std::string, CleanItem> byPath;
    // Copies the items, keyed by their first path, which is the unit file. The reference taken
    // below stays valid because the map isn't changed afterwards.
    for (const auto& item : items) byPath[item.paths.front()] = item;
    ASSERT_EQ(byPath.size(), 2u);
    ASSERT_TRUE(byPath.count(brokenFile));
    ASSERT_TRUE(byPath.count(namedFile));
    const auto& item = byPath.at(brokenFile);
    EXPECT_EQ(item.name, "Sync files");
    EXPECT_EQ(item.paths, (std::vector<std::string>{brokenFile, timer}));
    EXPECT_EQ(item.detail, "Missing: /opt/sync/bin/syncd");

    // The run: the enabling link goes, the files go to the Trash, the manager reloads.
    const std::string link = linux.userUnitsFolder() + "/default.target.wants/sync.service";
    // Makes sure that the link exists beforehand; otherwise the later check that it's gone would
    // pass without the removal having done anything.
    ASSERT_TRUE(CleanupSupport::linkStatus(link));
    PerformOptions options;
    options.home = linux.home();
    BrokenDesktopStartup::removeUserUnit(item, options, runtime());
    EXPECT_FALSE(CleanupSupport::linkStatus(link));
    // The link of the other broken unit lies in the same folder and must stay: only the links of
    // the removed unit go.
    EXPECT_TRUE(CleanupSupport::linkStatus(linux.userUnitsFolder() + "/default.target.wants/named.service"));
    // The order counts in this comparison: first the unit file, then its timer, as in the item's
    // paths.
    EXPECT_EQ(trashed, (std::vector<std::string>{brokenFile, timer}));
    EXPECT_EQ(reloads, 1);

    // Started meanwhile, or repaired: nothing is touched.
    trashed.clear();
    // The item still comes from the earlier scan, when the unit was stopped. The removal asks the
    // manager again and refuses by throwing.
    active = {"named.service"};
    EXPECT_THROW(BrokenDesktopStartup::removeUserUnit(byPath.at(namedFile), options, runtime()),
                 BrokenStartupItems::ActionError);
    active.clear();
    // The unit names its program without a folder, so putting one into a searched folder repairs
    // it. The same old item has to be refused now.
    linux.program(linux.system("/usr/bin/gone-daemon"));
    EXPECT_THROW(BrokenDesktopStartup::removeUserUnit(byPath.at(namedFile), options, runtime()),
                 BrokenStartupItems::ActionError);
    // The refusals must come before the first change, not halfway through.
    EXPECT_TRUE(trashed.empty());
    // The item's files must lie in its folder.
    CleanItem forged = item;
    // Only the path is changed; the rest of the item remains valid. The error can thus be put down
    // to a file outside the unit folder.
    forged.paths = {linux.inHome("Documents/x.service")};
    EXPECT_THROW(BrokenDesktopStartup::removeUserUnit(forged, options, runtime()), BrokenStartupItems::ActionError);
}

// The manager expands the specifiers of ExecStart before it starts the program: a unit that
// names its program through the home (%h) is judged by where that leads; a specifier the user
// manager does not expand here makes the line unreadable, and such a unit is left alone.
TEST_F(DesktopStartup, UnitProgramsNamedThroughSpecifiersAreJudgedWhereTheyLead) {
    linux.program(linux.inHome(".local/bin/present"));
    // With config.service, %E leads to the configuration folder and %N is the unit's name without
    // its ending, so the program is ~/.config/helpers/config-run. A nullopt detail stands for a
    // unit that must not be offered.
    const struct {
        const char* unit;
        const char* execStart;
        std::optional<std::string> detail;  // the item's, when it is offered
    } cases[] = {
        {"gone.service", "%h/.local/bin/tool --serve", "Missing: ~/.local/bin/tool"},
        {"config.service", "%E/helpers/%N-run", "Missing: ~/.config/helpers/config-run"},
        {"present.service", "%h/.local/bin/present", std::nullopt},
        {"unknown.service", "/opt/%a/gone", std::nullopt},
    };
    for (const auto& c : cases) linux.userUnit({c.unit, c.unit, c.execStart});

    std::map<std::string, std::optional<std::string>> offered;
    // Keyed by file name, so that the table can give plain unit names and not full paths in the
    // fake home.
    for (const auto& item : BrokenDesktopStartup::userUnits(context(), folders, runtime())) {
        offered[platform::PathText::lastComponent(item.paths.front())] = item.detail;
    }
    for (const auto& c : cases) {
        const auto found = offered.find(c.unit);
        // A unit that wasn't offered is read as nullopt, so one comparison covers both the offered
        // and the left-out cases.
        EXPECT_EQ(found == offered.end() ? std::nullopt : found->second, c.detail) << c.unit;
    }
}

// The package manager's downloads and the journal's old files are emptied by the system's own
// tools as commands of the administrator batch, offered unselected, and only on the real system.
TEST_F(DesktopCaches, PackageCacheAndJournalAreAdministratorCommandsOfTheRealSystemOnly) {
    const std::string archives = linux.system("/var/cache/apt/archives");
    linux.fileOfSize(archives + "/editor_1.0_amd64.deb", 40000);
    // An unfinished download in the partial folder counts as well: 40000 + 20000 gives the 60000
    // bytes expected as the least size below.
    linux.fileOfSize(archives + "/partial/viewer_2.0_amd64.deb", 20000);
    linux.file(archives + "/lock", "");
    const std::string journal = linux.system("/var/log/journal");
    const auto old = linux.fileOfSize(journal + "/0123abcd/system@00061a2b-0000000000000001.journal", 40000);
    // Moves this archived file far beyond the seven days the command keeps. The other two journal
    // files retain the time of writing, which is now.
    linux.setTimes(old, 1600000000);
    linux.fileOfSize(journal + "/0123abcd/system.journal", 40000);                               // the active file
    linux.fileOfSize(journal + "/0123abcd/user-1000@00061a2c-0000000000000002.journal", 40000);  // this week's
    const auto now = std::chrono::system_clock::now();

    // The last argument says whether this is the real system. With false there's no item, although
    // the folder holds files; with true the same folder gives one.
    EXPECT_FALSE(Desktop::packageCache(context(), archives, false)) << "a test or demo tree is never acted on";
    EXPECT_FALSE(LogFilesScanner::journalItem(context(), journal, now, false));
    const auto packages = Desktop::packageCache(context(), archives, true);
    const auto vacuum = LogFilesScanner::journalItem(context(), journal, now, true);
    for (const auto* made : {&packages, &vacuum}) {
        ASSERT_TRUE(*made);
        EXPECT_FALSE((*made)->selectedByDefault);
        EXPECT_TRUE((*made)->requiresAdmin);
        EXPECT_TRUE((*made)->paths.empty()) << "the tool finds its own files";
    }
    // Compares the whole command, so an added argument or a changed flag fails the test. The
    // program is given by its full path and doesn't depend on a search path.
    EXPECT_EQ(std::get<ItemActions::Command>(packages->action),
              (ItemActions::Command{{"/usr/bin/apt-get", "clean"}, true}));
    EXPECT_EQ(std::get<ItemActions::Command>(vacuum->action),
              (ItemActions::Command{{"/usr/bin/journalctl", "--vacuum-time=7d"}, true}));
    EXPECT_GE(packages->size, 60000);
    EXPECT_GE(vacuum->size, 40000);
    // Only the old file's 40000 bytes may count. Adding either of the others would reach 80000.
    EXPECT_LT(vacuum->size, 80000) << "the active and the recent files stay";

    // Through a cleaning run both reach the administrator batch as they are, in one prompt.
    std::vector<std::string> sources;
    CleanupPerformer::Collaborators collaborators;
    // Keeps the script and runs nothing, so neither apt-get nor journalctl is started by the test.
    // The default result is taken as success, as the empty list of failures below shows.
    collaborators.administratorExecutor = [&](const PrivilegedRunner::Batch& batch) {
        sources.push_back(batch.script);
        return PrivilegedRunner::ScriptResult{};
    };
    PerformOptions options;
    options.home = linux.home();
    SystemHelper::Client noHelper;
    // With the helper neither enabled nor reachable, the work has to go through the administrator
    // batch, which is where the test can see it.
    noHelper.isEnabled = [] { return false; };
    noHelper.isReachable = [] { return false; };
    const auto report = CleanupPerformer::perform({*packages, *vacuum}, options, {}, CleanupPreflight::Runtime{},
                                                  std::nullopt, noHelper, nullptr, collaborators);
    // One script means one prompt for both items. The two checks that follow make sure that each
    // command is in it.
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_NE(sources.front().find("/usr/bin/apt-get"), std::string::npos);
    EXPECT_NE(sources.front().find("--vacuum-time=7d"), std::string::npos);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_TRUE(report.processedItemIDs.count(packages->id));
    EXPECT_TRUE(report.processedItemIDs.count(vacuum->id));
}

// Builds a multipart mail with CRLF line ends. Each part brings its own headers, an empty line and
// its body; the boundary is put before it and the closing boundary with two more dashes ends the
// message.
std::string message(const std::vector<std::string>& parts) {
    std::string text =
        "From: a@example.org\r\nSubject: hello\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n";
    for (const auto& part : parts) text += "--b1\r\n" + part + "\r\n";
    return text + "--b1--\r\n";
}

// The desktop mail client's cached messages with attachments, only for accounts on an IMAP
// server: POP and local accounts keep the only copy.
TEST_F(DesktopCaches, MailClientMessagesWithAttachmentsOfServerAccountsOnly) {
    // The four source files each test a rule: an enabled IMAP account counts, while a POP account,
    // a disabled IMAP account and a source without a mail section don't.
    const std::string sources = linux.configHome() + "/evolution/sources";
    // The file's stem, 1a2b, is the account's id and also the name of its folder in the mail
    // cache. This is how the account and its messages are brought together.
    linux.file(sources + "/1a2b.source",
               "[Data Source]\nDisplayName=Work\nEnabled=true\n\n[Mail Account]\nBackendName=imapx\n");
    linux.file(sources + "/3c4d.source", "[Data Source]\nDisplayName=Home\n\n[Mail Account]\nBackendName=pop\n");
    linux.file(sources + "/5e6f.source",
               "[Data Source]\nDisplayName=Old\nEnabled=false\n\n[Mail Account]\nBackendName=imapx\n");
    linux.file(sources + "/calendar.source", "[Data Source]\nDisplayName=Calendar\n\n[Calendar]\nBackendName=local\n");
    const std::string work = linux.cacheHome() + "/evolution/mail/1a2b/folders";
    // Has one text part and two attachments. The first file name stands on a folded header line;
    // the second is percent-encoded UTF-8, where %C3%A9 is one accented letter. Both have to be
    // decoded for the names expected below.
    const auto invoice = linux.file(
        work + "/INBOX/cur/3f/101",
        message({"Content-Type: text/plain\r\n\r\nSee attached.",
                 "Content-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Disposition: attachment;\r\n"
                 " filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK",
                 "Content-Type: image/png\r\nContent-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.png"
                 "\r\n\r\niVBORw0KGgo="}));
    linux.file(work + "/INBOX/cur/4a/102", message({"Content-Type: text/plain\r\n\r\nNo attachment here."}));
    // This part has no Content-Disposition. The name in its Content-Type is enough to make it an
    // attachment.
    const auto nested = linux.file(
        work + "/INBOX/subfolders/Projects/cur/1b/7",
        message({"Content-Type: text/plain\r\n\r\nhi", "Content-Type: application/zip; name=plans.zip\r\n\r\nUEs="}));
    // The content would pass as a message with an attachment, but the file isn't in a cur folder.
    // It's the client's index and must not be offered.
    linux.file(work + "/INBOX/folders.db", message({"Content-Disposition: attachment; filename=x\r\n\r\nx"}));
    // The same kind of message below the POP account: it has to stay out because of the account,
    // not because of its content.
    linux.file(linux.cacheHome() + "/evolution/mail/3c4d/folders/Inbox/cur/aa/1",
               message({"Content-Disposition: attachment; filename=only-copy.pdf\r\n\r\nx"}));

    const auto accounts = EvolutionMail::serverAccounts(folders);
    EXPECT_EQ(accounts, (std::vector<EvolutionMail::Account>{{"1a2b", "Work"}}));
    EXPECT_EQ(EvolutionMail::attachmentNames(invoice),
              (std::vector<std::string>{"invoice.pdf", "R\u00e9sum\u00e9.png"}));

    const auto categories = MailAttachmentsScanner().scan(context(), nullptr);
    ASSERT_EQ(categories.size(), 1u);
    ASSERT_EQ(categories.front().groups.size(), 1u);
    const auto& group = categories.front().groups.front();
    EXPECT_EQ(group.title, "Work");
    std::map<std::string, CleanItem> byPath;
    for (const auto& item : group.items) byPath[item.paths.front()] = item;
    ASSERT_EQ(byPath.size(), 2u);
    // The item takes the name of the first attachment and counts the rest: two attachments give
    // "and 1 more".
    EXPECT_EQ(byPath.at(invoice).name, "invoice.pdf and 1 more");
    EXPECT_EQ(byPath.at(invoice).detail, "INBOX");
    EXPECT_EQ(byPath.at(nested).name, "plans.zip");
    // The "subfolders" level is how the client stores nested folders and is dropped, so the detail
    // shows the folder path as the user knows it.
    EXPECT_EQ(byPath.at(nested).detail, "INBOX/Projects");
    for (const auto& [path, item] : byPath) {
        EXPECT_TRUE(item.selectedByDefault);
        // The root is this one account's folder, so a removal can't reach the mail of the other
        // accounts.
        EXPECT_EQ(item.allowedRoot, linux.cacheHome() + "/evolution/mail/1a2b");
        EXPECT_TRUE(item.runningApplicationBundleIDs.count("org.gnome.Evolution"));
    }
}

// The category's texts name the mail client whose copies were found, by the name the desktop
// shows for it (its entry's Name), never the other platform's Mail.
TEST_F(DesktopCaches, MailAttachmentTextsNameTheClientThatWasFound) {
    linux.file(linux.configHome() + "/evolution/sources/1a2b.source",
               "[Data Source]\nDisplayName=Work\nEnabled=true\n\n[Mail Account]\nBackendName=imapx\n");
    linux.file(
        linux.cacheHome() + "/evolution/mail/1a2b/folders/INBOX/cur/3f/101",
        message({"Content-Type: text/plain\r\n\r\nhi", "Content-Type: application/zip; name=plans.zip\r\n\r\nUEs="}));
    // Runs a new scan at each call, so the second call sees the desktop entry added in between.
    // EXPECT is used since ASSERT can't return from a lambda that has a result; an empty category
    // stands in if nothing was found.
    const auto named = [&] {
        const auto categories = MailAttachmentsScanner().scan(context(), nullptr);
        EXPECT_EQ(categories.size(), 1u);
        return categories.empty() ? CleanCategory{} : categories.front();
    };
    auto category = named();
    // There's no desktop entry yet, so the text falls back to the plain name Evolution.
    EXPECT_EQ(category.summary, "Local copies of attachments you received in Evolution.");
    EXPECT_EQ(category.note,
              "Only IMAP and cloud mail accounts are included: their server keeps every attachment, and Evolution "
              "downloads it again when you open the message. Quit Evolution before cleaning.");
    // From now on the entry's Name is to be used in the summary, the note and the group's subtitle
    // alike.
    linux.desktopEntry({.id = "org.gnome.Evolution", .name = "Evolution Mail", .exec = "evolution"});
    category = named();
    EXPECT_EQ(category.summary, "Local copies of attachments you received in Evolution Mail.");
    ASSERT_TRUE(category.note);
    EXPECT_NE(category.note->find("Quit Evolution Mail before cleaning."), std::string::npos) << *category.note;
    ASSERT_EQ(category.groups.size(), 1u);
    EXPECT_EQ(category.groups.front().subtitle,
              "Messages with attachments that Evolution Mail downloaded from the server.");
}

// On a home of this platform the scan never names the other platform's folders as the place it
// is looking at, and the developer tools' and device backups' rows, which need a Mac-shaped
// Library, do not apply.
TEST_F(DesktopCaches, SystemJunkNamesOnlyPlacesThisHomeHas) {
    linux.fileOfSize(linux.cacheHome() + "/pip/http/blob", 30000);
    SystemJunkScanner scanner;
    scanner.apps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scanner.fullDiskAccess = [] { return true; };
    scanner.helper = SystemHelper::Client{};
    // Unlike in the other System Junk tests, xcodeJunk and backups aren't switched off here. If
    // their places go unnamed, it's because the tasks don't apply to this home.
    scanner.disabledTasks = {"applicationLanguages", "universalBinaries", "brokenStartupItems"};
    std::mutex lock;
    std::vector<std::string> details;
    scanner.scan(context(), [&](const ProgressUpdate& update) {
        // Guards the list in case progress is reported from more than one thread. The loop below
        // reads it without the lock because the scan has returned by then.
        std::lock_guard guard(lock);
        if (update.detail) details.push_back(*update.detail);
    });
    for (const auto& detail : details) EXPECT_EQ(detail.find("/Library"), std::string::npos) << detail;
    EXPECT_FALSE(scanner.taskApplies("xcodeJunk", context()));
    EXPECT_FALSE(scanner.taskApplies("backups", context()));
    EXPECT_TRUE(scanner.taskApplies("userCaches", context()));
    // Creating the folder changes the answer of the same scanner, so whether the task applies is
    // decided from the home at each call and isn't remembered.
    linux.folder(linux.inHome("Library/Developer/Xcode/DerivedData"));
    EXPECT_TRUE(scanner.taskApplies("xcodeJunk", context())) << "a Mac-shaped home keeps it";
}

// Caches kept on another disk: ~/.cache is a link to a folder of the user. Every row reads the
// folder it leads to, alike; a link to a folder that is not the user's is read by none.
TEST_F(DesktopCaches, ACacheHomeLinkedToAFolderOfTheUserIsReadByEveryRowAlike) {
    const std::string elsewhere = linux.folder(linux.system("/data/tester/cache"));
    // The name has to be free before the link can take its place. rmdir removes only an empty
    // folder, so this must come before anything is written to the cache home.
    ASSERT_EQ(::rmdir(linux.cacheHome().c_str()), 0);
    linux.symlink(elsewhere, linux.cacheHome());
    linux.fileOfSize(elsewhere + "/pip/http/blob", 30000);
    const auto stale =
        linux.file(elsewhere + "/thumbnails/normal/1.png",
                   thumbnail({{"Thumb::URI", "file://" + linux.inHome("gone.jpg")}, {"Thumb::MTime", "1"}}));
    linux.file(linux.configHome() + "/evolution/sources/1a2b.source",
               "[Data Source]\nDisplayName=Work\nEnabled=true\n\n[Mail Account]\nBackendName=imapx\n");
    const auto mail = linux.file(
        elsewhere + "/evolution/mail/1a2b/folders/INBOX/cur/3f/101",
        message({"Content-Type: text/plain\r\n\r\nhi", "Content-Type: application/zip; name=plans.zip\r\n\r\nUEs="}));

    // The link is resolved once, when the folders are worked out. The rows then get paths below
    // the real folder and don't have to follow the link themselves.
    const auto resolved = Desktop::userFolders(linux.home());
    EXPECT_EQ(resolved.cache, elsewhere);
    platform::SystemPaths::setCurrent({linux.root()});
    SystemJunkScanner scanner;
    scanner.apps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scanner.fullDiskAccess = [] { return true; };
    scanner.helper = SystemHelper::Client{};
    scanner.disabledTasks = {"applicationLanguages", "universalBinaries", "xcodeJunk", "backups", "brokenStartupItems"};
    const auto junk = scanner.scan(context(), nullptr);
    const auto attachments = MailAttachmentsScanner().scan(context(), nullptr);
    // Both scans need the fake root, so it's put back only after the second one, and before any
    // check could end the test early.
    platform::SystemPaths::setCurrent({"/"});
    std::set<std::string> offered;
    for (const auto& category : junk) {
        for (const auto& item : category.allItems()) offered.insert(item.paths.begin(), item.paths.end());
    }
    for (const auto& category : attachments) {
        for (const auto& item : category.allItems()) offered.insert(item.paths.begin(), item.paths.end());
    }
    for (const auto& path : {elsewhere + "/pip", stale, mail}) EXPECT_TRUE(offered.count(path)) << path;
    for (const auto& path : offered) {
        // Paths are given below the real folder, not through ~/.cache. Otherwise the same file
        // could appear under two names and be offered twice.
        EXPECT_NE(path.rfind(linux.cacheHome() + "/", 0), 0u) << "nothing is reached through the link: " << path;
    }

    // The same link to a folder of another account: no row reads it, thumbnails included.
    if (::geteuid() == 0) {
        // Only root can give a folder to another account, which is why this part runs for root
        // alone.
        ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
        // With a foreign owner the link isn't resolved and the cache home stays the link itself.
        // The rows must then find nothing, although the pip folder and the stale thumbnail are
        // still behind it.
        EXPECT_EQ(Desktop::userFolders(linux.home()).cache, linux.cacheHome());
        EXPECT_TRUE(Desktop::cacheHomeFolders(context(), Desktop::userFolders(linux.home())).items.empty());
        EXPECT_TRUE(Desktop::staleThumbnails(context(), Desktop::userFolders(linux.home())).items.empty());
    }
}

// The live runtime against this machine's real service manager command: a unit that does not
// exist is never reported running, with or without a user manager, and a reload without one
// is ignored.
TEST(DesktopStartupLive, TheRealUserManagerCommandAnswersForAMissingUnit) {
    const auto live = BrokenDesktopStartup::Runtime::live();
    // The comparison accepts both "not active" and "unknown", so it holds on a machine without a
    // user manager too.
    EXPECT_NE(live.unitIsActive("sorvanto-no-such-unit-4b1f.service"), std::optional<bool>(true));
    EXPECT_NO_THROW(live.reloadUserManager());
    const auto path = live.searchPath("/nonexistent-home");
    // The user's own program folder comes last in the search path. It's derived from the home that
    // was passed in, which doesn't have to exist.
    EXPECT_EQ(path.back(), "/nonexistent-home/.local/bin");
}

}  // namespace desktop_cache_tests
}  // namespace sorvanto
