// Whether a folder and everything above it are closed to the user, with a probe that names the
// folders the user may change: a folder of the user's anywhere above (not only right above) opens
// the branch; a root-owned sticky folder on the way does not; the folder itself must be closed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/UserClosedFolders.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using platform::UserClosedFolders::closedFromFolderUp;

TEST(UserClosedFolders, EveryFolderUpToTheRootCounts) {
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

}  // namespace
}  // namespace sorvanto
