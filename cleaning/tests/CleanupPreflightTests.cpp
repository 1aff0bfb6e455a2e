// Capture and re-validation of removal plans on Mac-shaped trees.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stop_token>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "platform/UserHome.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "model/FolderStack.h"
#include "model/SafetyGuard.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using CleanupPreflight::Failure;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::optionsFor;
using sorvanto::testsupport::removalItem;

namespace {

// Whatever the call throws, as the description the user would read; "(passes)" when it does
// not throw.
std::string outcome(const std::function<void()>& call) {
    // Two kinds of refusal are turned into text. An exception of another type, such as a
    // cancellation, is not caught and has to be tested with EXPECT_THROW.
    try {
        call();
        return "(passes)";
    } catch (const Failure& failure) {
        return failure.what();
    } catch (const SafetyGuard::Violation& violation) {
        // The prefix shows that the safety guard refused and not the preflight's own checks.
        return std::string("violation: ") + violation.what();
    }
}

// The wording is written out here and in the two helpers below rather than taken from Failure, so
// a change to a message the user reads fails the tests.
std::string changedText(const std::string& path) {
    return "The file location changed. Scan again before cleaning: " + path;
}
// The path is that of the locked entry itself, which may lie below the item or be the folder that
// holds it.
std::string lockedText(const std::string& path) {
    return "Locked (file manager › Properties) or system-protected, so it was kept: " + path;
}
std::string unreadableText(const std::string& subject) {
    return "The selected files could not be checked safely: " + subject;
}

// The new file is written beside the old one and renamed over it. Both exist at the same moment,
// so they cannot share an inode number; deleting and creating again could hand out the old number
// and hide the change. ASSERT needs a function that returns void.
void replaceFile(const std::string& path) {
    const std::string fresh = path + ".fresh";
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // before the rename.
    std::ofstream(fresh) << "other";
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
}

// The application lookup is not pointed at the fake Mac here; a test that needs installed
// applications sets that up itself.
class PreflightTest : public ::testing::Test {
protected:
    FakeMac mac;
    PerformOptions options = optionsFor(mac);
    std::string caches = mac.inHome("Library/Caches");
};

}  // namespace

TEST(CleanupPreflightFailure, DescriptionsCarryTheirPayloadWhereShown) {
    EXPECT_STREQ(Failure::changed("/a").what(), "The file location changed. Scan again before cleaning: /a");
    EXPECT_STREQ(Failure::locked("/a").what(),
                 "Locked (file manager › Properties) or system-protected, so it was kept: /a");
    EXPECT_STREQ(Failure::unreadable("Running process state").what(),
                 "The selected files could not be checked safely: Running process state");
    EXPECT_STREQ(Failure::activeApplication("Mail").what(), "Quit Mail before cleaning its files, then try again.");
    EXPECT_STREQ(Failure::activeGradle().what(),
                 "Stop Gradle builds and daemons before cleaning their caches, then try again.");
    EXPECT_STREQ(Failure::activeXcodeBuild().what(),
                 "Wait for Xcode to finish building before cleaning its build data, then try again.");
    // A payload holding a placeholder is put in as text, never read as one.
    EXPECT_STREQ(Failure::changed("/a/%@/%lld").what(),
                 "The file location changed. Scan again before cleaning: /a/%@/%lld");
    // Two failures are equal when kind and payload agree. The same path under another kind is a
    // different failure, which lets a test compare failures directly.
    EXPECT_EQ(Failure::changed("/a"), Failure::changed("/a"));
    EXPECT_FALSE(Failure::changed("/a") == Failure::locked("/a"));
}

// The text reads device, inode, file type and time, separated by colons. The type is printed in
// decimal, so octal 0100000 becomes 32768. The letter before the time is B for a birth time and C
// for a change time.
TEST(CleanupPreflightIdentity, ShellValueIsDeviceInodeFileTypeAndTime) {
    // Nanoseconds are padded to nine digits: 5 becomes .000000005. Without the padding it would
    // read as half a second.
    EXPECT_EQ((CleanupPreflight::Identity{2049, 123456789012ULL, 0100000, true, 1700000000, 5}.shellValue()),
              "2049:123456789012:32768:B1700000000.000000005");
    // 0xFFFFFFFF + 5 is 4294967300, which does not fit in 32 bits. A device number cut to that
    // width would print as 4.
    EXPECT_EQ((CleanupPreflight::Identity{0xFFFFFFFFULL + 5, 1, 0040000, false, 1, 999999999}.shellValue()),
              "4294967300:1:16384:C1.999999999");
    // Fields that are left out count as a change time of zero.
    EXPECT_EQ((CleanupPreflight::Identity{1, 2, 0120000}.shellValue()), "1:2:40960:C0.000000000");
}

// The identity the application captures is the one the guard's stat reads back as root: birth
// time where the file system has one (stat prints 0 where it has none), else the change time,
// to the nanosecond.
TEST_F(PreflightTest, TheCapturedIdentityIsWhatTheGuardsStatReads) {
    const std::string file = mac.file(caches + "/com.example.identity/file", "x");
    const std::string folder = mac.folder(caches + "/com.example.identity/folder");
    // The target does not exist, so an identity can be found only by describing the link itself
    // and not what it points to.
    const std::string link = mac.symlink("/nonexistent", caches + "/com.example.identity/link");
    for (const auto& path : {file, folder, link}) {
        SCOPED_TRACE(path);
        const auto identity = CleanupPreflight::detail::identityAt(path);
        ASSERT_TRUE(identity);
        // Five fields come back: device, inode, birth time in whole seconds, birth time with
        // nanoseconds, change time with nanoseconds. The path is not among them, so a colon in it
        // could not upset the split below.
        const auto described = sorvanto::testsupport::runTool({"stat", "-c", "%d:%i:%W:%.9W:%.9Z", "--", path});
        ASSERT_EQ(described.exitStatus, 0);
        std::string fields = described.output.substr(0, described.output.find('\n'));
        std::vector<std::string> parts;
        // Splits at each colon. The part after the last colon is stored before the loop ends; for
        // it, the length computed from npos simply reaches to the end of the text.
        for (std::size_t start = 0;;) {
            const auto colon = fields.find(':', start);
            parts.push_back(fields.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        ASSERT_EQ(parts.size(), 5u) << fields;
        // Whole birth seconds of "0" mean that the file system has no birth time, so the change
        // time in parts[4] is expected with a C. Otherwise parts[3] is expected with a B.
        const std::string time = parts[2] == "0" ? "C" + parts[4] : "B" + parts[3];
        // The expected type is taken from what the test created, and it holds the type bits alone:
        // permissions are not part of an identity.
        const auto kind = path == file ? S_IFREG : path == folder ? S_IFDIR : S_IFLNK;
        EXPECT_EQ(identity->shellValue(), parts[0] + ":" + parts[1] + ":" + std::to_string(kind) + ":" + time);
    }
    // A missing path is an answer and not a failure, which is what lets a plan record that
    // something was absent.
    EXPECT_EQ(CleanupPreflight::detail::identityAt(caches + "/com.example.identity/missing"), std::nullopt);
}

TEST_F(PreflightTest, CaptureRecordsEveryPathInOrder) {
    const std::string file = mac.file(caches + "/com.example.cache/data.bin", "data");
    // Not created. Absence is captured as a state of its own, so that a file appearing there later
    // can be noticed.
    const std::string missing = caches + "/com.example.cache/missing";
    const std::string folder = mac.folder(caches + "/com.example.cache/sub");
    // Lies inside a captured folder and must not get an entry: the plan has one for each path of
    // the item, three here.
    mac.file(folder + "/inner", "x");

    const auto plan = CleanupPreflight::capture(removalItem({file, missing, folder}), options, false);
    ASSERT_EQ(plan.entries.size(), 3u);
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(plan.entries[0].path, file);
    // The canonical path is the normalised one, with the last component kept as it is.
    EXPECT_EQ(plan.entries[0].canonicalPath, SafetyGuard::normalize(file));
    ASSERT_TRUE(plan.entries[0].identity);
    EXPECT_EQ(plan.entries[0].identity->device, info.st_dev);
    EXPECT_EQ(plan.entries[0].identity->inode, info.st_ino);
    EXPECT_EQ(plan.entries[0].identity->kind, S_IFREG);
    EXPECT_FALSE(plan.entries[0].resolveLeaf);
    // The absent path keeps its place between the two others, with no identity.
    EXPECT_EQ(plan.entries[1].identity, std::nullopt);
    ASSERT_TRUE(plan.entries[2].identity);
    EXPECT_EQ(plan.entries[2].identity->kind, S_IFDIR);
    EXPECT_TRUE(plan.applicationPaths.empty());
    EXPECT_FALSE(plan.checksGradle);
}

// Each way the file system can change between capture and removal, and what the user reads.
TEST_F(PreflightTest, RevalidationCatchesEveryChangeWithItsText) {
    // One row is one life of an item: build makes the target, the plan is captured, change alters
    // the tree, and the revalidation must give the expected text. The functions take the path
    // because each row works in its own folder.
    struct Case {
        const char* name;
        // Builds the item's target and returns the path the item carries.
        std::function<std::string(const std::string& base)> build;
        // Changes the tree after the capture.
        std::function<void(const std::string& path)> change;
        // The expected text, given the item path.
        std::function<std::string(const std::string& path)> expected;
        // Set by the rows that lock a file; they are passed over where that cannot be done.
        bool needsLock = false;
    };
    // Whether a file can be locked depends on the file system and on the user's rights, so it is
    // tried once on a file that no row uses.
    const bool canLock = static_cast<bool>(mac.lock(mac.file(caches + "/lock-probe", "x")));
    // Absence is compared like anything else: absent twice passes, while a file that vanished or
    // appeared counts as changed. The lambdas refer to local variables of this test, so the table
    // must not outlive it.
    const Case cases[] = {
        {"unchanged file", [&](const std::string& base) { return mac.file(base + "/f", "x"); },
         [](const std::string&) {}, [](const std::string&) { return std::string("(passes)"); }},
        {"inode swapped for another file of the same name",
         [&](const std::string& base) { return mac.file(base + "/f", "x"); },
         [](const std::string& path) { replaceFile(path); }, changedText},
        {"file replaced by a folder", [&](const std::string& base) { return mac.file(base + "/f", "x"); },
         [](const std::string& path) {
             // A failed ASSERT inside a lambda leaves only the lambda. The failure is recorded,
             // but the row still goes on to the revalidation.
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         },
         changedText},
        {"parent folder replaced by a link to an identical folder",
         [&](const std::string& base) { return mac.file(base + "/parent/f", "x"); },
         [&](const std::string& path) {
             // Cuts off the last component: base/parent/f gives base/parent. The file itself keeps
             // its inode through this change, so comparing the identity alone would miss it; it is
             // the resolved location that differs.
             const std::string parent = path.substr(0, path.rfind('/'));
             ASSERT_EQ(std::rename(parent.c_str(), (parent + "-moved").c_str()), 0);
             mac.symlink(parent + "-moved", parent);
         },
         changedText},
        {"file removed after capture", [&](const std::string& base) { return mac.file(base + "/f", "x"); },
         [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, changedText},
        {"absent at capture and still absent", [&](const std::string& base) { return base + "/never"; },
         [](const std::string&) {}, [](const std::string&) { return std::string("(passes)"); }},
        {"absent at capture, present now", [&](const std::string& base) { return base + "/later"; },
         [&](const std::string& path) { mac.file(path, "new"); }, changedText},
        {"locked after capture", [&](const std::string& base) { return mac.file(base + "/f", "x"); },
         [&](const std::string& path) { ASSERT_TRUE(mac.lock(path)); }, lockedText, true},
        {"file in a folder locked after capture",
         [&](const std::string& base) {
             // The item is the tree, three levels above the file that gets locked, while the
             // expected message names the file.
             mac.file(base + "/tree/deep/er/f", "x");
             return base + "/tree";
         },
         [&](const std::string& path) { ASSERT_TRUE(mac.lock(path + "/deep/er/f")); },
         [](const std::string& path) { return lockedText(path + "/deep/er/f"); }, true},
    };
    int index = 0;
    std::string notRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP would leave the test at once and lose the rows that follow, so the names are
        // gathered and reported after the loop.
        if (c.needsLock && !canLock) {
            notRun += std::string(notRun.empty() ? "" : ", ") + "\"" + c.name + "\"";
            continue;
        }
        // A new folder for each row, so that what one row moved, linked or locked cannot affect
        // the next.
        const std::string base = mac.folder(caches + "/com.example.case" + std::to_string(index++));
        const std::string path = c.build(base);
        // The capture has to stand between build and change: it records the state that the
        // revalidation compares with.
        const auto plan = CleanupPreflight::capture(removalItem({path}), options, false);
        c.change(path);
        // The last argument asks for the look below a folder, which the row with the nested locked
        // file depends on.
        EXPECT_EQ(outcome([&] { plan.revalidate(path, options, true); }), c.expected(path));
    }
    // The other rows ran; the test still reads as skipped (a failure under CI=true).
    if (!notRun.empty()) GTEST_SKIP() << "files cannot be locked here; not run: " << notRun;
}

TEST_F(PreflightTest, LockedFilesAreRefusedAtCaptureWithTheirOwnPath) {
    const std::string tree = mac.folder(caches + "/com.example.locked");
    const std::string deep = mac.file(tree + "/a/b/c/locked.db", "x");
    mac.file(tree + "/a/other", "y");
    if (auto locked = mac.lock(deep); !locked) GTEST_SKIP() << "cannot lock here: " << locked.reason;
    // The tree itself is not locked, so the file is found only by walking down. The message
    // carries the file's path, which tells the user what to unlock.
    EXPECT_EQ(outcome([&] { CleanupPreflight::capture(removalItem({tree}), options, false); }), lockedText(deep));
    // The item itself locked.
    EXPECT_EQ(outcome([&] { CleanupPreflight::capture(removalItem({deep}), options, false); }), lockedText(deep));
}

// Removing a file changes the folder that holds it, so a locked folder protects its entries even
// when they are not locked themselves. The message therefore names the folder.
TEST_F(PreflightTest, ALockedParentFolderRefusesTheItemInIt) {
    const std::string parent = mac.folder(caches + "/com.example.parent");
    const std::string file = mac.file(parent + "/f", "x");
    if (auto locked = mac.lock(parent); !locked) GTEST_SKIP() << "cannot lock here: " << locked.reason;
    EXPECT_EQ(outcome([&] { CleanupPreflight::capture(removalItem({file}), options, false); }), lockedText(parent));
}

TEST_F(PreflightTest, RevalidationLooksBelowAFolderOnlyWhenAsked) {
    const std::string tree = mac.folder(caches + "/com.example.tree");
    const std::string inner = mac.file(tree + "/inner", "x");
    const auto plan = CleanupPreflight::capture(removalItem({tree}), options, false);
    // Locked after the capture, because a capture of this tree would already refuse a locked file
    // in it.
    if (auto locked = mac.lock(inner); !locked) GTEST_SKIP() << "cannot lock here: " << locked.reason;
    // The same plan and the same locked file are checked twice, and the last argument alone
    // decides. With false, a lock below the folder goes unnoticed, so a caller that removes the
    // whole tree needs true.
    EXPECT_EQ(outcome([&] { plan.revalidate(tree, options, false); }), "(passes)");
    EXPECT_EQ(outcome([&] { plan.revalidate(tree, options, true); }), lockedText(inner));
}

TEST_F(PreflightTest, AFolderHoldingAnotherVolumeIsUnreadableAtTheMountPoint) {
    const std::string tree = mac.folder(caches + "/com.example.mounted");
    mac.file(tree + "/a", "x");
    const std::string mountPoint = mac.folder(tree + "/m");
    // A real mount is needed, since the check is about an actual volume boundary. It takes rights
    // that an ordinary user lacks, hence the choice between skipping and failing.
    if (::mount("sorvanto-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        // CI runs the tests as root: there the mount must work.
        if (::geteuid() != 0 && std::getenv("CI") == nullptr) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        FAIL() << "a tmpfs cannot be mounted: " << std::strerror(errno);
    }
    // Unmounts however the test is left, including through a failed ASSERT, and before the fixture
    // takes down the fake Mac. MNT_DETACH lets go of the mount even while something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    std::ofstream(mountPoint + "/inside") << "x";

    // The message names the mount point and not the file in it: the walk has to stop at the
    // boundary instead of going on into the other volume.
    EXPECT_EQ(outcome([&] { CleanupPreflight::capture(removalItem({tree}), options, false); }),
              unreadableText(mountPoint));

    // Mounted after the capture: the re-validation that looks below finds it too.
    const std::string other = mac.folder(caches + "/com.example.later");
    const std::string laterPoint = mac.folder(other + "/m");
    const auto plan = CleanupPreflight::capture(removalItem({other}), options, false);
    // An ASSERT is enough here, because the same kind of mount has already worked above.
    ASSERT_EQ(::mount("sorvanto-test", laterPoint.c_str(), "tmpfs", 0, "size=1m"), 0);
    Unmount unmountLater{laterPoint};
    EXPECT_EQ(outcome([&] { plan.revalidate(other, options, true); }), unreadableText(laterPoint));
}

// Deeper than the lock check keeps folders open, a folder's remaining entries are checked after
// the climb back to it; a folder moved away meanwhile makes the climb fail, and the tree is
// unreadable rather than checked somewhere else.
TEST_F(PreflightTest, TheLockCheckClimbsBackThroughDeepTreesAndRefusesAMovedFolder) {
    const std::string tree = mac.folder(caches + "/com.example.deep");
    std::vector<std::string> folders;
    std::string folder = tree;
    // Each level holds a folder to descend into and a file beside it, so entries may still be
    // waiting when the walk comes back up. folders[0] is the first level below the tree.
    for (int level = 0; level < 24; ++level) {
        folder += "/d";
        folders.push_back(mac.folder(folder));
        mac.file(folder + "/z", "x");
    }
    // Two levels down, far above the deepest folder, so it has to be found although the walk goes
    // much deeper than this.
    const std::string shallow = folders[1] + "/z";
    const auto plan = CleanupPreflight::capture(removalItem({tree}), options, false);
    if (auto locked = mac.lock(shallow); !locked) GTEST_SKIP() << "cannot lock here: " << locked.reason;
    EXPECT_EQ(outcome([&] { plan.revalidate(tree, options, true); }), lockedText(shallow));
    // Without this the second run could be refused because of the lock and would say nothing about
    // the moved folder.
    mac.unlock(shallow);

    // The first folder reopened is the parent of the shallowest one kept open; that one moves.
    const std::size_t shallowestOpen = folders.size() - FolderStack::Stack::kDefaultOpenLimit;
    bool moved = false;
    // The hook may run at several reopenings, but the folder can be moved just once: a second
    // rename would fail, as the old path is gone.
    FolderStack::Stack::setBeforeReopenForTesting([&] {
        if (moved) return;
        moved = true;
        ASSERT_EQ(::rename(folders[shallowestOpen].c_str(), mac.inHome("moved").c_str()), 0);
    });
    const std::string result = outcome([&] { plan.revalidate(tree, options, true); });
    // The hook refers to local variables and would outlive them, so it is taken out before the
    // test ends. This line is reached after a refusal too, because outcome() turns it into text.
    FolderStack::Stack::setBeforeReopenForTesting({});
    // Shows that a folder really was reopened. Without it, a walk that kept all of them open would
    // not have tested the climb.
    EXPECT_TRUE(moved);
    // The whole item is reported, not the folder that moved.
    EXPECT_EQ(result, unreadableText(tree));
}

TEST_F(PreflightTest, AnUnreadableFolderBelowTheItemIsUnreadable) {
    const std::string tree = mac.folder(caches + "/com.example.closed");
    // Mode 0000 gives nobody the right to list the folder, so a locked file in it could not be
    // noticed. The capture has to refuse instead of passing over it.
    const std::string closed = mac.folder(tree + "/closed", 0000);
    mac.file(tree + "/open", "x");
    // Root reads any folder: the walk must run as a user that cannot.
    ASSERT_EQ(::chown(mac.root().c_str(), 65534, 65534), 0);
    // The result comes back as a number: 0 for the expected failure, 1 when the capture went
    // through, 2 for another Failure and 3 for any other exception. A wrong status thus tells what
    // happened.
    const int status = sorvanto::testsupport::runUnprivileged([&] {
        try {
            CleanupPreflight::capture(removalItem({tree}), options, false);
            return 1;
        } catch (const Failure& failure) {
            return failure == Failure::unreadable(closed) ? 0 : 2;
        } catch (...) {
            return 3;
        }
    });
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST_F(PreflightTest, AnItemThatIsALinkIsCapturedAsTheLinkItself) {
    const std::string target = mac.folder(mac.inHome("Documents/elsewhere"));
    const std::string lockedTarget = mac.file(target + "/precious", "x");
    const std::string link = mac.symlink(target, caches + "/com.example.link");
    if (auto locked = mac.lock(lockedTarget); !locked) GTEST_SKIP() << "cannot lock here: " << locked.reason;

    // The target is neither checked nor walked: its locked file does not matter.
    const auto plan = CleanupPreflight::capture(removalItem({link}), options, false);
    ASSERT_EQ(plan.entries.size(), 1u);
    // Normalising leaves the link in place as the last component, so the plan is about the link
    // and not about the folder it leads to.
    EXPECT_EQ(plan.entries[0].canonicalPath, SafetyGuard::normalize(link));
    ASSERT_TRUE(plan.entries[0].identity);
    EXPECT_EQ(plan.entries[0].identity->kind, S_IFLNK);
    EXPECT_EQ(outcome([&] { plan.revalidate(link, options, true); }), "(passes)");

    // Resolving the leaf follows the link instead, which leaves the allowed area here.
    auto item = removalItem({link});
    // The link lies below this root but its target in Documents does not. The same item is
    // therefore allowed as a link and refused once the link is followed.
    item.allowedRoot = caches;
    EXPECT_NE(outcome([&] { CleanupPreflight::capture(item, options, true); }), "(passes)");
}

TEST_F(PreflightTest, OnlyCapturedPathsRevalidate) {
    const std::string file = mac.file(caches + "/com.example.one/f", "x");
    const auto plan = CleanupPreflight::capture(removalItem({file}), options, false);
    // A path the plan holds no entry for gets the same answer as one that changed, so a caller
    // cannot have something checked that was not captured.
    EXPECT_EQ(outcome([&] { plan.revalidate(file + "x", options, true); }), changedText(file + "x"));
    // Spelled differently is not the same entry.
    const std::string spelled = caches + "/com.example.one/./f";
    EXPECT_EQ(outcome([&] { plan.revalidate(spelled, options, true); }), changedText(spelled));
}

TEST_F(PreflightTest, TheSafetyGuardDecidesBeforeAnythingIsRead) {
    // An ignored path is refused at capture, and at revalidation when the list changed since.
    const std::string file = mac.file(caches + "/com.example.ignored/f", "x");
    // A copy, so the unchanged options stay at hand for the capture that must succeed. Ignoring
    // the folder covers the file in it.
    auto ignoring = options;
    ignoring.ignoreList.paths = {caches + "/com.example.ignored"};
    EXPECT_EQ(outcome([&] { CleanupPreflight::capture(removalItem({file}), ignoring, false); }),
              "violation: Path is on the Ignore List");
    const auto plan = CleanupPreflight::capture(removalItem({file}), options, false);
    // The plan was captured while the path was still allowed. The options of this call count, so
    // an ignore list edited since then takes effect.
    EXPECT_EQ(outcome([&] { plan.revalidate(file, ignoring, true); }), "violation: Path is on the Ignore List");

    // A resource's allowed root stands in for the item's.
    auto item = removalItem({file});
    // The file lies in Caches, outside this root, so the item's own root refuses it. The resource
    // added below has the same path with a root that does contain it.
    item.allowedRoot = mac.inHome("Documents");
    EXPECT_NE(outcome([&] { CleanupPreflight::capture(item, options, false); }), "(passes)");
    AppResource resource;
    resource.path = file;
    resource.allowedRoot = caches;
    item.resources = {resource};
    const auto allowed = CleanupPreflight::capture(item, options, false);
    ASSERT_EQ(allowed.entries.size(), 1u);
    // The entry keeps the root that was actually applied, here the resource's and not the item's.
    EXPECT_EQ(allowed.entries[0].allowedRoot, caches);
}

TEST_F(PreflightTest, ThePlanRecordsTheApplicationsThatMustNotRun) {
    // The application lookup searches the fake system's and the fake home's Applications.
    platform::SystemPaths::setCurrent({mac.root()});
    const platform::CurrentUserHomeScope home(mac.home());
    // Puts the setting back on every way out of the test, a failed ASSERT included, so later tests
    // do not search this fake root.
    struct Restore {
        ~Restore() { platform::SystemPaths::setCurrent({}); }
    } restore;
    const std::string lookupID = sorvanto::testsupport::uniqueBundleID("com.example.preflight.lookup");
    const std::string ownerID = sorvanto::testsupport::uniqueBundleID("com.example.owner");
    const std::string installed =
        sorvanto::testsupport::sleepingApp(mac, mac.system("/Applications"), "Lookup", lookupID);
    const std::string own = mac.app(mac.system("/Applications"), {.name = "Owner", .bundleIdentifier = ownerID});
    const std::string linkedFolder = mac.symlink(mac.system("/Applications"), mac.inHome("Apps"));

    auto item = removalItem({mac.file(caches + "/com.example.apps/f", "x")});
    // The second identifier belongs to no installed bundle. It adds no path and must not make the
    // capture fail.
    item.runningApplicationBundleIDs = {lookupID, "com.example.preflight.notinstalled"};
    InstalledApp app;
    // Names Owner.app through the link, while the expected path is the resolved one. Left
    // unresolved, the path would not match that of the running program.
    app.path = linkedFolder + "/Owner.app";
    app.bundleID = ownerID;
    item.application = app;
    const auto plan = CleanupPreflight::capture(item, options, false);
    // Resolved (the link in the application's path is followed), sorted, once each.
    std::vector<std::string> expected{SafetyGuard::resolveFully(installed), SafetyGuard::resolveFully(own)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(plan.applicationPaths, expected);

    // Paths that are bundles themselves are applications that must not run.
    const std::string bundle =
        mac.app(mac.inHome("Applications"), {.name = "Gone", .bundleIdentifier = "com.example.gone"});
    // The item has no application and no recorded identifiers, so the owner path can come only
    // from the item's own path.
    const auto bundlePlan = CleanupPreflight::capture(removalItem({bundle}), options, false);
    EXPECT_EQ(bundlePlan.applicationPaths, std::vector<std::string>{SafetyGuard::resolveFully(bundle)});

    // A plain cache keeps only browsers as owners.
    auto cache = removalItem({mac.file(caches + "/com.example.plain/f", "x")});
    cache.tags = {"cache"};
    cache.runningApplicationBundleIDs = {lookupID};
    // The first plan showed that lookupID leads to an installed bundle, so it is the "cache" tag
    // that empties the list here.
    EXPECT_TRUE(CleanupPreflight::capture(cache, options, false).applicationPaths.empty());
}

TEST_F(PreflightTest, AnItemWithoutPathsStillCarriesItsOwnersAndGradleFlag) {
    auto item = removalItem({});
    // With no paths to go by, the tag alone has to raise the Gradle flag.
    item.tags = {"cache-policy:gradle"};
    item.paths = {};
    const std::string bundle =
        mac.app(mac.inHome("Applications"), {.name = "Tool", .bundleIdentifier = "com.example.tool"});
    InstalledApp app;
    app.path = bundle;
    item.application = app;
    const auto plan = CleanupPreflight::capture(item, options, false);
    // An empty item is no error. Its owners and its flag do not depend on entries, so they are
    // still there to be checked.
    EXPECT_TRUE(plan.entries.empty());
    EXPECT_EQ(plan.applicationPaths, std::vector<std::string>{SafetyGuard::resolveFully(bundle)});
    EXPECT_TRUE(plan.checksGradle);
}

TEST_F(PreflightTest, GradleCachesAreRecognisedUnderThisHomeOnly) {
    // Asks the question for one combination of paths and tags on a new item, so nothing carries
    // over between the lines below.
    const auto gradle = [&](std::vector<std::string> paths, std::set<std::string> tags) {
        auto item = removalItem(std::move(paths));
        item.tags = std::move(tags);
        return CleanupPreflight::detail::isGradle(item, options);
    };
    EXPECT_TRUE(gradle({options.home + "/.gradle/caches/modules-2"}, {}));
    // The tag settles it wherever the path lies, while the path rule needs something below
    // .gradle/caches in the home given by the options.
    EXPECT_TRUE(gradle({options.home + "/elsewhere"}, {"cache-policy:gradle"}));
    EXPECT_FALSE(gradle({"/Users/someone/.gradle/caches/modules-2"}, {}));
    EXPECT_FALSE(gradle({options.home + "/.gradle/caches"}, {}));  // the folder itself, no slash after it
    EXPECT_FALSE(gradle({options.home + "/.gradle/wrapper/dists"}, {}));
}

TEST(CleanupPreflightPolicy, RemovesWhileAppRunsOnlyForPlainCachesAndLogs) {
    struct Case {
        ItemAction action;
        std::set<std::string> tags;
        bool withApplication;
        bool expected;
    };
    // The mode of deletion makes no difference; the tags decide. "cache", "logs" and
    // "cache-policy:derivedData" each suffice, but the telegram and appStore-download policies
    // take that permission away even beside "cache". An application on the item, or an action
    // other than Remove, also rules it out.
    const Case cases[] = {
        {ItemActions::Remove{DeletionMode::delete_}, {"cache"}, false, true},
        {ItemActions::Remove{DeletionMode::trash}, {"logs"}, false, true},
        {ItemActions::Remove{DeletionMode::trash}, {"cache-policy:derivedData"}, false, true},
        {ItemActions::Remove{DeletionMode::delete_}, {"cache", "cache-policy:telegram"}, false, false},
        {ItemActions::Remove{DeletionMode::delete_}, {"cache", "cache-policy:appStore-download"}, false, false},
        {ItemActions::Remove{DeletionMode::delete_}, {"cache"}, true, false},
        {ItemActions::Remove{DeletionMode::delete_}, {"temporary"}, false, false},
        {ItemActions::Command{{"/bin/true"}, false}, {"cache"}, false, false},
        {ItemActions::Custom{"removeLanguageFiles"}, {"cache"}, false, false},
    };
    for (const auto& c : cases) {
        CleanItem item;
        item.action = c.action;
        item.tags = c.tags;
        // An empty record is enough: it is the presence of an application that counts, not what is
        // known of it.
        if (c.withApplication) item.application = InstalledApp{};
        EXPECT_EQ(CleanupPreflight::removesWhileAppRuns(item), c.expected) << ::testing::PrintToString(c.tags);
    }
}

TEST_F(PreflightTest, CancellationStopsCaptureRevalidationAndTheWalk) {
    const std::string tree = mac.folder(caches + "/com.example.cancel");
    mac.file(tree + "/f", "x");
    // Captured before the stop is requested, since the revalidation below needs a plan and a
    // cancelled capture would not give one.
    const auto plan = CleanupPreflight::capture(removalItem({tree}), options, false);
    std::stop_source stop;
    stop.request_stop();
    // From here to the end of the test the current task counts as cancelled. Both calls must
    // notice it by themselves, as neither is handed a token.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(CleanupPreflight::capture(removalItem({tree}), options, false), concurrency::CancellationError);
    EXPECT_THROW(plan.revalidate(tree, options, true), concurrency::CancellationError);
}

TEST_F(PreflightTest, AtomicMoverTakesThePlanThroughItsPreflightRecord) {
    const std::string file = mac.file(caches + "/com.example.mover/payload", "x");
    const std::string bundle =
        mac.app(mac.inHome("Applications"), {.name = "Mover", .bundleIdentifier = "com.example.mover"});
    auto item = removalItem({file});
    InstalledApp app;
    app.path = bundle;
    item.application = app;
    const auto plan = CleanupPreflight::capture(item, options, false);
    // Hands out what a mover needs, namely the owner paths, the revalidation and the guarded
    // command, without the plan itself. The checks below hold the record to the same answers as
    // the plan.
    const auto preflight = plan.atomicMoverPreflight();

    EXPECT_EQ(preflight.applicationPaths, plan.applicationPaths);
    const std::vector<std::string> command{"/usr/bin/true", "--flag"};
    // Wrapping a command gives the same result through either object, so both put the same guard
    // in front of it.
    EXPECT_EQ(preflight.guardedCommand(command, file), plan.guardedCommand(command, file));
    EXPECT_EQ(outcome([&] { preflight.revalidate(file, options, true); }), "(passes)");
    // Like the revalidation, the wrapping needs a captured path: with "2" added there is no entry
    // to guard, so it refuses and returns no command.
    EXPECT_EQ(outcome([&] { (void)preflight.guardedCommand(command, file + "2"); }), changedText(file + "2"));

    // The record keeps its own copy of the plan.
    replaceFile(file);
    // The record passed a moment ago and refuses now, because the new file has another identity
    // than the captured one.
    EXPECT_EQ(outcome([&] { preflight.revalidate(file, options, true); }), changedText(file));
}
