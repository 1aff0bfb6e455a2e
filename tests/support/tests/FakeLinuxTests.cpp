// The Linux-shaped tree reads as the system's own tools read the real one: dpkg-query and md5sum
// on the package database, findmnt on the mount table; links resolve where the real layouts put
// them.

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/FakeLinux.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto::testsupport;

namespace fake_linux_tests {

// Each test builds a fresh `FakeLinux` tree, adds packages, mounts, units or profiles to it, and
// checks the files that result. Where a system tool exists for the format, the tool is pointed at
// the tree and its output compared; elsewhere the tests read files and links directly. The tests
// share only two helpers, one reading a file whole and one following links to the final path, and
// both give an empty string on failure.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

TEST(FakeLinuxTest, ThePackageDatabaseReadsWithDpkgAndItsDigestsCheckWithMd5sum) {
    FakeLinux tree;
    tree.debPackage({.name = "editor",
                     .version = "2.1-3",
                     .files = {{"/usr/bin/editor", "#!/bin/sh\n", 0755}, {"/usr/share/doc/editor/README", "docs"}}});
    // The recorded digest is 32 zeros, which is not the MD5 of "new bytes". This package stands
    // for a file changed after it was installed.
    tree.debPackage({.name = "changed",
                     .files = {{"/usr/bin/changed", "new bytes", 0755}},
                     .recordedDigests = {{"/usr/bin/changed", std::string(32, '0')}}});
    const std::string admin = "--admindir=" + tree.dpkgDatabase();

    EXPECT_EQ(runTool({"dpkg-query", admin, "-W", "-f", "${Package} ${Version} ${Status}\n", "editor"}).output,
              "editor 2.1-3 install ok installed\n");
    EXPECT_EQ(runTool({"dpkg-query", admin, "-S", "/usr/bin/editor"}).output, "editor: /usr/bin/editor\n");

    // `md5sum -c` opens the listed names relative to the working folder, so the shell first
    // changes to the tree's root. The extra "sh" fills `$0`, which makes the root `$1` and the
    // list `$2`. The exit status is 0 only when each listed file matches.
    const auto check = [&](const std::string& package) {
        return runTool({"/bin/sh", "-c", "cd \"$1\" && md5sum --quiet -c \"$2\" 2>/dev/null", "sh", tree.root(),
                        tree.dpkgDatabase() + "/info/" + package + ".md5sums"})
            .exitStatus;
    };
    EXPECT_EQ(check("editor"), 0);
    EXPECT_NE(check("changed"), 0);
}

TEST(FakeLinuxTest, TheAppImageMountIsInTheMountTableAsFindmntReadsIt) {
    FakeLinux tree;
    const auto mount = tree.appImage("Photo Tool", "phototool");
    // `--tab-file` makes findmnt read the tree's table in place of the machine's, so nothing has
    // to be mounted. The space in "Photo Tool" also tests the escaping, as the table's fields are
    // separated by spaces.
    const auto found =
        runTool({"findmnt", "--tab-file", tree.mountInfo(), "-n", "-o", "SOURCE,FSTYPE", "-M", mount.mountPoint});
    EXPECT_EQ(found.output, "Photo Tool-x86_64.AppImage fuse.Photo Tool-x86_64.AppImage\n");
    // An AppImage carries "AI" and its type number, here 2, at offset 8 of the file. The length is
    // given explicitly for the comparison string.
    EXPECT_EQ(contents(mount.image).substr(8, 3), std::string("AI\x02", 3));
    EXPECT_EQ(::access(mount.executable.c_str(), X_OK), 0);
}

TEST(FakeLinuxTest, LinksResolveWhereTheRealLayoutsPutThem) {
    FakeLinux tree;
    const auto unit = tree.userUnit({.name = "sync.service", .description = "Sync", .execStart = "/usr/bin/true"});
    // Both sides are resolved, so links in the path leading to the tree do not matter. No
    // `wantedBy` is given here, and the link is expected under default.target.
    EXPECT_EQ(resolved(tree.userUnitsFolder() + "/default.target.wants/sync.service"), resolved(unit));
    const auto vendor = tree.vendorUserUnit({.name = "agent.service", .wantedBy = {"graphical-session.target"}});
    EXPECT_EQ(resolved(tree.userUnitsFolder() + "/graphical-session.target.wants/agent.service"), resolved(vendor));

    const auto app = tree.flatpakApp({.id = "org.example.Editor", .name = "Editor", .command = "editor"});
    EXPECT_EQ(resolved(app.exportedEntry),
              resolved(app.deploy + "/export/share/applications/org.example.Editor.desktop"));
    EXPECT_NE(contents(app.exportedEntry).find("X-Flatpak=org.example.Editor"), std::string::npos);

    const auto chromium = tree.chromiumProfile();
    // The lock belongs to the data folder, one level above the profile, so the last path component
    // is cut off.
    const auto lock = tree.chromiumSingletonLock(chromium.substr(0, chromium.rfind('/')), "host", 4242);
    // `readlink` adds no terminator. The zeroed buffer and the one byte held back keep the text
    // terminated for `EXPECT_STREQ`. The link is read rather than resolved because its target is a
    // host and process number, not a path.
    char target[64]{};
    ASSERT_GT(::readlink(lock.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "host-4242");
}

TEST(FakeLinuxTest, FirefoxProfilesAreListedInProfilesIniRelativeToTheirFolder) {
    FakeLinux tree;
    const auto first = tree.firefoxProfile("default-esr");
    const auto second = tree.firefoxProfile("work", false);
    const auto ini = contents(tree.firefoxFolder() + "/profiles.ini");
    for (const auto& profile : {first, second}) {
        // Strips the folder and the slash after it, leaving the form that goes with
        // `IsRelative=1`.
        const auto relative = profile.substr(tree.firefoxFolder().size() + 1);
        EXPECT_NE(ini.find("Path=" + relative + "\n"), std::string::npos) << ini;
    }
    // Sections are numbered from 0 in the order the profiles were made.
    EXPECT_NE(ini.find("[Profile0]\nName=default-esr\nIsRelative=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Profile1]\nName=work\n"), std::string::npos) << ini;
    EXPECT_NE(first, second);
}

}  // namespace fake_linux_tests
