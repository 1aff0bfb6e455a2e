// The user's systemd units on a Linux-shaped home: the specifiers of ExecStart as the user
// manager expands them, and the links that enable a unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/BaseFolders.h"
#include "platform/SystemPaths.h"
#include "platform/UserUnits.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;

TEST(UserUnits, SpecifiersExpandAsTheUserManagerExpandsThemAndUnknownOnesAreRefused) {
    FakeLinux linux;
    const std::string home = linux.home();
    const std::string unit = linux.userUnitsFolder() + "/sync-a\\x2db@mnt-data.service";
    const std::string uid = std::to_string(::geteuid());
    const struct {
        const char* text;
        std::optional<std::string> expanded;
    } cases[] = {
        {"%h/.local/bin/tool", home + "/.local/bin/tool"},
        {"%E/app %C %S %D %L", home + "/.config/app " + home + "/.cache " + home + "/.local/state " + home +
                                   "/.local/share " + home + "/.local/state/log"},
        {"%t/bus %U", "/run/user/" + std::to_string(::getuid()) + "/bus " + uid},
        {"%n|%N|%p|%i", "sync-a\\x2db@mnt-data.service|sync-a\\x2db@mnt-data|sync-a\\x2db|mnt-data"},
        {"%P|%I|%f|%j|%J", "sync/a-b|mnt/data|/mnt/data|a\\x2db|a-b"},
        {"%y", unit},
        {"100%%", "100%"},
        {"plain", "plain"},
        {"/opt/%a/tool", std::nullopt},  // the architecture: not expanded here
        {"/opt/%b", std::nullopt},
        {"/opt/tool%", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserUnits::expandSpecifiers(c.text, {home, unit}), c.expanded) << c.text;
    }
}

TEST(UserUnits, ExecStartIsReadWithItsSpecifiersOrNotAtAll) {
    FakeLinux linux;
    const auto expanded = linux.userUnit({.name = "a.service", .description = "A", .execStart = "-%h/bin/a --x"});
    const auto refused = linux.userUnit({.name = "b.service", .description = "B", .execStart = "%Q/b"});
    EXPECT_EQ(UserUnits::execStart(expanded, linux.home()), (std::vector<std::string>{linux.home() + "/bin/a", "--x"}));
    EXPECT_EQ(UserUnits::execStart(refused, linux.home()), std::nullopt);
}

TEST(UserUnits, TheEnablingLinksAreThoseLeadingToTheUnitAndTheyGoOneByOne) {
    FakeLinux linux;
    SystemPaths::setCurrent({linux.root()});
    struct Restore {
        ~Restore() { SystemPaths::setCurrent({"/"}); }
    } restore;
    const std::string folder = UserUnits::folderOf(linux.home());
    EXPECT_EQ(folder, linux.userUnitsFolder());
    const auto file = linux.userUnit({.name = "a.service",
                                      .description = "A",
                                      .execStart = "/bin/true",
                                      .wantedBy = {"default.target", "graphical-session.target"}});
    linux.symlink("../a.service", folder + "/timers.target.requires/a.service");
    linux.file(folder + "/other.target.wants/a.service", "not a link");
    const auto links = UserUnits::enablingLinks(folder, file);
    std::set<std::string> paths;
    for (const auto& link : links) paths.insert(link.path);
    EXPECT_EQ(paths, (std::set<std::string>{folder + "/default.target.wants/a.service",
                                            folder + "/graphical-session.target.wants/a.service",
                                            folder + "/timers.target.requires/a.service"}));

    UserUnits::removeLink(folder + "/other.target.wants/a.service");  // a file, not a link: kept
    for (const auto& link : links) UserUnits::removeLink(link.path);
    EXPECT_TRUE(UserUnits::enablingLinks(folder, file).empty());
    EXPECT_TRUE(std::filesystem::exists(folder + "/other.target.wants/a.service"));
    ASSERT_FALSE(links.empty());
    EXPECT_TRUE(UserUnits::restoreLink(folder, links.front()));
    EXPECT_FALSE(UserUnits::restoreLink(folder, links.front())) << "something is in its place";
    EXPECT_EQ(UserUnits::enabled(folder, linux.home()).size(), 1u);
}

}  // namespace
}  // namespace sorvanto::platform
