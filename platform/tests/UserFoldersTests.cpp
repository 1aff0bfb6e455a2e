// The user's own folders: what user-dirs.dirs names, the defaults of each layout, and every line
// of the file that is not taken.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/UserFolders.h"
#include "tests/support/BesidePipe.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace user_folders_tests {

using platform::UserFolders;

using testsupport::boundedBesidePipe;

TEST(UserFolders, TheFileNamesTheFoldersAndOnlyWhatItMayName) {
    const std::string home = "/home/anne";
    const UserFolders defaults = UserFolders::defaults(home);
    EXPECT_EQ(defaults.videos, "/home/anne/Videos");
    EXPECT_EQ(defaults.downloads, "/home/anne/Downloads");
    struct Case {
        const char* what;
        std::string line;
        std::string downloads;  // what XDG_DOWNLOAD_DIR ends up as
    } cases[] = {
        {"below the home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "/home/anne/Téléchargements"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/data/anne/dl/\"", "/data/anne/dl"},
        {"escaped characters", R"(XDG_DOWNLOAD_DIR="$HOME/My \"Files\"")", "/home/anne/My \"Files\""},
        {"indented, trailing space", "  XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"  ", "/home/anne/Hämtningar"},
        {"the home itself (turned off)", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/anne/Downloads"},
        {"relative", "XDG_DOWNLOAD_DIR=\"Downloads2\"", "/home/anne/Downloads"},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEBASE/x\"", "/home/anne/Downloads"},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/x", "/home/anne/Downloads"},
        {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/x", "/home/anne/Downloads"},
        {"something after the quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\"; rm -rf /", "/home/anne/Downloads"},
        {"a way up", "XDG_DOWNLOAD_DIR=\"$HOME/../bob/Downloads\"", "/home/anne/Downloads"},
        {"a dot", "XDG_DOWNLOAD_DIR=\"/data/./dl\"", "/home/anne/Downloads"},
        {"the root", "XDG_DOWNLOAD_DIR=\"/\"", "/home/anne/Downloads"},
        {"a comment", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"", "/home/anne/Downloads"},
        {"another key", "XDG_DOWNLOADS_DIR=\"$HOME/x\"", "/home/anne/Downloads"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserFolders::parse(c.line + "\n", home, defaults).downloads, c.downloads) << c.what;
    }
    // A whole file as the desktop writes it, in French, with one folder missing.
    const auto french = UserFolders::parse(
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Musique\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Images\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/Modèles\"\n",
        home, defaults);
    EXPECT_EQ(french, (UserFolders{.desktop = "/home/anne/Bureau",
                                   .documents = "/home/anne/Documents",
                                   .downloads = "/home/anne/Téléchargements",
                                   .music = "/home/anne/Musique",
                                   .pictures = "/home/anne/Images",
                                   .videos = "/home/anne/Videos",
                                   .templates = "/home/anne/Modèles",
                                   .publicShare = "/home/anne/Public"}));
    EXPECT_EQ(french.named().size(), 8u);
}

// On a Linux-shaped home the file in its configuration folder counts; a link or a pipe in its
// place does not (and is never waited on); a Mac-shaped home keeps its own names.
TEST(UserFolders, OfAHomeReadsItsFileOrKeepsItsLayoutsDefaults) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    EXPECT_EQ(UserFolders::of(home), UserFolders::defaults(home));
    EXPECT_EQ(UserFolders::of(home).videos, home + "/Videos");
    EXPECT_EQ(UserFolders::of(home).all().size(), 6u);

    const std::string file = linux.configHome() + "/user-dirs.dirs";
    linux.file(file, "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n");
    EXPECT_EQ(UserFolders::of(home).downloads, home + "/Téléchargements");
    EXPECT_EQ(UserFolders::of(home).videos, home + "/Vidéos");
    EXPECT_EQ(UserFolders::of(home).pictures, home + "/Pictures");

    const std::string elsewhere = linux.file(home + "/elsewhere.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n");
    std::filesystem::remove(file);
    std::filesystem::create_symlink(elsewhere, file);
    EXPECT_EQ(UserFolders::of(home).downloads, home + "/Downloads");
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(boundedBesidePipe(file, [&] { return UserFolders::of(home).downloads; }), home + "/Downloads");
    std::filesystem::remove(file);
    // Far past the bound of a few hundred bytes: not read at all.
    linux.file(file, "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n" + std::string(1 << 20, '#'));
    EXPECT_EQ(UserFolders::of(home).downloads, home + "/Downloads");

    testsupport::FakeMac mac;
    EXPECT_TRUE(UserFolders::isMacShaped(mac.home()));
    EXPECT_FALSE(UserFolders::isMacShaped(home));
    EXPECT_EQ(UserFolders::of(mac.home()).videos, mac.home() + "/Movies");
    EXPECT_EQ(UserFolders::of(mac.home()).downloads, mac.home() + "/Downloads");
}

// A folder the file names counts only when it is a folder of the user's: the system's folders,
// another account's, the home's hidden folders and the application's own store fall back to the
// default, so that nothing offers /etc/ssl as an old download or takes the quarantine for one.
TEST(UserFolders, OnlyAFolderOfTheUsersIsTaken) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    const std::string mine = linux.folder(home + "/Téléchargements");
    const std::string elsewhere = linux.folder(linux.root() + "/data/anne-dl");
    linux.symlink("/etc", home + "/Liens");
    // Folders of the user's own that no user-dirs.dirs may name, and links in the home to them.
    const std::string keys = linux.folder(home + "/.ssh");
    const std::string store = linux.folder(home + "/.local/share/sorvanto/Threat Quarantine");
    linux.symlink(store, home + "/Anciens");
    linux.symlink(keys, home + "/Cles");
    // A folder of the user's on a file system of the running system's own (memory shared between
    // processes), removed with the test.
    char shared[] = "/dev/shm/sv-user-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(shared), nullptr) << std::strerror(errno);
    const std::unique_ptr<char, void (*)(char*)> removeShared(shared, [](char* path) { ::rmdir(path); });
    // Run as root, the home is given to another account, so that root's own folders are not
    // the user's.
    uid_t user = ::geteuid();
    if (user == 0) {
        user = 65533;
        for (const std::string& path : {home, mine, elsewhere, keys, store, home + "/.local", home + "/.local/share",
                                        home + "/.local/share/sorvanto", std::string(shared)}) {
            ASSERT_EQ(::chown(path.c_str(), user, user), 0) << path;
        }
    }
    const struct {
        const char* what;
        std::string named;
        std::string downloads;
    } cases[] = {
        {"a folder of the home", "$HOME/Téléchargements", mine},
        {"one not made yet", "$HOME/Nouveau", home + "/Nouveau"},
        {"the user's on another disk", elsewhere, elsewhere},
        {"a system folder", "/etc", home + "/Downloads"},
        {"a system library folder", "/usr/lib", home + "/Downloads"},
        {"the shared temporary folder", "/tmp", home + "/Downloads"},
        {"another account's home", "/root", home + "/Downloads"},
        {"a link to a system folder", "$HOME/Liens", home + "/Downloads"},
        {"the configuration folder", "$HOME/.config", home + "/Downloads"},
        {"a cache", "$HOME/.cache/thumbnails", home + "/Downloads"},
        {"the application's store", "$HOME/.local/share/sorvanto/Threat Quarantine", home + "/Downloads"},
        {"a folder not made elsewhere", linux.root() + "/data/none", home + "/Downloads"},
        {"a hidden folder of the home", "$HOME/.ssh", home + "/Downloads"},
        {"a link in the home to a hidden folder", "$HOME/Cles", home + "/Downloads"},
        {"a link in the home to the application's store", "$HOME/Anciens", home + "/Downloads"},
        {"a folder not made yet behind such a link", "$HOME/Anciens/Nouveau", home + "/Downloads"},
        {"the user's folder in shared memory", shared, home + "/Downloads"},
    };
    const std::string file = linux.configHome() + "/user-dirs.dirs";
    for (const auto& c : cases) {
        linux.file(file, "XDG_DOWNLOAD_DIR=\"" + c.named + "\"\n");
        EXPECT_EQ(UserFolders::of(home).downloads, c.downloads) << c.what;
    }

    // The running system's own folders are refused even when they are the home owner's: the home
    // is given to the account running the test, whose process folder /proc/self is.
    ASSERT_EQ(::chown(home.c_str(), ::geteuid(), ::getegid()), 0);
    std::vector<std::string> systems{"/proc/self", "/proc/self/cwd", "/sys/kernel", "/dev",
                                     "/run/user/" + std::to_string(::geteuid())};
    if (::geteuid() == 0) systems.push_back("/run");
    for (const std::string& system : systems) {
        linux.file(file, "XDG_DOWNLOAD_DIR=\"" + system + "\"\n");
        EXPECT_EQ(UserFolders::of(home).downloads, home + "/Downloads") << system;
    }
    EXPECT_TRUE(UserFolders::isUsersFolder(home + "/Nouveau", home));
}

}  // namespace user_folders_tests
}  // namespace sorvanto
