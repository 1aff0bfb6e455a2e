// The desktop's autostart entries and login scripts on a Linux-shaped home: where they are, how
// an entry is read, switched and written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/Autostart.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;

// Gives the raw text of a file, where Autostart::read gives a parsed entry. The tests use both to
// tell what is stored from how it is understood. A file that cannot be opened yields an empty
// string.
std::string read(const std::string& path) {
    std::ifstream input(path);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

TEST(Autostart, TheFoldersAreTheHomesAndTheSystemTreesOwn) {
    FakeLinux linux;
    SystemPaths::setCurrent({linux.root()});
    // The current system paths outlast this test, so the destructor sets the root back to "/"
    // however the body is left; otherwise later tests in the same process would look into a fake
    // tree that is gone.
    struct Restore {
        ~Restore() { SystemPaths::setCurrent({"/"}); }
    } restore;
    EXPECT_EQ(Autostart::userFolder(linux.home()), linux.autostartFolder());
    EXPECT_EQ(Autostart::systemFolder(), linux.systemAutostartFolder());
    const std::string config = linux.configHome();
    // The vectors are compared element by element, so the order of the three folders is fixed here
    // as well as their names.
    EXPECT_EQ(Autostart::scriptFolders(linux.home()),
              (std::vector<std::string>{config + "/autostart-scripts", config + "/plasma-workspace/env",
                                        config + "/plasma-workspace/shutdown"}));
}

// Two different keys can switch an entry off, Hidden and X-GNOME-Autostart-enabled, but the switch
// itself works through Hidden: switching off must survive a fresh read of the file, and switching
// on removes the key.
TEST(Autostart, EntriesAreReadAsTheSessionReadsThemAndSwitchedThroughHidden) {
    FakeLinux linux;
    const std::string folder = linux.autostartFolder();
    // The file contains the characters On\sline. In desktop entries \s stands for a space, so the
    // value must come back as "On line".
    const auto on = linux.autostartEntry({.id = "on", .name = "On\\sline", .exec = "tool --x"});
    linux.autostartEntry({.id = "off", .name = "Off", .exec = "tool", .hidden = true});
    linux.autostartEntry(
        {.id = "gnome-off", .name = "G", .exec = "tool", .extra = {{"X-GNOME-Autostart-enabled", "false"}}});
    linux.autostartEntry({.id = "link", .name = "Web", .type = "Link"});
    // The type is a proper one, unlike that of the link entry above, but the text runs to more
    // than 70000 bytes, and that length is what keeps it out of the list.
    linux.file(folder + "/big.desktop", "[Desktop Entry]\nType=Application\n" + std::string(70000, '#'));

    const auto entries = Autostart::list(folder);
    ASSERT_TRUE(entries);
    // Keyed by the decoded name, so the order in which the folder is read does not matter. An
    // entry that should have been left out would add a key and fail the comparison.
    std::map<std::string, bool> switchedOff;
    for (const auto& entry : *entries) switchedOff[entry.value("Name")] = entry.switchedOff();
    EXPECT_EQ(switchedOff, (std::map<std::string, bool>{{"On line", false}, {"Off", true}, {"G", true}}))
        << "other types and over-long files are no entries";
    // The result is an optional around a list, and the two levels differ: a folder that does not
    // exist must give a present but empty list, not an absent one.
    const auto none = Autostart::list(folder + "/missing");
    ASSERT_TRUE(none) << "a missing folder has no entries";
    EXPECT_TRUE(none->empty());

    auto entry = *Autostart::read(on);
    Autostart::setSwitchedOff(entry, true);
    EXPECT_TRUE(Autostart::read(on)->switchedOff());
    EXPECT_NE(read(on).find("Exec=tool --x"), std::string::npos) << "the rest of the file is kept";
    // The entry is read again from disk, so this switch starts from the file as the first one left
    // it.
    Autostart::setSwitchedOff(*Autostart::read(on), false);
    EXPECT_FALSE(Autostart::read(on)->switchedOff());
    // Switching on takes the key out altogether; a remaining Hidden=false would fail here.
    EXPECT_EQ(read(on).find("Hidden"), std::string::npos);
}

// The session starts an entry that is a link in the folder; it is listed like any other. A switch
// writes the folder's own entry at the link's name and never the file the link points to.
TEST(Autostart, AnEntryThatIsALinkIsListedAndSwitchedWithoutTouchingItsTarget) {
    FakeLinux linux;
    const std::string folder = linux.autostartFolder();
    const std::string text = "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes --tray\n";
    const std::string target = linux.file(linux.inHome("Documents/x.desktop"), text);
    const std::string link = linux.symlink(target, folder + "/x.desktop");
    // Links to what is no regular file are no entries, and nothing waits on a pipe.
    ASSERT_EQ(::mkfifo(linux.inHome("Documents/pipe").c_str(), 0600), 0);
    linux.symlink(linux.inHome("Documents/pipe"), folder + "/pipe.desktop");
    // Nothing is ever created at gone.desktop, so this link dangles.
    linux.symlink(linux.inHome("Documents/gone.desktop"), folder + "/gone.desktop");
    linux.symlink(linux.inHome("Documents"), folder + "/folder.desktop");

    const auto entries = Autostart::list(folder);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    const auto& entry = entries->front();
    // The entry carries the path of the link, not of its target. That is the path a switch has to
    // write to if the target is to stay untouched.
    EXPECT_EQ(entry.file, link);
    EXPECT_EQ(entry.value("Name"), "Notes");
    EXPECT_FALSE(entry.switchedOff());

    // The order matters. The first pass meets the link and must replace it with a regular file;
    // the second pass meets that regular file and switches it back on.
    for (const bool off : {true, false}) {
        SCOPED_TRACE(off ? "off" : "on");
        Autostart::setSwitchedOff(*Autostart::read(link), off);
        struct stat status {};
        // lstat is needed here: stat would follow a link that was still in place and report its
        // regular target, so the check would pass either way.
        ASSERT_EQ(::lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link is replaced by the folder's own entry";
        EXPECT_EQ(Autostart::read(link)->switchedOff(), off);
        EXPECT_NE(read(link).find("Exec=notes --tray"), std::string::npos);
        EXPECT_EQ(read(target), text) << "the file the link pointed to is unchanged";
    }
}

TEST(Autostart, ANewEntryIsWrittenOnceAndRunsItsProgramQuoted) {
    FakeLinux linux;
    // The test does not make new-folder itself, so create has to cope with a path whose folder it
    // was not given.
    const std::string file = linux.inHome(".config/new-folder/app.desktop");
    // Each odd character means something in an Exec line: a space separates arguments, a dollar
    // sign must be escaped inside quotes, and a percent sign begins a field code. Written by
    // entryText and read back through program(), the path must come out unchanged.
    const std::string program = linux.inHome("My $App/run%s");
    ASSERT_TRUE(Autostart::create(file, Autostart::entryText("App", program)));
    EXPECT_FALSE(Autostart::create(file, "[Desktop Entry]\n")) << "never over an existing file";
    // Read after the refused second create, so the name "App" also proves that the first text is
    // still there.
    const auto entry = Autostart::read(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("Name"), "App");
    EXPECT_EQ(entry->program(""), program);
}

// What counts as a script depends on the folder. In autostart-scripts and shutdown the listed
// files are programs, while env takes b.sh, a plain file that is sourced.
TEST(Autostart, LoginScriptsAreTheFilesTheSessionRunsOrSources) {
    FakeLinux linux;
    const std::string config = linux.configHome();
    const auto login = linux.program(config + "/autostart-scripts/a");
    const auto sourced = linux.file(config + "/plasma-workspace/env/b.sh", "export B=1\n");
    const auto shutdown = linux.program(config + "/plasma-workspace/shutdown/c");
    // Three near misses: a file in autostart-scripts made without the program helper, a program in
    // env whose name lacks .sh, and a link to a script that is itself listed.
    linux.file(config + "/autostart-scripts/not-executable", "x");
    linux.program(config + "/plasma-workspace/env/not-sh");
    linux.symlink(login, config + "/autostart-scripts/link");
    const auto scripts = Autostart::scripts(linux.home());
    // Compared as sets, so the order is left open; the link would still be noticed, as it would
    // appear under its own path.
    EXPECT_EQ(std::set<std::string>(scripts.begin(), scripts.end()), (std::set<std::string>{login, sourced, shutdown}));
}

// A switch acts on the script itself: a link put in a script's place is refused, and what it
// points to keeps its mode, whichever way the switch goes.
TEST(Autostart, ASwitchNeverChangesWhatALinkInAScriptsPlacePointsTo) {
    FakeLinux linux;
    const std::string config = linux.configHome();
    // Each target starts in the mode that a switch following the link would alter: 0755 has
    // execute bits to lose, 0644 has them to gain. The label also serves as the target's file
    // name.
    struct Case {
        const char* what;
        mode_t targetMode;
        bool on;
    } cases[] = {
        {"switched off", 0755, false},
        {"switched on", 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto elsewhere =
            linux.file(linux.inHome(std::string("elsewhere/") + c.what), "#!/bin/sh\n", c.targetMode);
        const auto link = linux.symlink(elsewhere, config + "/autostart-scripts/" + (c.on ? "on" : "off"));
        // Both arms of the conditional must have the same type, so the result of switchScriptOff
        // is cast to void.
        EXPECT_THROW(c.on ? Autostart::switchScriptOn(linux.home(), link, 0755)
                          : (void)Autostart::switchScriptOff(linux.home(), link),
                     Autostart::ScriptSwitchError);
        struct stat status {};
        ASSERT_EQ(::stat(elsewhere.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.targetMode);
    }
}

}  // namespace
}  // namespace sorvanto::platform
