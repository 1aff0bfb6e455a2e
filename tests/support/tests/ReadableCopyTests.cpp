// A copy of a checkout's program for a test that drops privileges: the unprivileged user reaches
// and runs the copy where it cannot reach the original, and cannot change it.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto::testsupport;

namespace {

// These tests copy one file out of a folder that only root may enter, then judge the copy from two
// sides: as root for contents, modes and lifetime, and through runUnprivileged for what another
// user can do with it. The fixture builds a new private tree for each of its tests, and lambdas
// run as that user return a number which the root side compares. The last test checks refused
// arguments and needs neither the fixture nor root.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of its statement, so the text is on file before the
// chmod, which sets the exact mode whatever the umask.
void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Keeps the setuid, setgid and sticky bits along with the permissions, so a stray special bit
// fails a comparison with 0755. A symbolic link is judged itself, not its target.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ReadableCopyTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
        // A checkout inside a private folder, as a clone under a home of mode 0700 is.
        ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
        std::filesystem::create_directories(home / "clone/scripts");
        // The output shows both who ran the script and which tree it ran from.
        write(home / "clone/scripts/tool",
              "#!/bin/sh\necho \"ran $(id -u) from $(cd \"$(dirname \"$0\")/..\" && pwd)\"\n", 0755);
        // Others may not read this mode, so the 0644 expected of the copy must come from the
        // copying.
        write(home / "clone/data.txt", "plain data\n", 0640);
    }

    TemporaryFolder home{"private-home"};
};

TEST_F(ReadableCopyTest, TheUnprivilegedUserRunsTheCopyWhereTheOriginalIsOutOfReach) {
    const std::string original = home / "clone/scripts/tool";
    const int reachesOriginal = runUnprivileged([&] { return runTool({"/bin/sh", original}).exitStatus == 0 ? 0 : 1; });
    EXPECT_EQ(reachesOriginal, 1) << "the private folder should hide the original from the user";

    ReadableCopy copy(original, "scripts/tool");
    EXPECT_EQ(copy.path(), copy.folder() + "/scripts/tool");
    EXPECT_EQ(contents(copy.path()), contents(original));
    EXPECT_EQ(modeOf(copy.path()), 0755u);
    EXPECT_EQ(modeOf(copy.folder()), 0755u);
    EXPECT_EQ(modeOf(copy.folder() + "/scripts"), 0755u);

    // The script finds its siblings through "..", inside the copy's own folder.
    const int ran = runUnprivileged([&] {
        const auto result = runTool({"/bin/sh", copy.path()});
        return result.exitStatus == 0 && result.output == "ran 65534 from " + copy.folder() + "\n" ? 0 : 1;
    });
    EXPECT_EQ(ran, 0);
}

TEST_F(ReadableCopyTest, TheUserCanNeitherChangeNorReplaceTheCopy) {
    ReadableCopy copy(home / "clone/scripts/tool");
    EXPECT_EQ(copy.path(), copy.folder() + "/tool");
    const int changed = runUnprivileged([&] {
        // One bit per success: 6 would mean a writable folder and a removed file. Unlinking
        // depends on the folder's permissions, not the file's, so both are probed.
        int wrote = 0;
        if (::access(copy.path().c_str(), W_OK) == 0) wrote |= 1;
        if (::access(copy.folder().c_str(), W_OK) == 0) wrote |= 2;
        if (::unlink(copy.path().c_str()) == 0) wrote |= 4;
        return wrote;
    });
    EXPECT_EQ(changed, 0);
}

TEST_F(ReadableCopyTest, DataStaysPlainAndTheCopyGoesWithItsObject) {
    // Outlives the copy, so the path can still be checked after the destructor.
    std::string folder;
    {
        ReadableCopy copy(home / "clone/data.txt");
        folder = copy.folder();
        EXPECT_EQ(modeOf(copy.path()), 0644u);
        const int read = runUnprivileged([&] { return contents(copy.path()) == "plain data\n" ? 0 : 1; });
        EXPECT_EQ(read, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ReadableCopyTest, OneSharedCopyPerOriginalAndNoneRemovedByAForkedChild) {
    const std::string original = home / "clone/scripts/tool";
    const std::string shared = sharedReadableCopy(original);
    EXPECT_EQ(sharedReadableCopy(original), shared);
    EXPECT_NE(sharedReadableCopy(original, "scripts/tool"), shared);
    EXPECT_EQ(contents(shared), contents(original));

    // A child forked by a test that ends its copy (or exits through the destructors) leaves the
    // parent's copy alone.
    auto* copy = new ReadableCopy(original);
    const std::string path = copy->path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // File permissions would not stop root here, so only the destructor itself can spare the
    // parent's folder.
    if (child == 0) {
        delete copy;  // as root, like the parent
        ::_exit(0);
    }
    int status = -1;
    // Waiting first ensures the child's delete is over before the path is checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(std::filesystem::exists(path));
    delete copy;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ReadableCopy, RefusesWhatItCannotCopySafely) {
    TemporaryFolder scratch("readable-copy");
    std::filesystem::create_directories(scratch / "folder");
    write(scratch / "file", "x", 0644);
    EXPECT_THROW(ReadableCopy(scratch / "missing"), std::runtime_error);
    EXPECT_THROW(ReadableCopy(scratch / "folder"), std::runtime_error);
    // The original is readable, so only the requested place, absolute here and climbing out below,
    // can cause the throw.
    EXPECT_THROW(ReadableCopy(scratch / "file", "/etc/file"), std::runtime_error);
    EXPECT_THROW(ReadableCopy(scratch / "file", "../file"), std::runtime_error);
}

}  // namespace
