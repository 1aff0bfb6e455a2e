// Flatpak on a Linux-shaped home: where the installations and an application's own data are, the
// instances that run now, and the tool's command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Flatpak.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;
using testsupport::FlatpakAppSpec;

TEST(Flatpak, InstallationsAndDataFoldersAreTheHomesAndTheSystemTreesOwn) {
    FakeLinux linux;
    SystemPaths::setCurrent({linux.root()});
    struct Restore {
        ~Restore() { SystemPaths::setCurrent({"/"}); }
    } restore;
    EXPECT_EQ(Flatpak::userInstallation(linux.home()), linux.flatpakInstallation(true));
    EXPECT_EQ(Flatpak::systemInstallation(), linux.flatpakInstallation(false));
    EXPECT_EQ(Flatpak::appData(linux.home(), "org.example.Notes"), linux.flatpakAppData("org.example.Notes"));
    EXPECT_EQ(Flatpak::appDataRoot(linux.home()), linux.inHome(".var/app"));
}

// An instance counts while it holds its ".ref" locked (or has none); its process is the
// sandbox's child, else the pid file's.
TEST(Flatpak, RunningInstancesAreThoseThatHoldTheirRecord) {
    FakeLinux linux;
    const FlatpakAppSpec notes{.id = "org.example.Notes", .name = "Notes", .command = "notes"};
    const FlatpakAppSpec chat{.id = "org.example.Chat", .name = "Chat", .command = "chat"};
    const FlatpakAppSpec gone{.id = "org.example.Gone", .name = "Gone", .command = "gone"};
    const auto running = linux.flatpakInstance(notes, 4242, "111");
    const auto noRef = linux.flatpakInstance(chat, 4343, "222");
    ::unlink((noRef + "/bwrapinfo.json").c_str());  // the pid file then names the process
    const auto ended = linux.flatpakInstance(gone, 4444, "333");
    const auto ref = linux.file(running + "/.ref");
    linux.file(ended + "/.ref");  // left behind, nobody holds it
    const int held = ::open(ref.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // A lock another process holds: an open file description lock is not this process's own.
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

    std::map<std::string, Flatpak::Instance> byID;
    for (const auto& instance : Flatpak::instancesIn(linux.runtimeDir())) byID.emplace(instance.appID, instance);
    ::close(held);
    ASSERT_EQ(byID.size(), 2u);
    EXPECT_EQ(byID.at(notes.id).pid, 4242);
    EXPECT_EQ(byID.at(notes.id).instance, "111");
    EXPECT_EQ(byID.at(notes.id).deploy, linux.flatpakInstallation(notes.user) + "/app/" + notes.id + "/" + notes.arch +
                                            "/" + notes.branch + "/" + notes.commit);
    EXPECT_EQ(byID.at(chat.id).pid, 4343);
    EXPECT_TRUE(Flatpak::instancesIn(linux.inHome("no-runtime")).empty());
}

TEST(Flatpak, TheToolsCommandLinesNameOneInstallationAndOneApplication) {
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(Flatpak::listArguments(true), (Arguments{"list", "--app", "--user", "--columns=application,version"}));
    EXPECT_EQ(Flatpak::updatesArguments(false), (Arguments{"remote-ls", "--updates", "--app", "--system",
                                                           "--columns=application,version,branch,origin"}));
    EXPECT_EQ(Flatpak::updateArguments(true, "org.example.Notes//stable"),
              (Arguments{"update", "--noninteractive", "--user", "--", "org.example.Notes//stable"}));
    EXPECT_EQ(Flatpak::uninstallArguments(false, "org.example.Notes"),
              (Arguments{"uninstall", "--noninteractive", "--system", "--", "org.example.Notes"}));
}

}  // namespace
}  // namespace sorvanto::platform
