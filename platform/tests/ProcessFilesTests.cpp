// The executable of a running process, as the system names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CommandRunner.h"
#include "platform/PathText.h"
#include "platform/ProcessFiles.h"

namespace sorvanto::platform {
namespace {

TEST(ProcessFiles, TheExecutableIsTheProgramTheProcessRuns) {
    const auto own = ProcessFiles::ownExecutable();
    ASSERT_TRUE(own);
    EXPECT_EQ(PathText::lastComponent(*own), "platform_tests");
    EXPECT_EQ(ProcessFiles::executable(::getpid()), own);
    EXPECT_EQ(ProcessFiles::executable(0), std::nullopt);
    EXPECT_EQ(ProcessFiles::executable(-1), std::nullopt);
}

// A folder held open is reached through its descriptor's path even after its name moved away.
TEST(ProcessFiles, AnOwnDescriptorPathLeadsToWhatTheDescriptorHolds) {
    const std::string folder = testing::TempDir() + "/process-files-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat held {
    }, reached{};
    ASSERT_EQ(::fstat(fd, &held), 0);
    ASSERT_EQ(::rename(folder.c_str(), (folder + "-moved").c_str()), 0);
    ASSERT_EQ(::stat(ProcessFiles::ownDescriptorPath(fd).c_str(), &reached), 0);
    EXPECT_EQ(reached.st_dev, held.st_dev);
    EXPECT_EQ(reached.st_ino, held.st_ino);
    ::close(fd);
    ::rmdir((folder + "-moved").c_str());
}

// The pattern a root script uses to accept a held folder's path, and nothing that only looks
// like one.
TEST(ProcessFiles, TheDescriptorPatternMatchesOnlyDescriptorPaths) {
    const struct {
        std::string path;
        bool matches;
    } cases[] = {
        {ProcessFiles::ownDescriptorPath(0), true},
        {ProcessFiles::ownDescriptorPath(3), true},
        {ProcessFiles::ownDescriptorPath(99), true},
        {ProcessFiles::ownDescriptorPath(100), false},
        {ProcessFiles::ownDescriptorPath(3) + "/x", false},
        {ProcessFiles::ownDescriptorPath(3) + "x", false},
        {"/tmp/3", false},
        {"", false},
    };
    const std::string script = "case \"$1\" in " + ProcessFiles::ownDescriptorPattern() + ") exit 0 ;; esac; exit 1";
    for (const auto& c : cases) {
        EXPECT_EQ(CommandRunner::run("/bin/sh", {"-c", script, "sh", c.path}, 10).status == 0, c.matches) << c.path;
    }
}

}  // namespace
}  // namespace sorvanto::platform
