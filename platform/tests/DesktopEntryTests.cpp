// Desktop entries: Exec quoting and field codes, localised names, the precedence of the XDG
// applications folders, and the program an entry starts found through PATH and links.

#include <gtest/gtest.h>

#include "platform/DesktopEntry.h"
#include "tests/support/FakeLinux.h"

using namespace sorvanto;
using namespace sorvanto::testsupport;
namespace DesktopEntry = sorvanto::platform::DesktopEntry;

namespace desktop_entry_tests {

using Arguments = std::optional<std::vector<std::string>>;

TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRulesAndDropFieldCodes) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view exec;
        Arguments arguments;
    } cases[] = {
        {"firefox-esr %u", std::vector<std::string>{"firefox-esr"}},
        {"\"/opt/My App/app\" --flag %F", std::vector<std::string>{"/opt/My App/app", "--flag"}},
        {"sh -c \"echo \\$HOME \\\"quoted\\\" \\\\ \\`x\\`\"",
         std::vector<std::string>{"sh", "-c", "echo $HOME \"quoted\" \\ `x`"}},
        {"  app   --name=%c  %i ", std::vector<std::string>{"app", "--name="}},
        {"app 100%%", std::vector<std::string>{"app", "100%"}},
        {"app \"%u\"", std::vector<std::string>{"app", "%u"}},
        {"", std::vector<std::string>{}},
        {"app \"unterminated", std::nullopt},
        {"app %z", std::nullopt},
        {"app a\"b\"", std::nullopt},
        {"app \"a\"b", std::nullopt},
        {"app \"bad \\q escape\"", std::nullopt},
        {"app trailing%", std::nullopt},
        // No argument can hold a NUL byte: the program would be looked up by a shorter name.
        {"/usr/bin/app\0evil --flag"sv, std::nullopt},
        {"app \"a\0b\""sv, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArguments(std::string(c.exec)), c.arguments) << c.exec;
}

TEST(DesktopEntry, ParseReadsTheFirstEntryGroupWithEscapesAndTheLocalisedName) {
    const std::string text =
        "# comment\n[Desktop Entry]\r\nType=Application\nName=Web\\sBrowser\nName[de]=Webbrowser\n"
        "Name[de_AT]=Netzbrowser\nName[sr@latin]=Veb\nIcon = web\nExec=web "
        "%u\nNoDisplay=true\nX-Flatpak=org.example.Web\n"
        "[Desktop Action new-window]\nExec=web --new-window\nName=New Window\n"
        "[Desktop Entry]\nName=Second group\n";
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {{"", "Web Browser"},           {"C", "Web Browser"},
                 {"de_DE.UTF-8", "Webbrowser"}, {"de_AT.UTF-8", "Netzbrowser"},
                 {"sr_RS@latin", "Veb"},        {"fr_FR", "Web Browser"}};
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(text, c.locale);
        ASSERT_TRUE(entry) << c.locale;
        EXPECT_EQ(entry->name, c.name) << c.locale;
    }
    const auto entry = *DesktopEntry::parse(text);
    EXPECT_EQ(entry.type, "Application");
    EXPECT_EQ(entry.icon, "web");
    EXPECT_EQ(entry.exec, "web %u");
    EXPECT_TRUE(entry.noDisplay);
    EXPECT_FALSE(entry.hidden);
    EXPECT_EQ(entry.flatpakID, "org.example.Web");
    EXPECT_EQ(DesktopEntry::parse("[Other]\nName=x\n"), std::nullopt);
}

TEST(DesktopEntry, TheFirstFolderKeepsAnIdAndAHiddenEntryHidesIt) {
    FakeLinux tree;
    tree.systemDesktopEntry({.id = "editor", .name = "System Editor", .exec = "editor"});
    tree.desktopEntry({.id = "editor", .name = "My Editor", .exec = "editor"});
    tree.systemDesktopEntry({.id = "mail", .name = "Mail", .exec = "mail"});
    tree.desktopEntry({.id = "mail", .name = "Mail", .hidden = true});
    tree.desktopEntryIn(tree.systemApplicationsFolder() + "/vendor", {.id = "tool", .name = "Tool", .exec = "tool"});
    tree.systemDesktopEntry({.id = "site", .name = "Site", .type = "Link"});
    // An entry may be a link, as Flatpak's exports are.
    tree.symlink(tree.systemDesktopEntry({.id = "real", .name = "Real", .exec = "real"}),
                 tree.userApplicationsFolder() + "/linked.desktop");

    const auto installed =
        DesktopEntry::installedApplications({tree.userApplicationsFolder(), tree.systemApplicationsFolder()});
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : installed) seen.emplace_back(entry.id, entry.name);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"editor", "My Editor"}, {"linked", "Real"}, {"real", "Real"}, {"vendor-tool", "Tool"}}));

    ScopedEnvironment environment(tree.environment());
    EXPECT_EQ(DesktopEntry::applicationsFolders(),
              (std::vector<std::string>{
                  tree.userApplicationsFolder(), tree.dataHome() + "/flatpak/exports/share/applications",
                  tree.system("/var/lib/flatpak/exports/share/applications"),
                  tree.system("/usr/local/share/applications"), tree.systemApplicationsFolder()}));
}

TEST(DesktopEntry, ProgramsAreFoundThroughPathAndResolvedThroughLinks) {
    FakeLinux tree;
    const auto real = tree.program(tree.system("/usr/lib/editor/editor-bin"));
    tree.symlink(real, tree.system("/usr/bin/editor"));
    const auto helper = tree.program(tree.inHome(".local/bin/editor-check"));
    const struct {
        DesktopEntrySpec spec;
        std::vector<std::string> programs;
    } cases[] = {
        {{.id = "a", .exec = "editor %F"}, {real}},
        {{.id = "b", .exec = tree.system("/usr/bin/editor")}, {real}},
        {{.id = "c", .exec = "env LANG=C EDITOR_MODE=1 editor"}, {real}},
        {{.id = "d", .exec = "editor", .tryExec = "editor-check"}, {real, helper}},
        {{.id = "e", .exec = "missing-program"}, {}},
        {{.id = "f", .exec = "relative/editor"}, {}},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(FakeLinux::desktopEntryText(c.spec));
        ASSERT_TRUE(entry);
        EXPECT_EQ(DesktopEntry::programs(*entry, tree.searchPath()), c.programs) << c.spec.exec;
    }
}

}  // namespace desktop_entry_tests
