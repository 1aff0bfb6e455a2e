/*
 * Checks the guard that decides whether a path may be removed, mostly through tables that pair a
 * path with the violation expected for it. Small helpers turn a thrown violation into an optional,
 * where nothing means the check passed, and then into text so that a failed row is readable. The
 * verdict also depends on state outside the arguments, namely the /private rule, the current
 * system paths and the mount table, which tests set for themselves and put back. Many tests build
 * real folders and links because the guard resolves paths on disk. Two tests mount file systems
 * and are skipped where that is not permitted, except as root or in CI, where they fail.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/SafetyGuard.h"
#include "platform/MountTable.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using SafetyGuard::Violation;
using Kind = SafetyGuard::Violation::Kind;
using sorvanto::testsupport::FakeMac;

namespace {

// The outcome of one check: nothing when it passed.
std::optional<Violation> outcome(const std::string& path, const std::optional<std::string>& allowedRoot,
                                 const IgnoreList& ignoreList, const std::string& home) {
    // A Violation is the one exception taken as a refusal; anything else escapes and fails the
    // test instead of passing for a verdict.
    try {
        SafetyGuard::check(path, allowedRoot, ignoreList, home);
        return std::nullopt;
    } catch (const Violation& violation) {
        return violation;
    }
}

// Same shape as outcome, but for the check that looks at links in the folders leading to a path;
// it knows no home, allowed root or ignore list.
std::optional<Violation> linkOutcome(const std::string& path) {
    try {
        SafetyGuard::requireNoSymlinkedFolders(path);
        return std::nullopt;
    } catch (const Violation& violation) {
        return violation;
    }
}

// Gives a pass a text of its own, so that comparing two descriptions also catches a refusal where
// none was expected and the reverse.
std::string describe(const std::optional<Violation>& violation) {
    return violation ? violation->what() : std::string("(passes)");
}

class SafetyGuardTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the tree has to come before the
    // home that is read from it.
    FakeMac mac;
    const std::string home = mac.home();
    std::string resolvedHome = SafetyGuard::resolveFully(home);
};

}  // namespace

// Equality needs both kind and payload to match: /usr and /bin under one kind differ, and so does
// /usr under two kinds.
TEST(SafetyGuardViolation, DescriptionsAndEquality) {
    EXPECT_STREQ(Violation::protectedLocation("/usr").what(), "Protected system location (/usr)");
    EXPECT_STREQ(Violation::outsideAllowedRoot("/a/b").what(), "Outside the allowed folder /a/b");
    EXPECT_STREQ(Violation::symlinkedPath("/a").what(), "A folder in the path is a symbolic link (/a)");
    EXPECT_STREQ(Violation::notAbsolute().what(), "Path is not absolute");
    EXPECT_STREQ(Violation::ignored().what(), "Path is on the Ignore List");
    EXPECT_STREQ(Violation::isRootOfImportantFolder().what(), "Refusing to remove a top-level folder");
    EXPECT_EQ(Violation::ignored().localizedDescription(), "Path is on the Ignore List");
    EXPECT_EQ(Violation::protectedLocation("/usr"), Violation::protectedLocation("/usr"));
    EXPECT_NE(Violation::protectedLocation("/usr"), Violation::protectedLocation("/bin"));
    EXPECT_NE(Violation::protectedLocation("/usr"), Violation::symlinkedPath("/usr"));
}

TEST(SafetyGuardTables, ProtectedPrefixesAndImportantFolders) {
    const auto& prefixes = SafetyGuard::protectedPrefixes();
    // Has to stop the test on failure, because the lines below index into the list and a shorter
    // one would be read past its end.
    ASSERT_EQ(prefixes.size(), 19u);
    // Order matters here: /System stands before /System/Volumes, so a path under the latter is
    // reported as lying in /System.
    EXPECT_EQ(prefixes.front(), "/System");
    EXPECT_EQ(prefixes[7], "/private/var/db");
    EXPECT_EQ(prefixes.back(), "/System/Volumes");

    // This home keeps both the Mac's Library folders and desktop folders such as Videos and
    // .config. The set also holds folders outside the home, such as / and /private/var/folders.
    const auto folders = SafetyGuard::importantFolders("/Users/a");
    EXPECT_EQ(folders.size(), 65u);
    for (const char* member :
         {"/Users/a", "/Users/a/.Trash", "/Users/a/Videos", "/Users/a/Templates", "/Users/a/.local/share/Trash/files",
          "/Users/a/.config", "/Users/a/.local", "/Users/a/.local/share", "/Users/a/Library/Caches",
          "/Users/a/Library/Developer/Xcode/iOS Device Logs",
          "/Users/a/Library/Containers/com.apple.mail/Data/Library/Mail Downloads", "/", "/private/var/folders",
          "/Users/Deleted Users"}) {
        EXPECT_TRUE(folders.count(member)) << member;
    }
    // Entries carry no trailing slash and the lookup is exact, so a path has to be normalized
    // before it is looked up here.
    EXPECT_FALSE(folders.count("/Users/a/"));
}

TEST(SafetyGuardForms, NormalizeAndResolveFully) {
    {
        // The scope object holds the rule on until the end of its block, so neither half of this
        // test depends on the default of the machine it runs on.
        SafetyGuard::PrivatePrefixRuleScope rule(true);
        EXPECT_EQ(SafetyGuard::normalize("/"), "/");
        EXPECT_EQ(SafetyGuard::normalize("/var"), "/private/var");
        EXPECT_EQ(SafetyGuard::normalize("/var/db/x"), "/private/var/db/x");
        // The rule goes by whole components: /tmpx shares letters with /tmp but is another folder.
        EXPECT_EQ(SafetyGuard::normalize("/tmpx/a"), "/tmpx/a");
        // A path already under /private gets no second prefix, so normalizing a normalized path
        // leaves it alone.
        EXPECT_EQ(SafetyGuard::normalize("/private/var/x"), "/private/var/x");
        EXPECT_EQ(SafetyGuard::resolveFully("/etc"), "/private/etc");
    }
    {
        SafetyGuard::PrivatePrefixRuleScope rule(false);
        EXPECT_EQ(SafetyGuard::normalize("/var/db/x"), "/var/db/x");
        // Doubled slashes, dot components and a trailing slash go away with the rule off as well.
        EXPECT_EQ(SafetyGuard::normalize("/a//b/./c/"), "/a/b/c");
        // A relative path stays relative and is not completed from the working directory, so a
        // later test for an absolute path can still refuse it.
        EXPECT_EQ(SafetyGuard::normalize("docs"), "docs");
    }
}

// Removing a link removes the link and not what it points to, so the last component must keep its
// own name. Links further up do decide where the removal happens and are therefore followed.
TEST_F(SafetyGuardTest, NormalizeKeepsALinkedLeafAndResolvesLinkedParents) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    const std::string real = mac.folder(mac.root() + "/real");
    mac.file(real + "/f");
    const std::string linkToFolder = mac.symlink(real, mac.root() + "/link");
    const std::string linkToFile = mac.symlink(real + "/f", mac.root() + "/flink");

    // The temporary tree may itself be reached through a link, so expected values are built on its
    // resolved root.
    const std::string root = SafetyGuard::resolveFully(mac.root());
    // In link/f the link is a parent, giving real/f. In flink the link is the leaf, so normalize
    // keeps flink and only resolveFully goes on to real/f.
    EXPECT_EQ(SafetyGuard::normalize(linkToFolder + "/f"), root + "/real/f");
    EXPECT_EQ(SafetyGuard::normalize(linkToFile), root + "/flink");
    EXPECT_EQ(SafetyGuard::resolveFully(linkToFile), root + "/real/f");
    // The same text exactly when the leaf is not a link.
    EXPECT_EQ(SafetyGuard::normalize(real + "/f"), SafetyGuard::resolveFully(real + "/f"));
    EXPECT_NE(SafetyGuard::normalize(linkToFile), SafetyGuard::resolveFully(linkToFile));
    // A step back over a link goes to the link target's real parent.
    EXPECT_EQ(SafetyGuard::normalize(linkToFolder + "/../real/f"), root + "/real/f");
    // A loop of links does not hang and leaves the text alone.
    mac.symlink(mac.root() + "/loopB", mac.root() + "/loopA");
    // The target is the first argument. Each link points at the other, and the first could be made
    // before its target existed because a symbolic link does not need one.
    mac.symlink(mac.root() + "/loopA", mac.root() + "/loopB");
    EXPECT_EQ(SafetyGuard::resolveFully(mac.root() + "/loopA/x"), mac.root() + "/loopA/x");
}

// Many rows come in pairs: a refused folder next to something inside it that passes, or a listed
// folder next to a sibling that shares its first letters. A rule that grew too wide therefore
// fails here just as one that grew too narrow does.
TEST_F(SafetyGuardTest, HostilePaths) {
    // With the rule on, rows written with /var or /etc expect the /private form in the violation.
    SafetyGuard::PrivatePrefixRuleScope rule(true);
    const std::string h = home;
    const std::string caches = h + "/Library/Caches";
    // 255 bytes is the usual limit for one name on Linux; one row appends another n to go past it
    // and must still not match the shorter ignored name.
    const std::string longName(255, 'n');
    // These bytes are not valid UTF-8. Linux file names are plain bytes, so matching has to be
    // done on bytes; decoding with replacement characters could make different names look equal.
    const std::string nonUtf8 = "\xff\xfe\x80name";

    // Links: into a system folder, out of the allowed folder, and a linked leaf.
    mac.symlink("/usr", caches + "/evil");
    // Inside the tree but not inside the allowed folder, so caches/app/escape/f is spelled as
    // allowed and really means outside/f.
    const std::string outside = mac.folder(mac.root() + "/outside");
    mac.symlink(outside, caches + "/app/escape");
    // The link points at the root of the machine, but as the last component it is itself the thing
    // to remove, so the verdict concerns a link in the app folder and not /.
    mac.symlink("/", caches + "/app/leaf");

    struct Case {
        std::string name;
        std::string path;
        // Only what lies strictly inside the allowed root may go. For caches/app, the root itself
        // is refused, and so is caches/appx/f, since the match goes by whole components. Without a
        // root this limit does not apply.
        std::optional<std::string> allowedRoot;
        // An ignored entry protects itself, what lies in it, and the folders above it. With
        // Projects/Old ignored, Projects is refused because removing it would take Old along,
        // while Projects/Older and Projects/New pass. The relative entry Projects does not match
        // the folder of that name in the home.
        std::vector<std::string> ignore;
        std::optional<Violation> expected;
    };
    const std::optional<Violation> passes;
    const auto important = Violation::isRootOfImportantFolder();
    // The violation carries the resolved root and not the text passed in, which is why the rows
    // below wrap this value in resolveFully.
    const std::string allowed = caches + "/app";
    // The rows with a NUL use the counted string constructor, as the plain one would stop at the
    // NUL. System calls stop there too: the home followed by NUL and /Library/Caches/a would reach
    // them as the bare home, so such a path has to be refused before it is used.
    const Case cases[] = {
        {"relative", "docs/a.txt", {}, {}, Violation::notAbsolute()},
        {"tilde", "~/Library/Caches/x", {}, {}, Violation::notAbsolute()},
        {"empty", "", {}, {}, Violation::notAbsolute()},
        {"embedded NUL", caches + std::string("\0/x", 3), {}, {}, Violation::invalidPath()},
        {"NUL cutting to the home", h + std::string("\0/Library/Caches/a", 18), {}, {}, Violation::invalidPath()},
        {"root", "/", {}, {}, important},
        {"Volumes", "/Volumes", {}, {}, important},
        {"Users", "/Users", {}, {}, important},
        {"var folders", "/private/var/folders", {}, {}, important},
        {"var folders via var", "/var/folders", {}, {}, important},
        {"home itself", h, {}, {}, important},
        {"home with trailing slash", h + "/", {}, {}, important},
        {"home caches", caches, {}, {}, important},
        {"trailing dot", caches + "/.", {}, {}, important},
        {"dot dot", caches + "/x/..", {}, {}, important},
        {"dot dot to home", caches + "/../..", {}, {}, important},
        {"doubled slash", h + "//Library//Caches", {}, {}, important},
        {"inside caches", caches + "/com.example", {}, {}, passes},
        {"icloud container", h + "/Library/Mobile Documents/com~apple~Pages", {}, {}, important},
        {"inside icloud container", h + "/Library/Mobile Documents/com~apple~Pages/a.pages", {}, {}, passes},
        {"cloud provider root", h + "/Library/CloudStorage/Provider-Account", {}, {}, important},
        {"inside cloud provider", h + "/Library/CloudStorage/Provider-Account/f", {}, {}, passes},
        {"volume root", "/Volumes/Backup", {}, {}, important},
        {"volume root slash", "/Volumes/Backup/", {}, {}, important},
        {"inside volume", "/Volumes/Backup/x", {}, {}, passes},
        {"var db", "/var/db/x", {}, {}, Violation::protectedLocation("/private/var/db")},
        {"etc hosts", "/etc/hosts", {}, {}, Violation::protectedLocation("/private/etc")},
        {"usr local", "/usr/local/bin/tool", {}, {}, Violation::protectedLocation("/usr")},
        {"System", "/System/Library/Kernels", {}, {}, Violation::protectedLocation("/System")},
        {"System Volumes matches System first",
         "/System/Volumes/Data/x",
         {},
         {},
         Violation::protectedLocation("/System")},
        {"Systemx", "/Systemx", {}, {}, passes},
        {"bin", "/bin", {}, {}, Violation::protectedLocation("/bin")},
        {"Library Extensions",
         "/Library/Extensions/k.kext",
         {},
         {},
         Violation::protectedLocation("/Library/Extensions")},
        {"Utilities",
         "/Applications/Utilities/Terminal.app",
         {},
         {},
         Violation::protectedLocation("/Applications/Utilities")},
        {"system folder through a linked parent",
         caches + "/evil/bin/ls",
         {},
         {},
         Violation::protectedLocation("/usr")},
        {"escape through a linked parent",
         caches + "/app/escape/f",
         allowed,
         {},
         Violation::outsideAllowedRoot(SafetyGuard::resolveFully(allowed))},
        {"linked leaf is the link itself", caches + "/app/leaf", allowed, {}, passes},
        {"non-UTF-8 name", caches + "/" + nonUtf8, {}, {}, passes},
        {"non-UTF-8 ignored byte-exact", caches + "/" + nonUtf8, {}, {caches + "/" + nonUtf8}, Violation::ignored()},
        {"non-UTF-8 prefix bytes differ", caches + "/" + nonUtf8, {}, {caches + "/\xff"}, passes},
        {"255-byte name", caches + "/" + longName, {}, {}, passes},
        {"255-byte name ignored", caches + "/" + longName + "/x", {}, {caches + "/" + longName}, Violation::ignored()},
        {"256-byte name differs", caches + "/" + longName + "n", {}, {caches + "/" + longName}, passes},
        {"ignored exactly", h + "/Projects/Old", {}, {h + "/Projects/Old"}, Violation::ignored()},
        {"inside ignored", h + "/Projects/Old/a.txt", {}, {h + "/Projects/Old"}, Violation::ignored()},
        {"containing ignored", h + "/Projects", {}, {h + "/Projects/Old"}, Violation::ignored()},
        {"ignored sibling prefix", h + "/Projects/Older", {}, {h + "/Projects/Old"}, passes},
        {"ignored sibling", h + "/Projects/New", {}, {h + "/Projects/Old"}, passes},
        {"ignored entry with trailing slash", h + "/Projects/Old/a", {}, {h + "/Projects/Old/"}, Violation::ignored()},
        {"relative ignore entry", h + "/Projects", {}, {"Projects"}, passes},
        {"ignore everything", "/opt2/x", {}, {"/"}, Violation::ignored()},
        {"allowed root itself",
         allowed,
         allowed,
         {},
         Violation::outsideAllowedRoot(SafetyGuard::resolveFully(allowed))},
        {"inside allowed root", allowed + "/file", allowed, {}, passes},
        {"sibling of allowed root",
         caches + "/other",
         allowed,
         {},
         Violation::outsideAllowedRoot(SafetyGuard::resolveFully(allowed))},
        {"allowed prefix without slash",
         caches + "/appx/f",
         allowed,
         {},
         Violation::outsideAllowedRoot(SafetyGuard::resolveFully(allowed))},
        {"allowed root slash admits everything", "/anything/x", std::string("/"), {}, passes},
        {"no allowed root", "/anything/x", {}, {}, passes},
    };
    for (const auto& c : cases) {
        const auto actual = outcome(c.path, c.allowedRoot, IgnoreList{c.ignore}, home);
        EXPECT_EQ(describe(actual), describe(c.expected)) << c.name;
        // Both sides must hold a violation before they are dereferenced. The second comparison
        // covers the violation objects themselves, beyond the text they print.
        if (actual && c.expected) {
            EXPECT_EQ(*actual, *c.expected) << c.name;
        }
    }
}

// Path and home may name the same folder differently. The first check passes the real path with a
// linked home, the second a linked path with the real home, and both must match.
TEST_F(SafetyGuardTest, HomeReachedThroughALinkStillMatches) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    const std::string linkedHome = mac.symlink(home, mac.root() + "/home-link");
    EXPECT_EQ(describe(outcome(home, {}, {}, linkedHome)), describe(Violation::isRootOfImportantFolder()));
    EXPECT_EQ(describe(outcome(linkedHome + "/Library/Caches", {}, {}, home)),
              describe(Violation::isRootOfImportantFolder()));
    // An entry directly in Mobile Documents counts as a top-level folder, also when path and home
    // both go through the link.
    EXPECT_EQ(describe(outcome(linkedHome + "/Library/Mobile Documents/x", {}, {}, linkedHome)),
              describe(Violation::isRootOfImportantFolder()));
    // The link in the path is no reason to refuse by itself; an ordinary entry in the caches still
    // passes.
    EXPECT_FALSE(outcome(linkedHome + "/Library/Caches/x", {}, {}, linkedHome));
}

// Nothing is mounted here. The guard is given a made-up mount table, so the test runs without
// root, and the folders exist just so that paths can be resolved.
TEST_F(SafetyGuardTest, TheMountPointsOfThisSystemsVolumesAreVolumeRoots) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    // The folder above a mount point is not one itself and has no line in the table, so it passes.
    const std::string media = mac.folder(mac.root() + "/media/ann");
    const std::string stick = mac.folder(media + "/USB Stick");
    // In its table line the fourth field, /photos, is the folder of the file system that is shown,
    // and the fifth is the mount point. The fifth decides, even though the device 8:17 is the same
    // as the stick's.
    const std::string bound = mac.folder(mac.root() + "/srv/photos");
    // An ordinary folder in the home with this name would pass; its line in the table is what
    // turns it into a volume root.
    const std::string scratch = mac.folder(home + "/scratch");
    // The kernel writes a space in a mount point as \040.
    platform::MountTable::TableOverride table(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / " +
        media +
        "/USB\\040Stick rw,nosuid - vfat /dev/sdb1 rw\n"
        "3 1 8:17 /photos " +
        bound +
        " rw - vfat /dev/sdb1 rw\n"
        "4 1 0:30 / " +
        scratch + " rw - tmpfs tmpfs rw\n");
    const auto important = Violation::isRootOfImportantFolder();
    struct Case {
        std::string path;
        std::optional<Violation> expected;
    };
    // A trailing slash or a dot component must not hide a mount point, so the path has to be
    // normalized before it is compared with the table.
    const Case cases[] = {
        {stick, important},
        {stick + "/", important},
        {mac.root() + "/media/ann/./USB Stick", important},
        {stick + "/photo.jpg", std::nullopt},
        {media, std::nullopt},
        {bound, important},  // a bind mount shows a folder of the stick again
        {scratch, important},
        {scratch + "/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(outcome(c.path, {}, {}, home)), describe(c.expected)) << c.path;
    // Reached through a link to the folder above it, it is still the mount point.
    const std::string linked = mac.symlink(media, mac.root() + "/media-link");
    EXPECT_EQ(describe(outcome(linked + "/USB Stick", {}, {}, home)), describe(important));
}

TEST_F(SafetyGuardTest, SystemFoldersOfAMacShapedTreeAreRefusedToo) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    // The system paths outlive this test, so the old value is kept and put back on the last line.
    // A failed EXPECT does not leave the function, so that line is still reached.
    const auto previous = platform::SystemPaths::current();
    // From here on a path in the tree is judged as though the tree's root were /, so
    // root/Volumes/Disk counts as a volume and the root itself as a top-level folder.
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    struct Case {
        std::string path;
        std::optional<Violation> expected;
    };
    // Payloads name the system folder without the tree's prefix, and var/db comes out as
    // /private/var/db although the rule is off.
    const Case cases[] = {
        {mac.system("/Library/Caches"), Violation::isRootOfImportantFolder()},
        {mac.system("/Library/Caches/com.example"), std::nullopt},
        {mac.system("/Library/Extensions/x.kext"), Violation::protectedLocation("/Library/Extensions")},
        {mac.system("/Volumes/Disk"), Violation::isRootOfImportantFolder()},
        {mac.system("/private/var/log"), Violation::isRootOfImportantFolder()},
        {mac.system("/var/db/x"), Violation::protectedLocation("/private/var/db")},
        {mac.root(), Violation::isRootOfImportantFolder()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(outcome(c.path, {}, {}, home)), describe(c.expected)) << c.path;
    }
    platform::SystemPaths::setCurrent(previous);
}

// The tree stands for the whole machine: a run pointed at it (the demo) never removes anything
// of the real machine, such as another program's files seen through the process list.
TEST_F(SafetyGuardTest, NothingOutsideAMacShapedTreeIsRemovedWhileTheSystemPathsPointAtIt) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    testsupport::TemporaryFolder elsewhere("guard-outside");
    const std::string outside = elsewhere / "build/tests_binary";
    const std::string sibling = mac.root() + "-other/file";  // shares the tree's name as a prefix
    const std::string inside = mac.inHome("Downloads/old.zip");
    // The refusal names the tree's root in resolved form, so the expected value has to be resolved
    // too.
    const auto root = SafetyGuard::resolveFully(mac.root());
    // Without a tree, all three are ordinary paths.
    for (const auto& path : {outside, inside}) EXPECT_FALSE(outcome(path, {}, {}, home)) << path;

    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    // No allowed root is passed, yet the answer is the one for leaving it: the tree's root acts as
    // a limit of its own while the system paths point at it.
    EXPECT_EQ(describe(outcome(outside, {}, {}, home)), describe(Violation::outsideAllowedRoot(root)));
    EXPECT_EQ(describe(outcome(sibling, {}, {}, home)), describe(Violation::outsideAllowedRoot(root)));
    EXPECT_FALSE(outcome(inside, {}, {}, home));
    platform::SystemPaths::setCurrent(previous);
}

// The refusal names the first folder on the way down that is a link, by the path that leads to it
// and not by its target.
TEST_F(SafetyGuardTest, RequireNoSymlinkedFolders) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    const std::string base = mac.folder(mac.root() + "/tree");
    mac.folder(base + "/a/b");
    mac.symlink(base + "/a", base + "/first");
    mac.symlink(base + "/a/b", base + "/a/second");
    // The target of this link does not exist, but the link is the last component wherever it is
    // used, so that has no effect on the check.
    mac.symlink(base + "/a/b/missing", base + "/a/leaf");

    EXPECT_FALSE(linkOutcome(base + "/a/b/file"));
    EXPECT_FALSE(linkOutcome(base + "/a/leaf")) << "the last component is not examined";
    EXPECT_FALSE(linkOutcome(base + "/nothing/here/x")) << "a missing folder ends the check";
    // Both first and second are links on this path; the one nearer the root is reported.
    EXPECT_EQ(linkOutcome(base + "/first/second/x"), Violation::symlinkedPath(base + "/first"));
    EXPECT_EQ(linkOutcome(base + "/a/second/x"), Violation::symlinkedPath(base + "/a/second"));
    // The doubled slash and the dot are gone from the reported folder, so its text does not depend
    // on how the caller spelled the path.
    EXPECT_EQ(linkOutcome(base + "//a/./second/x"), Violation::symlinkedPath(base + "/a/second"));
    // Stepping back over a link still goes through it.
    EXPECT_EQ(linkOutcome(base + "/first/../a/b/x"), Violation::symlinkedPath(base + "/first"));
    // Stepping back from a real folder crosses no link, so dot dot alone is no reason to refuse.
    EXPECT_FALSE(linkOutcome(base + "/a/b/../b/x"));
    EXPECT_EQ(linkOutcome("relative/x"), Violation::notAbsolute());
    // The count of 11 keeps the NUL and what follows it. Cut at the NUL the path would be base/a,
    // which holds no link, so it must be refused as invalid before folders are examined.
    EXPECT_EQ(linkOutcome(base + std::string("/a\0/first/x", 11)), Violation::invalidPath());
}

// Here the walk starts at the given root and includes it. A root that is itself a link is refused,
// since everything below it would then lie somewhere else.
TEST_F(SafetyGuardTest, RequireNoLinksBelowRoot) {
    const std::string base = mac.folder(mac.root() + "/tree");
    mac.folder(base + "/real/root/inner");
    mac.folder(base + "/elsewhere/inner");
    mac.symlink(base + "/real", base + "/above");                  // a link above the root
    mac.symlink(base + "/elsewhere", base + "/real/swapped");      // the root itself a link
    mac.symlink(base + "/elsewhere", base + "/real/root/linked");  // a folder below the root
    mac.symlink(base + "/elsewhere/inner", base + "/real/root/leaf");

    // The counterpart of linkOutcome for a check that takes the root as a second argument.
    auto outcomeOf = [](const std::string& path, const std::string& root) -> std::optional<Violation> {
        try {
            SafetyGuard::requireNoLinksBelowRoot(path, root);
            return std::nullopt;
        } catch (const Violation& violation) {
            return violation;
        }
    };
    struct Case {
        std::string path;
        std::string root;
        std::optional<Violation> expected;
    };
    // One row spells the path with a doubled slash and a dot and the root with a trailing slash,
    // and still gets the plain folder name back. In real/rootx the name merely begins like root,
    // so it does not lie below it.
    const std::vector<Case> cases = {
        {base + "/real/root/inner/x", base + "/real/root", std::nullopt},
        {base + "/above/root/inner/x", base + "/above/root", std::nullopt},  // links above are check's
        {base + "/real/root/leaf", base + "/real/root", std::nullopt},       // the target is not examined
        {base + "/real/root/missing/x", base + "/real/root", std::nullopt},
        {base + "/real/swapped/inner/x", base + "/real/swapped", Violation::symlinkedPath(base + "/real/swapped")},
        {base + "/real/root/linked/inner/x", base + "/real/root", Violation::symlinkedPath(base + "/real/root/linked")},
        {base + "/real//root/./linked/inner/x", base + "/real/root/",
         Violation::symlinkedPath(base + "/real/root/linked")},
        {base + "/real/rootx/inner", base + "/real/root", std::nullopt},  // not below: left to check
        {base + "/real/root", base + "/real/root", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(outcomeOf(c.path, c.root)), describe(c.expected)) << c.path << " in " << c.root;
    }
}

TEST(SafetyGuardPrivateRule, SystemLinksAreNotReported) {
    // On a Mac /tmp, /var and /etc are links into /private. With the rule off, a check there would
    // meet the link /tmp and refuse ordinary temporary files.
    SafetyGuard::PrivatePrefixRuleScope rule(true);
    // With the rule on, /tmp/a/b is examined as /private/tmp/a/b; where /private does not exist
    // the check ends there and passes.
    EXPECT_NO_THROW(SafetyGuard::requireNoSymlinkedFolders("/tmp/a/b"));
    EXPECT_EQ(SafetyGuard::applyPrivatePrefixRule("/tmp"), "/private/tmp");
    EXPECT_EQ(SafetyGuard::applyPrivatePrefixRule("/etc/x"), "/private/etc/x");
    // /etcx is not /etc, and the path below already has the prefix, so both come back unchanged.
    EXPECT_EQ(SafetyGuard::applyPrivatePrefixRule("/etcx"), "/etcx");
    EXPECT_EQ(SafetyGuard::applyPrivatePrefixRule("/private/tmp"), "/private/tmp");
}

TEST_F(SafetyGuardTest, ThisPlatformsSystemFoldersAreProtected) {
    // With the rule off, /etc and /var are reported under their own names, as the rows expect.
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    struct Case {
        std::string path;
        std::optional<Violation> expected;
    };
    const std::optional<Violation> passes;
    const auto important = Violation::isRootOfImportantFolder();
    // Some protected folders have a place whose contents may go although the place itself may not:
    // /var/tmp is refused and /var/tmp/scratch passes, and /run/media/alice/USB is refused while a
    // photo on it passes. A top-level name beginning with lib is refused under its own name, as
    // /libexec-not-a-link shows, whereas /varnish, /rooted and /homework pass because there the
    // whole name counts.
    const Case cases[] = {
        {"/boot", Violation::protectedLocation("/boot")},
        {"/boot/vmlinuz", Violation::protectedLocation("/boot")},
        {"/usr/share/doc", Violation::protectedLocation("/usr")},
        {"/lib", Violation::protectedLocation("/lib")},
        {"/lib64", Violation::protectedLocation("/lib64")},
        {"/lib32", Violation::protectedLocation("/lib32")},
        {"/libx32", Violation::protectedLocation("/libx32")},
        {"/libexec-not-a-link/x", Violation::protectedLocation("/libexec-not-a-link")},
        {"/etc/passwd", Violation::protectedLocation("/etc")},
        {"/var", Violation::protectedLocation("/var")},
        {"/var/cache/apt/archives/x.deb", Violation::protectedLocation("/var")},
        {"/var/lib/dpkg/status", Violation::protectedLocation("/var")},
        {"/var/log/syslog", Violation::protectedLocation("/var")},
        {"/var/tmp", Violation::protectedLocation("/var")},
        {"/var/tmp/scratch", passes},
        {"/root", Violation::protectedLocation("/root")},
        {"/root/.cache/x", Violation::protectedLocation("/root")},
        {"/proc/1/environ", Violation::protectedLocation("/proc")},
        {"/sys/kernel", Violation::protectedLocation("/sys")},
        {"/dev/sda", Violation::protectedLocation("/dev")},
        {"/run", Violation::protectedLocation("/run")},
        {"/run/user/1000/bus", Violation::protectedLocation("/run")},
        {"/run/media/alice", Violation::protectedLocation("/run")},
        {"/run/media/alice/USB", Violation::protectedLocation("/run")},
        {"/run/media/alice/USB/photo.jpg", passes},
        {"/home", important},
        {"/home/", important},
        {"/home/alice/Downloads/x.iso", passes},
        {"/homework/x", passes},
        {"/varnish/x", passes},
        {"/rooted/x", passes},
        {"/Library/Caches/x", passes},
        {"/opt/app", Violation::protectedLocation("/opt")},
    };
    for (const auto& c : cases) {
        const auto actual = outcome(c.path, {}, {}, home);
        EXPECT_EQ(describe(actual), describe(c.expected)) << c.path;
        if (actual && c.expected) {
            EXPECT_EQ(*actual, *c.expected) << c.path;
        }
    }
    // Where /lib* are links into /usr, what lies in them is refused as part of /usr.
    for (const char* path : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib64/ld-linux-x86-64.so.2", "/lib32/x"}) {
        const auto actual = outcome(path, {}, {}, home);
        // Stops the test before the violation is dereferenced. The system paths have not been
        // changed yet at this point, so leaving early has nothing to put back.
        ASSERT_TRUE(actual) << path;
        // Only the kind is compared because the payload depends on the machine: where /lib is a
        // link into /usr the parent resolves and /usr is named, otherwise /lib.
        EXPECT_EQ(actual->kind(), Kind::protectedLocation) << path;
    }

    // Inside a Mac-shaped tree its own system folders are refused, wherever the tree lies, and
    // the Mac cases keep their payloads with the "/private" rule on.
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    EXPECT_EQ(describe(outcome(mac.system("/Library/Caches/com.example/x"), {}, {}, home)), describe(passes));
    EXPECT_EQ(describe(outcome(mac.system("/System/Library/x"), {}, {}, home)),
              describe(Violation::protectedLocation("/System")));
    // This path lies outside the tree, yet the answer names /var and not the tree's root: a
    // protected folder of the machine takes precedence over the tree's limit.
    EXPECT_EQ(describe(outcome("/var/cache/x", {}, {}, home)), describe(Violation::protectedLocation("/var")));
    platform::SystemPaths::setCurrent(previous);
    {
        // Turns the rule on inside a test that has it off; the outer setting matters again after
        // the block. /usr has no /private form, so its answer is the same either way.
        SafetyGuard::PrivatePrefixRuleScope privateRule(true);
        EXPECT_EQ(describe(outcome("/var/db/x", {}, {}, home)),
                  describe(Violation::protectedLocation("/private/var/db")));
        EXPECT_EQ(describe(outcome("/etc/hosts", {}, {}, home)),
                  describe(Violation::protectedLocation("/private/etc")));
        EXPECT_EQ(describe(outcome("/usr/local/bin/tool", {}, {}, home)),
                  describe(Violation::protectedLocation("/usr")));
    }
}

// On a Linux-shaped tree the folder holding every home, and the tree's other top folders, are
// never removed (as the Mac's /Users is not); what lies in them is judged as usual. A home kept
// elsewhere makes the folder holding it just as important.
TEST(SafetyGuardHomes, TheFolderHoldingTheHomesAndTheTopFoldersAreNeverRemoved) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    sorvanto::testsupport::FakeLinux tree;
    // A second home outside /home, passed as the home in one row to show that the protection of
    // its parent follows the home in use.
    const std::string elsewhere = tree.folder(tree.system("/srv/homes/alice"));
    const std::string data = tree.folder(tree.system("/srv/data"));
    // A file lying directly in the tree's root passes; being top-level matters for folders.
    const std::string note = tree.file(tree.system("/notes.txt"), "x");
    const auto previous = platform::SystemPaths::current();
    platform::SystemPaths::setCurrent(platform::SystemPaths{tree.root()});
    const std::optional<Violation> passes;
    const auto important = Violation::isRootOfImportantFolder();
    struct Case {
        std::string path;
        std::string home;
        std::optional<Violation> expected;
    };
    // /srv/homes appears twice with opposite answers. It is refused while the home is
    // /srv/homes/alice, and passes for the usual home, where it is just a folder below the top
    // folder /srv.
    const Case cases[] = {
        {tree.system("/home"), tree.home(), important},
        {tree.system("/srv"), tree.home(), important},
        {tree.system("/srv/homes"), elsewhere, important},
        {tree.system("/srv/homes"), tree.home(), passes},
        {data, tree.home(), passes},
        {note, tree.home(), passes},
        {tree.file(tree.inHome("Documents/x.txt"), "x"), tree.home(), passes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(outcome(c.path, {}, {}, c.home)), describe(c.expected)) << c.path << " for " << c.home;
    }
    platform::SystemPaths::setCurrent(previous);
}

// Uses real mounts, unlike the test with a made-up table. The caches are passed as the allowed
// root and contain both mount points, so a refusal comes from the mount and not from that limit.
TEST_F(SafetyGuardTest, AMountRootIsRefusedAndWhatLiesOnItIsNot) {
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    const std::string caches = mac.inHome("Library/Caches");
    const std::string volume = mac.folder(caches + "/com.example.volume");
    // The bind mount makes this folder appear in the caches as well. Emptying it there would
    // remove the file here, which is why a mount root must never be treated as a plain cache
    // folder.
    const std::string canary = mac.folder(mac.inHome("Documents/canary"));
    mac.file(canary + "/precious", "precious");
    const std::string bound = mac.folder(caches + "/com.example.bound");
    // Ties an unmount to the scope. The returns hidden in FAIL and GTEST_SKIP run it too, and as a
    // local it is destroyed before the fixture and its tree are.
    struct Mounted {
        std::string point;
        bool ok;
        ~Mounted() {
            // Detaching works even if something still has the mount in use, where a plain unmount
            // would fail as busy. A mount that never succeeded is left alone.
            if (ok) ::umount2(point.c_str(), MNT_DETACH);
        }
    };
    Mounted tmpfs{volume, ::mount("sorvanto-test", volume.c_str(), "tmpfs", 0, "size=1m") == 0};
    // A bind mount of a folder of the same file system: the same device, another mount.
    Mounted bind{bound, ::mount(canary.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0};
    if (!tmpfs.ok || !bind.ok) {
        // Root is expected to be able to mount, and CI is expected to be set up for it, so a
        // failure there is reported instead of vanishing as a skip.
        if (::geteuid() == 0 || std::getenv("CI")) FAIL() << "cannot mount: " << std::strerror(errno);
        GTEST_SKIP() << "mounting needs root";
    }
    // Written after mounting so that it lands on the volume; written earlier it would be hidden
    // beneath the mount.
    mac.file(volume + "/inside", "on the volume");
    const auto important = describe(Violation::isRootOfImportantFolder());
    EXPECT_EQ(describe(outcome(volume, caches, {}, home)), important);
    EXPECT_EQ(describe(outcome(volume + "/", caches, {}, home)), important);
    EXPECT_EQ(describe(outcome(bound, caches, {}, home)), important);
    EXPECT_EQ(describe(outcome(volume + "/inside", caches, {}, home)), describe(std::nullopt));
    EXPECT_EQ(describe(outcome(bound + "/precious", caches, {}, home)), describe(std::nullopt));
    // The control case: a name in the same folder that is no mount point passes.
    EXPECT_EQ(describe(outcome(caches + "/com.example.plain", caches, {}, home)), describe(std::nullopt));
}

// The user's own folders are kept under the names the desktop gave them in the user's language,
// as the English ones are; on a home not laid out as a Mac home, a Library folder is the user's
// own and may go.
TEST(SafetyGuardUserFolders, TheFoldersTheDesktopNamesAreKeptInTheUsersLanguage) {
    testsupport::FakeLinux linux;
    // Resolved once, so that the names joined to it below match the entries of importantFolders
    // exactly.
    const std::string home = SafetyGuard::resolveFully(linux.home());
    // The desktop's list of user folders, here with French names; $HOME in an entry stands for the
    // home.
    linux.file(linux.configHome() + "/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
               "XDG_TEMPLATES_DIR=\"$HOME/Modèles\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Images\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n");
    const std::optional<Violation> passes;
    const auto important = Violation::isRootOfImportantFolder();
    // Desktop is refused although the list calls that folder Bureau, so the English names stay
    // protected beside the local ones. Bureaux is a different name and passes, as do files inside
    // the named folders.
    const struct {
        std::string path;
        std::optional<Violation> expected;
    } cases[] = {
        {"Bureau", important},        {"Téléchargements", important},
        {"Images", important},        {"Vidéos", important},
        {"Musique", important},       {"Modèles", important},
        {"Public", important},        {"Documents", important},
        {"Desktop", important},       {"Bureau/notes.txt", passes},
        {"Images/photo.jpg", passes}, {"Library", passes},
        {"Library/Caches", passes},   {"Bureaux", passes},
    };
    for (const auto& c : cases) {
        // Creates the folder before asking, so the verdict is about one that exists.
        const std::string path = linux.folder(home + "/" + c.path);
        EXPECT_EQ(describe(outcome(path, {}, {}, home)), describe(c.expected)) << c.path;
    }
    EXPECT_TRUE(SafetyGuard::importantFolders(home).count(home + "/Bureau"));
    EXPECT_FALSE(SafetyGuard::importantFolders(home).count(home + "/Library"));
    // A file the desktop rewrites is read again.
    linux.file(linux.configHome() + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(describe(outcome(linux.folder(home + "/Schreibtisch"), {}, {}, home)), describe(important));
    // No longer named in the list, Bureau is now an ordinary folder: the new list replaces the old
    // one and does not add to it.
    EXPECT_EQ(describe(outcome(home + "/Bureau", {}, {}, home)), describe(passes));
}

// A folder the desktop names on another disk, one the user owns, is kept as one in the home is.
// The disk is a file system mounted in a private mount namespace of a child, which reports what
// the guard said through its exit status.
TEST(SafetyGuardUserFolders, AFolderNamedOnAnotherDiskIsKept) {
    testsupport::FakeLinux linux;
    const std::string home = SafetyGuard::resolveFully(linux.home());
    const std::string disk = SafetyGuard::resolveFully(linux.folder(linux.root() + "/disk"));
    // An absolute entry without $HOME. The folder itself is made later by the child, once the disk
    // is mounted, because the mount would hide one made now.
    const std::string named = disk + "/Archiv";
    linux.file(linux.configHome() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + named + "\"\n");
    // Checks made in the child are invisible to the test runner in the parent, so each way it can
    // end has an exit status of its own.
    enum : int { kept = 0, noMount = 2, sameDisk = 3, notKept = 4, insideRefused = 5 };
    // The mount belongs to the child's namespace and disappears with it, so the parent has nothing
    // to unmount.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // The order counts: first a namespace of its own, then every mount in it made private,
        // then the new file system. Without the middle step a shared / could pass the mount on to
        // the rest of the machine. Leaving through _exit skips destructors and exit handlers,
        // which belong to the parent's copy of the test.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sorvanto-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(noMount);
        }
        struct stat account {};
        struct stat status {};
        // Root makes the folder, so it is handed to the owner of the home, as the guard keeps a
        // folder the user owns. The device numbers must differ, or the test would not be about
        // another disk; a failed call here ends with the same status.
        if (::mkdir(named.c_str(), 0755) != 0 || ::stat(home.c_str(), &account) != 0 ||
            ::chown(named.c_str(), account.st_uid, account.st_gid) != 0 || ::stat(named.c_str(), &status) != 0 ||
            status.st_dev == account.st_dev) {
            ::_exit(sameDisk);
        }
        if (describe(outcome(named, {}, {}, home)) != describe(Violation::isRootOfImportantFolder())) {
            ::_exit(notKept);
        }
        // Only the named folder is kept; what lies in it may go, as with the folders in the home.
        if (describe(outcome(named + "/old.zip", {}, {}, home)) != describe(std::nullopt)) ::_exit(insideRefused);
        ::_exit(kept);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended. Without another try status would
    // still be 0, which reads as kept.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status, so the lines below would read a meaningless
    // value.
    ASSERT_TRUE(WIFEXITED(status));
    // Lack of permission to mount is the one result that may skip the test, and as root or in CI
    // even that is a failure.
    if (WEXITSTATUS(status) == noMount) {
        if (::geteuid() == 0 || std::getenv("CI")) FAIL() << "cannot mount a file system in a private namespace";
        GTEST_SKIP() << "mounting needs root";
    }
    EXPECT_EQ(WEXITSTATUS(status), kept);
}
