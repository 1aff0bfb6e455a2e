#include "platform/DesktopApplications.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

namespace DA = DesktopApplications;
using testsupport::DebFile;
using testsupport::DebPackageSpec;
using testsupport::DesktopEntrySpec;
using testsupport::FakeLinux;
using testsupport::FlatpakAppSpec;

class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& root) : saved_(SystemPaths::current()) {
        SystemPaths::setCurrent(SystemPaths{root});
    }
    ~ScopedRoot() { SystemPaths::setCurrent(saved_); }

private:
    SystemPaths saved_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One application of each source on a Linux-shaped system, and the entries the desktop leaves
// out.
class DesktopApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string entry = FakeLinux::desktopEntryText(
            {.id = "org.example.TextEditor", .name = "Text Editor", .exec = "texteditor %U", .icon = "texteditor"});
        linux.debPackage(DebPackageSpec{
            .name = "texteditor",
            .version = "3.38.2-1",
            .files = {{.path = "/usr/share/applications/org.example.TextEditor.desktop", .contents = entry},
                      {.path = "/usr/bin/texteditor", .contents = "#!/bin/sh\nexit 0\n", .mode = 0755}}});
        linux.debPackage(DebPackageSpec{
            .name = "calculator",
            .version = "46.1-1",
            .files = {{.path = "/usr/share/applications/org.example.Calculator.desktop",
                       .contents = FakeLinux::desktopEntryText(
                           {.id = "org.example.Calculator", .name = "Calculator", .exec = "calculator"})},
                      {.path = "/usr/bin/calculator", .contents = "#!/bin/sh\nexit 0\n", .mode = 0755}}});
        // The database's installed size (KiB).
        const std::string status = linux.dpkgDatabase() + "/status";
        std::string text = slurp(status);
        text.replace(text.find("Version: 3.38.2-1\n"), 18, "Version: 3.38.2-1\nInstalled-Size: 2048\n");
        text.replace(text.find("Version: 46.1-1\n"), 16, "Version: 46.1-1\nInstalled-Size: 512\n");
        linux.file(status, text);

        const auto paint = linux.flatpakApp(
            FlatpakAppSpec{.id = "org.example.Paint", .name = "Paint", .command = "paint", .user = true});
        linux.file(paint.deploy + "/files/share/metainfo/org.example.Paint.metainfo.xml",
                   "<component><releases><release version=\"2.4.1\" date=\"2026-10-01\"/>"
                   "<release version=\"2.4.0\"/></releases></component>");
        linux.flatpakApp(FlatpakAppSpec{.id = "org.example.Chat", .name = "Chat", .command = "chat"});

        const auto image = linux.appImage("Writer", "writer");
        linux.desktopEntry(
            {.id = "appimagekit-writer", .name = "Writer", .exec = image.image + " %F", .icon = "appimagekit-writer"});
        // The user's copy of the package's entry, edited: the user's launcher. Any program of the
        // user's may write that folder, so what it starts never makes it the package's.
        linux.desktopEntry({.id = "org.example.TextEditor",
                            .name = "My Editor",
                            .exec = "texteditor --new-window",
                            .icon = "texteditor"});
        linux.program(linux.inHome(".local/bin/notes"));
        linux.desktopEntry({.id = "notes", .name = "Notes", .exec = "notes", .icon = "notes"});

        // Left out: NoDisplay, Hidden, a TryExec that is not there, a user entry whose program is
        // gone, and an exported entry of a Flatpak that is no longer deployed.
        linux.systemDesktopEntry({.id = "helper", .name = "Helper", .exec = "texteditor", .noDisplay = true});
        linux.desktopEntry({.id = "hidden", .name = "Hidden", .exec = "notes", .hidden = true});
        linux.systemDesktopEntry({.id = "tried", .name = "Tried", .exec = "texteditor", .tryExec = "not-there"});
        linux.desktopEntry({.id = "gone", .name = "Gone", .exec = linux.inHome("Applications/Gone.AppImage")});
        linux.desktopEntryIn(linux.system("/var/lib/flatpak/exports/share/applications"),
                             {.id = "org.example.Removed",
                              .name = "Removed",
                              .exec = "/usr/bin/flatpak run org.example.Removed",
                              .extra = {{"X-Flatpak", "org.example.Removed"}}});

        linux.file(linux.dataHome() + "/recently-used.xbel",
                   "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n<bookmark href=\"file:///home/tester/a.odt\">"
                   "<info><metadata owner=\"http://freedesktop.org\"><bookmark:applications>"
                   "<bookmark:application name=\"Writer\" exec=\"&apos;writer %u&apos;\" "
                   "modified=\"2026-11-02T10:00:00Z\" count=\"2\"/>"
                   "<bookmark:application name=\"Writer\" exec=\"&apos;writer %u&apos;\" "
                   "modified=\"2026-11-05T08:30:00.123456Z\" count=\"1\"/>"
                   "</bookmark:applications></metadata></info></bookmark>\n</xbel>\n");
    }

    FakeLinux linux;
};

TEST_F(DesktopApplicationsTest, ListsEachSourceWithItsVersionAndLeavesOutWhatTheDesktopHides) {
    ScopedRoot root(linux.root());
    const auto locations = DA::Locations::forHome(linux.home());
    const auto apps = DA::installed(locations);

    struct Expected {
        std::string id;
        DA::Source source;
        std::string name;
        std::string version;
    };
    const std::vector<Expected> expected = {
        {"appimagekit-writer", DA::Source::appImage, "Writer", ""},
        {"notes", DA::Source::byHand, "Notes", ""},
        {"org.example.TextEditor", DA::Source::launcher, "My Editor", ""},
        {"org.example.Paint", DA::Source::flatpak, "Paint", "2.4.1"},
        {"org.example.Chat", DA::Source::flatpak, "Chat", "stable"},
        {"org.example.Calculator", DA::Source::package, "Calculator", "46.1-1"},
    };
    std::vector<std::string> ids;
    for (const auto& app : apps) ids.push_back(app.id);
    ASSERT_EQ(apps.size(), expected.size()) << ::testing::PrintToString(ids);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(apps[i].id, expected[i].id);
        EXPECT_EQ(apps[i].source, expected[i].source);
        EXPECT_EQ(apps[i].name, expected[i].name);
        EXPECT_EQ(apps[i].version, expected[i].version);
    }

    const auto& writer = apps[0];
    EXPECT_EQ(writer.program, linux.inHome("Applications/Writer-x86_64.AppImage"));
    ASSERT_TRUE(writer.lastUsed);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*writer.lastUsed), 1793867400);  // 2026-11-05T08:30:00Z

    const auto& paint = apps[3];
    EXPECT_TRUE(paint.flatpakUser);
    EXPECT_EQ(paint.flatpakInstallation, linux.dataHome() + "/flatpak");
    EXPECT_EQ(paint.flatpakBranch, "stable");
    const auto& chat = apps[4];
    EXPECT_FALSE(chat.flatpakUser);
    EXPECT_EQ(chat.flatpakInstallation, linux.system("/var/lib/flatpak"));

    const auto& editor = apps[2];
    EXPECT_EQ(editor.package, std::nullopt);
    EXPECT_EQ(editor.installedBytes, 0);
    EXPECT_EQ(editor.program, linux.system("/usr/bin/texteditor"));
    EXPECT_EQ(apps[5].package, "calculator") << "a package's own entry is the package's";
    EXPECT_EQ(apps[5].installedBytes, 512 * 1024);
}

TEST_F(DesktopApplicationsTest, FlatpakInstallationsAndGoneProgramsAreReadFromFiles) {
    ScopedRoot root(linux.root());
    const auto locations = DA::Locations::forHome(linux.home());
    EXPECT_TRUE(DA::flatpakInstalled(locations, "org.example.Paint"));
    EXPECT_TRUE(DA::flatpakInstalled(locations, "org.example.Chat"));
    EXPECT_FALSE(DA::flatpakInstalled(locations, "org.example.Removed"));
    // Not an application id: never reaches a path.
    EXPECT_FALSE(DA::flatpakInstalled(locations, "../app/org.example.Paint"));
    EXPECT_FALSE(DA::flatpakInstalled(locations, "org"));

    struct Case {
        DesktopEntrySpec spec;
        bool gone;
    };
    const std::vector<Case> cases = {
        {{.id = "a", .exec = "notes"}, false},
        {{.id = "b", .exec = "env LANG=C notes --new"}, false},
        {{.id = "c", .exec = "missing-program"}, true},
        {{.id = "d", .exec = "notes", .tryExec = "missing-program"}, true},
        {{.id = "e", .exec = linux.inHome("nowhere/tool")}, true},
        {{.id = "f", .exec = "/usr/bin/flatpak run org.example.Removed"}, true},
        {{.id = "g", .exec = "/usr/bin/flatpak run --branch=stable org.example.Paint"}, false},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(FakeLinux::desktopEntryText(c.spec));
        ASSERT_TRUE(entry);
        EXPECT_EQ(DA::programIsGone(*entry, locations), c.gone) << c.spec.exec;
    }
}

TEST(DesktopApplicationsLocations, AnotherHomeOnTheRealRootReadsNoneOfTheSystemsFolders) {
    FakeLinux linux;
    ScopedRoot root("/");
    const auto locations = DA::Locations::forHome(linux.home());
    for (const auto& folder : locations.applicationsFolders) {
        EXPECT_EQ(folder.rfind(linux.home() + "/", 0), 0u) << folder;
    }
    EXPECT_EQ(locations.searchPath, linux.home() + "/.local/bin");
}

// Only a Flatpak id reaches the flatpak tool: an id that could read as an option never does.
TEST(FlatpakIDs, OnlyIdsThatCannotReadAsOptionsOrPathsPass) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"org.example.Paint", true},       {"org.example.my-paint", true},
        {"io.github._x.App2", true},       {"-org.example.Paint", false},
        {"--help.example.Paint", false},   {"org.-example.Paint", false},
        {"org.example.-Paint", false},     {"org.example", false},
        {"org..example.Paint", false},     {".org.example.Paint", false},
        {"org.example.Paint/../x", false}, {"", false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(DA::isFlatpakID(id), valid) << id;
}

// The recently-used list is outside text: a date the clock cannot hold (before 1678, after
// 2262) or one with a field out of range is no date, and the other uses still count.
TEST(DesktopApplicationsRecentlyUsed, DatesTheClockCannotHoldOrThatDoNotExistAreLeftOut) {
    FakeLinux linux;
    std::string xbel = "<xbel version=\"1.0\"><bookmark href=\"file:///a\"><bookmark:applications>";
    for (const char* modified : {"1600-01-01T00:00:00Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                                 "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-11-02T25:00:00Z"}) {
        xbel += "<bookmark:application name=\"Far\" modified=\"" + std::string(modified) + "\" count=\"1\"/>";
    }
    xbel += "<bookmark:application name=\"Near\" modified=\"2026-11-02T10:00:00Z\" count=\"1\"/>";
    xbel += "<bookmark:application name=\"Near\" modified=\"2262-04-12T00:00:00+01:00\" count=\"1\"/>";
    xbel += "</bookmark:applications></bookmark></xbel>";
    const std::string path = linux.file(linux.dataHome() + "/recently-used.xbel", xbel);
    const auto used = DA::recentlyUsedApplications(path);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].first, "Near");
    EXPECT_EQ(std::chrono::system_clock::to_time_t(used[0].second), 9223369200);  // 2262-04-11T23:00:00Z
}

}  // namespace
}  // namespace sorvanto::platform
