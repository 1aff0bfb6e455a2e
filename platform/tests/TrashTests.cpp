#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Descriptor.h"
#include "platform/MountTable.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/UserHome.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeMac;
using testsupport::TemporaryFolder;

const std::string kUid = std::to_string(::getuid());

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A record as a desktop file manager reads it: the group line, then Path (percent-encoded) and
// DeletionDate (local time, seconds) — nothing else.
struct ReadRecord {
    std::string path;
    std::time_t deletedAt = 0;
};

std::optional<ReadRecord> readRecord(const std::string& file) {
    static const std::regex format(
        "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n");
    std::smatch match;
    const std::string text = contents(file);
    if (!std::regex_match(text, match, format)) return std::nullopt;
    std::tm local{};
    if (!::strptime(match[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &local)) return std::nullopt;
    local.tm_isdst = -1;
    return ReadRecord{percentDecoded(match[1].str()), std::mktime(&local)};
}

// Sets an environment variable for the scope.
class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentScope() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

int errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST(TrashPlaces, TheDataHomeOfTheAccountsOwnHomeOnly) {
    TemporaryFolder folder("datahome");
    const std::string account = folder / "home/ann";
    fs::create_directories(account);
    fs::create_directory_symlink(account, folder / "linked");
    struct Case {
        std::string home;
        std::string xdg;
        std::string expected;
    };
    const Case cases[] = {
        {account, "/data/ann", "/data/ann"},
        {account + "/", "/data/ann/", "/data/ann"},
        {folder / "linked", "/data/ann", "/data/ann"},                   // the account's home reached through a link
        {folder / "other", "/data/ann", folder / "other/.local/share"},  // a test or demo tree
        {account, "", account + "/.local/share"},
        {account, "relative/share", account + "/.local/share"},  // not absolute: ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trash::dataHome(c.home, account, c.xdg), c.expected) << c.home << " " << c.xdg;
    EXPECT_EQ(Trash::dataHome(account, "", "/data/ann"), account + "/.local/share") << "no account home";
}

TEST(TrashPlaces, AFakeHomeKeepsItsOwnTrashWhateverTheEnvironmentSays) {
    FakeMac mac;
    // As the application runs on a demo tree: its home is the tree's, while the environment's
    // data home is still the account's.
    const CurrentUserHomeScope home(mac.home());
    EnvironmentScope xdg("XDG_DATA_HOME", mac.root() + "/elsewhere");
    const auto trash = Trash::homeTrash(mac.home());
    EXPECT_EQ(trash.folder, mac.home() + "/.local/share/Trash");
    EXPECT_EQ(trash.files(), mac.home() + "/.local/share/Trash/files");
    EXPECT_EQ(trash.info(), mac.home() + "/.local/share/Trash/info");
    EXPECT_TRUE(trash.isHome());
}

TEST(TrashPlaces, AVolumesTrashesAreTheCheckedSharedFolderAndThePerUserOne) {
    struct Case {
        const char* name;
        // How $topdir/.Trash is made: "sticky", "plain" (no sticky bit), "link" (to a sticky
        // folder), "file", or "" for none.
        std::string shared;
        bool perUser;                       // $topdir/.Trash-$uid exists as a folder
        std::vector<std::string> expected;  // relative to topdir
    };
    const Case cases[] = {
        {"both", "sticky", true, {".Trash/" + kUid, ".Trash-" + kUid}},
        {"shared only", "sticky", false, {".Trash/" + kUid}},
        {"shared without sticky bit", "plain", true, {".Trash-" + kUid}},
        {"shared is a link", "link", false, {}},
        {"shared is a file", "file", true, {".Trash-" + kUid}},
        {"nothing", "", false, {}},
    };
    for (const auto& c : cases) {
        FakeMac mac;
        const std::string top = mac.folder(mac.root() + "/vol");
        if (c.shared == "sticky" || c.shared == "plain") {
            mac.folder(top + "/.Trash", c.shared == "sticky" ? 01777 : 0777);
            mac.folder(top + "/.Trash/" + kUid, 0700);
        } else if (c.shared == "link") {
            mac.folder(mac.root() + "/real", 01777);
            mac.folder(mac.root() + "/real/" + kUid, 0700);
            mac.symlink(mac.root() + "/real", top + "/.Trash");
        } else if (c.shared == "file") {
            mac.file(top + "/.Trash");
        }
        if (c.perUser) mac.folder(top + "/.Trash-" + kUid, 0700);
        std::vector<std::string> found;
        for (const auto& location : Trash::volumeTrashes(top + "/")) {
            EXPECT_EQ(location.topdir, top) << c.name;
            found.push_back(location.folder.substr(top.size() + 1));
        }
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST(TrashPlaces, FilesFoldersAreKnownByTheirNames) {
    EXPECT_TRUE(Trash::isFilesFolder("/home/ann/.local/share/Trash/files"));
    EXPECT_TRUE(Trash::isFilesFolder("/home/ann/.local/share/Trash/files/"));
    EXPECT_TRUE(Trash::isFilesFolder("/media/ann/Disk/.Trash-" + kUid + "/files"));
    EXPECT_TRUE(Trash::isFilesFolder("/media/ann/Disk/.Trash/" + kUid + "/files"));
    EXPECT_FALSE(Trash::isFilesFolder("/media/ann/Disk/.Trash-" + kUid + "1/files"));
    EXPECT_FALSE(Trash::isFilesFolder("/media/ann/Disk/.Trash/" + kUid + "1/files"));
    EXPECT_FALSE(Trash::isFilesFolder("/media/ann/Disk/.Trashes/" + kUid + "/files"));
    EXPECT_FALSE(Trash::isFilesFolder("/home/ann/.local/share/Trash/info"));
    EXPECT_FALSE(Trash::isFilesFolder("/home/ann/.Trash"));
}

TEST(TrashMove, AnItemLandsWhereTheDesktopLooksWithARecordItCanRead) {
    FakeMac mac;
    const std::string original = mac.file(mac.inHome("Desktop/Q1 report 100%.txt"), "numbers");
    const std::time_t before = std::time(nullptr);
    const std::string where = Trash::moveToTrash(original, mac.home());
    const std::time_t after = std::time(nullptr);

    const std::string trash = mac.home() + "/.local/share/Trash";
    EXPECT_EQ(where, trash + "/files/Q1 report 100%.txt");
    EXPECT_EQ(contents(where), "numbers");
    EXPECT_FALSE(exists(original));
    const auto record = readRecord(trash + "/info/Q1 report 100%.txt.trashinfo");
    ASSERT_TRUE(record) << contents(trash + "/info/Q1 report 100%.txt.trashinfo");
    EXPECT_EQ(record->path, original);
    EXPECT_GE(record->deletedAt, before - 1);
    EXPECT_LE(record->deletedAt, after + 1);
    EXPECT_NE(contents(trash + "/info/Q1 report 100%.txt.trashinfo")
                  .find("Path=" + mac.home() + "/Desktop/Q1%20report%20100%25.txt\n"),
              std::string::npos);
    for (const char* folder : {"", "/files", "/info"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((trash + folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

TEST(TrashMove, TheTrashOfAHomeInAMacShapedTreeTakesOnlyTheTreesItems) {
    FakeMac mac;
    TemporaryFolder outside("trash-outside");
    const std::string stranger = outside / "Projects/notes.txt";
    fs::create_directories(outside / "Projects");
    std::ofstream(stranger) << "keep me";
    const std::string own = mac.file(mac.inHome("Downloads/old.zip"), "zip");

    const auto previous = SystemPaths::current();
    SystemPaths::setCurrent({mac.root()});
    // An item from outside the tree would be lost with the tree: refused, and left in place.
    EXPECT_EQ(errorOf([&] { Trash::moveToTrash(stranger, mac.home()); }), EXDEV);
    EXPECT_EQ(errorOf([&] { Trash::moveToTrash(outside / "Projects", mac.home()); }), EXDEV);
    EXPECT_EQ(errorOf([&] { Trash::moveToTrash(own, mac.home()); }), 0);
    SystemPaths::setCurrent(previous);
    EXPECT_EQ(contents(stranger), "keep me");
    EXPECT_FALSE(exists(own));
    EXPECT_FALSE(exists(mac.home() + "/.local/share/Trash/info/notes.txt.trashinfo"));
    EXPECT_FALSE(exists(mac.home() + "/.local/share/Trash/info/Projects.trashinfo"));
}

TEST(TrashMove, NamesInUseGetTheNextFreeNameAndLongNamesAreShortened) {
    FakeMac mac;
    const std::string files = mac.home() + "/.local/share/Trash/files";
    const std::string info = mac.home() + "/.local/share/Trash/info";
    Trash::moveToTrash(mac.file(mac.inHome("Desktop/a/report.txt"), "one"), mac.home());
    // A desktop's record without its entry, and an entry without a record, both hold a name.
    mac.file(info + "/report 2.txt.trashinfo", "[Trash Info]\nPath=/x\nDeletionDate=2024-01-01T00:00:00\n");
    mac.file(files + "/report 3.txt", "orphan");
    const std::string where = Trash::moveToTrash(mac.file(mac.inHome("Desktop/b/report.txt"), "two"), mac.home());
    EXPECT_EQ(where, files + "/report 4.txt");
    EXPECT_EQ(contents(files + "/report.txt"), "one");
    EXPECT_EQ(contents(files + "/report 3.txt"), "orphan");
    EXPECT_FALSE(exists(info + "/report 3.txt.trashinfo"));
    EXPECT_TRUE(readRecord(info + "/report 4.txt.trashinfo"));

    // A name of 250 bytes (two-byte characters) leaves no room for ".trashinfo".
    std::string longName;
    while (longName.size() < 246) longName += "\xC3\xA9";  // é
    longName += ".pdf";
    const std::string trashed = Trash::moveToTrash(mac.file(mac.inHome("Documents/" + longName), "x"), mac.home());
    const std::string name = trashed.substr(files.size() + 1);
    EXPECT_LE(name.size() + std::strlen(".trashinfo"), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    EXPECT_EQ(longName.compare(0, name.size() - 4, name, 0, name.size() - 4), 0) << "the stem is cut at a character";
    EXPECT_TRUE(readRecord(info + "/" + name + ".trashinfo"));
}

TEST(TrashMove, AFolderGetsItsSizeLineAndForgettingDropsRecordsAndLines) {
    FakeMac mac;
    const std::string folder = mac.folder(mac.inHome("Documents/Old project"));
    mac.fileOfSize(folder + "/a.bin", 40000);
    mac.fileOfSize(folder + "/sub/b.bin", 9000);
    const std::string trash = mac.home() + "/.local/share/Trash";
    const std::string where = Trash::moveToTrash(folder, mac.home());
    Trash::moveToTrash(mac.file(mac.inHome("Desktop/kept.txt"), "k"), mac.home());
    EXPECT_EQ(where, trash + "/files/Old project");

    struct stat record {};
    ASSERT_EQ(::stat((trash + "/info/Old project.trashinfo").c_str(), &record), 0);
    std::istringstream line(contents(trash + "/directorysizes"));
    std::int64_t size = 0;
    long long mtime = 0;
    std::string name;
    line >> size >> mtime >> name;
    EXPECT_GE(size, 40000 + 9000);
    EXPECT_EQ(mtime, record.st_mtim.tv_sec);
    EXPECT_EQ(name, "Old%20project");

    // The folder is removed from files/ (by the emptier or a run): its record and size line go.
    testsupport::removeTree(where);
    const Descriptor folderOfTrash(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Trash::forget(folderOfTrash.get(), {"Old project", "kept.txt"});
    EXPECT_FALSE(exists(trash + "/info/Old project.trashinfo"));
    EXPECT_TRUE(exists(trash + "/info/kept.txt.trashinfo")) << "its entry is still there";
    EXPECT_EQ(contents(trash + "/directorysizes"), "");

    // The same by path, for one entry; other paths are not Trash entries and are left alone.
    testsupport::removeTree(trash + "/files/kept.txt");
    Trash::forgetEntry(mac.inHome("Desktop/kept.txt"));
    EXPECT_TRUE(exists(trash + "/info/kept.txt.trashinfo"));
    Trash::forgetEntry(trash + "/files/kept.txt");
    EXPECT_FALSE(exists(trash + "/info/kept.txt.trashinfo"));
}

TEST(TrashMove, AHomeReachedThroughALinkIsResolvedFirst) {
    FakeMac mac;
    const std::string linked = mac.symlink(mac.home(), mac.root() + "/linked-home");
    const std::string original = mac.file(mac.inHome("Desktop/notes.txt"), "n");
    const std::string where = Trash::moveToTrash(linked + "/Desktop/notes.txt", linked);
    EXPECT_EQ(where, mac.home() + "/.local/share/Trash/files/notes.txt");
    EXPECT_FALSE(exists(original));
    EXPECT_EQ(readRecord(mac.home() + "/.local/share/Trash/info/notes.txt.trashinfo")->path, original);
}

TEST(TrashMove, ALinkedTrashFolderIsRefusedAndNothingMoves) {
    for (const char* linkedPart : {".local/share/Trash", ".local/share/Trash/files", ".local/share/Trash/info"}) {
        FakeMac mac;
        const std::string elsewhere = mac.folder(mac.inHome("Documents/not-the-trash"));
        mac.folder(mac.home() + "/.local/share/Trash/files", 0700);
        mac.folder(mac.home() + "/.local/share/Trash/info", 0700);
        testsupport::removeTree(mac.inHome(linkedPart));
        mac.symlink(elsewhere, mac.inHome(linkedPart));
        const std::string file = mac.file(mac.inHome("Desktop/keep.txt"), "x");
        EXPECT_EQ(errorOf([&] { Trash::moveToTrash(file, mac.home()); }), ELOOP) << linkedPart;
        EXPECT_TRUE(exists(file)) << linkedPart;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << linkedPart;
    }
}

// The caller's check binds the move: whatever replaced or changed the checked entry since then
// stays where it is, and no record or Trash entry is left behind.
TEST(TrashMove, ACheckedItemMovesOnlyWhileItIsStillTheFileThatWasChecked) {
    struct Case {
        const char* name;
        std::function<void(FakeMac&, const std::string& item)> change;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](FakeMac&, const std::string&) {}},
        {"a folder swapped for a link to another tree",
         [](FakeMac& mac, const std::string& item) {
             ASSERT_EQ(::rename(item.c_str(), mac.inHome("aside").c_str()), 0);
             mac.symlink(mac.inHome("Documents/canary"), item);
         }},
        {"a folder swapped for another folder",
         [](FakeMac& mac, const std::string& item) {
             ASSERT_EQ(::rename(item.c_str(), mac.inHome("aside").c_str()), 0);
             mac.file(item + "/other.txt", "other");
         }},
        {"an entry added inside the folder",
         [](FakeMac& mac, const std::string& item) { mac.file(item + "/new.txt", "n"); }},
        {"the folder's permissions changed", [](FakeMac&, const std::string& item) { ::chmod(item.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMac mac;
        const std::string canary = mac.file(mac.inHome("Documents/canary/keep.txt"), "canary");
        const std::string item = mac.folder(mac.inHome("Library/Caches/com.gone.app"));
        mac.file(item + "/cache.db", "data");
        struct stat status {};
        ASSERT_EQ(::lstat(item.c_str(), &status), 0);
        const auto checked = Trash::CheckedItem::of(status);
        c.change(mac, item);

        const std::string trash = mac.home() + "/.local/share/Trash";
        if (std::string(c.name) == "unchanged") {
            EXPECT_EQ(Trash::moveToTrash(item, mac.home(), checked), trash + "/files/com.gone.app");
            EXPECT_FALSE(exists(item));
            EXPECT_TRUE(exists(trash + "/info/com.gone.app.trashinfo"));
            continue;
        }
        EXPECT_EQ(errorOf([&] { Trash::moveToTrash(item, mac.home(), checked); }), ESTALE);
        EXPECT_TRUE(exists(item));
        EXPECT_EQ(contents(canary), "canary");
        EXPECT_TRUE(!exists(trash + "/files") || fs::is_empty(trash + "/files"));
        EXPECT_TRUE(!exists(trash + "/info") || fs::is_empty(trash + "/info"));
    }
}

// A mount table in which `volume` is the mount point of its own file system.
std::string tableWithVolume(const std::string& volume) {
    return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + volume + " rw - ext4 /dev/sdb1 rw\n";
}

TEST(TrashMove, OnAnotherVolumeTheItemGoesToThatVolumesTrashWithARelativePath) {
    struct Case {
        const char* name;
        std::string shared;         // "sticky", "plain", "link" or "" for $topdir/.Trash
        std::string expectedTrash;  // relative to the volume
    };
    const Case cases[] = {
        {"per-user folder made", "", ".Trash-" + kUid},
        {"shared folder with sticky bit", "sticky", ".Trash/" + kUid},
        {"shared folder without sticky bit", "plain", ".Trash-" + kUid},
        {"shared folder is a link", "link", ".Trash-" + kUid},
    };
    for (const auto& c : cases) {
        FakeMac mac;
        const std::string volume = mac.folder(mac.root() + "/Volumes/Stick");
        const std::string decoy = mac.folder(mac.root() + "/decoy", 01777);
        if (c.shared == "sticky" || c.shared == "plain")
            mac.folder(volume + "/.Trash", c.shared == "sticky" ? 01777 : 0777);
        if (c.shared == "link") mac.symlink(decoy, volume + "/.Trash");
        const std::string original = mac.file(volume + "/Documents/to do.txt", "t");
        MountTable::TableOverride table(tableWithVolume(volume));
        const std::string where = Trash::moveToTrash(original, mac.home());
        const std::string trash = volume + "/" + c.expectedTrash;
        EXPECT_EQ(where, trash + "/files/to do.txt") << c.name;
        const auto record = readRecord(trash + "/info/to do.txt.trashinfo");
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->path, "Documents/to do.txt") << c.name;
        EXPECT_TRUE(fs::is_empty(decoy)) << c.name;
        EXPECT_FALSE(exists(mac.home() + "/.local/share/Trash/files/to do.txt")) << c.name;
    }
}

TEST(TrashMove, AcrossARealMountTheVolumesOwnTrashIsUsed) {
    FakeMac mac;
    const std::string volume = mac.folder(mac.root() + "/Volumes/Disk");
    if (::mount("sorvanto-test", volume.c_str(), "tmpfs", 0, "size=4m,mode=0777") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{volume};
    const std::string original = mac.file(volume + "/photo.jpg", "jpeg");
    const std::string where = Trash::moveToTrash(original, mac.home());
    EXPECT_EQ(where, volume + "/.Trash-" + kUid + "/files/photo.jpg");
    EXPECT_EQ(readRecord(volume + "/.Trash-" + kUid + "/info/photo.jpg.trashinfo")->path, "photo.jpg");
    const auto trashes = Trash::volumeTrashes(volume);
    ASSERT_EQ(trashes.size(), 1u);
    EXPECT_EQ(trashes[0].folder, volume + "/.Trash-" + kUid);
}

}  // namespace
}  // namespace sorvanto::platform
