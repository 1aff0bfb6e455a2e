// Whether a folder and everything above it are closed to every account but root: with a probe that
// names the folders someone may change, a changeable folder anywhere above (not only right above)
// opens the branch, a root-owned sticky folder on the way does not, the folder itself must be
// closed; and the live probe, read from owners, modes and access lists, the same for every account
// that asks.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/RootOnlyFolders.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using platform::RootOnlyFolders::closedFromFolderUp;

TEST(RootOnlyFolders, EveryFolderUpToTheRootCounts) {
    char pattern[] = "/tmp/closed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string top = pattern;
    const std::string deep = top + "/a/b/c";
    fs::create_directories(deep);
    const std::string sticky = top + "/sticky";
    fs::create_directories(sticky + "/inside");
    ::chmod(sticky.c_str(), 01777);
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* name;
        std::string folder;
        std::set<std::string> changeable;  // besides nothing: what the user may change
        bool closed;
    };
    const std::vector<Case> cases = {
        {"nothing is the user's", deep, {}, true},
        {"the folder itself", deep, {deep}, false},
        {"the folder right above", deep, {top + "/a/b"}, false},
        {"a folder further up, above folders of root's", deep, {top + "/a"}, false},
        {"the top of the branch", deep, {top}, false},
        // Only the owner of an entry may rename it in a sticky folder: a folder of root's in a
        // root-owned sticky folder stays closed (when the test can make it root's).
        {"inside a sticky folder of root's", sticky + "/inside", {sticky}, root},
        {"a folder that is not there", top + "/missing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = [&](const std::string& path) { return c.changeable.count(path) > 0; };
        EXPECT_EQ(closedFromFolderUp(c.folder, probe), c.closed);
    }
    // A link to a folder is judged where it leads.
    fs::create_directory_symlink(deep, top + "/link");
    EXPECT_FALSE(closedFromFolderUp(top + "/link", [&](const std::string& path) { return path == top + "/a"; }));
    fs::remove_all(top);
}

class LiveRootOnly : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "folders of root and of other accounts need root; CI runs the tests as root";
        char pattern[] = "/tmp/root-only-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        ::chmod(top.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!top.empty()) fs::remove_all(top, ignored);
    }
    std::string folder(const std::string& name, mode_t mode, uid_t owner = 0) {
        const std::string path = top + "/" + name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
        return path;
    }
    static void acl(const std::string& entries, const std::string& path) {
        const auto result = testsupport::runTool({"/usr/bin/setfacl", "-m", entries, path});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }
    std::string top;
};

// Owners, modes and access lists, each alone enough to open a folder to another account.
TEST_F(LiveRootOnly, OwnerModeAndAccessListDecide) {
    using platform::RootOnlyFolders::othersCanChange;
    struct Case {
        const char* name;
        std::string path;
        bool changeable;
    };
    const std::string maskedOut = folder("masked", 0755);
    acl("u:65533:rwx,m::r-x", maskedOut);
    const std::string named = folder("named-user", 0755);
    acl("u:65533:rwx", named);
    const std::string namedGroup = folder("named-group", 0755);
    acl("g:65533:rwx", namedGroup);
    const std::string rootEntry = folder("root-entry", 0755);
    acl("u:0:rwx,m::r-x", rootEntry);
    fs::create_directory_symlink(top, top + "/link");
    const std::vector<Case> cases = {
        {"root's, written by root alone", folder("plain", 0755), false},
        {"a second account's", folder("other", 0755, 65533), true},
        {"group-writable", folder("group", 0775), true},
        {"world-writable", folder("world", 0757), true},
        {"root's, sticky and world-writable", folder("sticky", 01777), true},
        {"write granted to a named account", named, true},
        {"write granted to a named group", namedGroup, true},
        {"a named account's write masked out", maskedOut, false},
        {"an entry for root only", rootEntry, false},
        {"a link", top + "/link", true},
        {"nothing there", top + "/missing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(othersCanChange(c.path), c.changeable);
    }
}

// The finding: a folder of a second account counted as closed when the process asking was the
// user's, since the user itself could not change it. Asked from a process of another account than
// the folder's, the answer must still be "open", and root's own folder, even under a sticky one,
// closed.
TEST_F(LiveRootOnly, AFolderOfASecondAccountIsOpenWhoeverAsks) {
    const std::string theirs = folder("theirs", 0755, 65533);
    const std::string below = folder("theirs/apps", 0755);
    const std::string sticky = folder("shared", 01777);
    const std::string inSticky = folder("shared/apps", 0755);
    const std::string strangerInSticky = folder("shared/planted", 0755, 65533);
    struct Case {
        const char* name;
        std::string folder;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"the second account's folder", theirs, false},
        {"root's folder below it", below, false},
        {"root's folder in root's sticky folder", inSticky, true},
        {"the second account's folder in root's sticky folder", strangerInSticky, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(closedFromFolderUp(c.folder), c.closed) << "asked by root";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                                 ::setresuid(65534, 65534, 65534) == 0;
            ::_exit(!dropped ? 2 : closedFromFolderUp(c.folder) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not become another account";
        EXPECT_EQ(WEXITSTATUS(status) == 1, c.closed) << "asked by an account that is not the folder's";
    }
}

}  // namespace
}  // namespace sorvanto
