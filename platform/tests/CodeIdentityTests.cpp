#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/CodeIdentity.h"

using namespace sorvanto::platform;
namespace fs = std::filesystem;

namespace {

// An installed program in a root-owned folder, with its recorded identity.
class InstalledProgram : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installed programs are owned by root; run as root";
        char pattern[] = "/tmp/identity-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::chmod(folder.c_str(), 0755);
        program = folder + "/SorvantoHelper";
        fs::copy_file("/bin/sleep", program);
        ::chmod(program.c_str(), 0755);
        const int fd = ::open(program.c_str(), O_RDONLY);
        identity = CodeIdentity::Installed{program, *CodeIdentity::sha256(fd)};
        ::close(fd);
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }

    pid_t start(const std::string& path) {
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, nullptr);
        return pid;
    }
    void stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::string folder, program;
    CodeIdentity::Installed identity;
};

}  // namespace

TEST_F(InstalledProgram, TrustsTheInstalledFileAndItsProcess) {
    EXPECT_TRUE(CodeIdentity::isTrustedPath(program));
    EXPECT_TRUE(CodeIdentity::matchesFile(program, identity));
    const pid_t pid = start(program);
    EXPECT_TRUE(CodeIdentity::matchesProcess(pid, identity));
    stop(pid);
    const pid_t other = start("/bin/sleep");
    EXPECT_FALSE(CodeIdentity::matchesProcess(other, identity));  // same content, other path
    stop(other);
}

TEST_F(InstalledProgram, RefusesWritableFoldersLinksAndChangedContent) {
    ::chmod(folder.c_str(), 0775);
    EXPECT_FALSE(CodeIdentity::isTrustedPath(program));
    ::chmod(folder.c_str(), 0755);

    fs::create_symlink(program, folder + "/link");
    EXPECT_FALSE(CodeIdentity::isTrustedPath(folder + "/link"));
    EXPECT_FALSE(CodeIdentity::matchesFile(folder + "/link", identity));

    ::chown(program.c_str(), 65534, 65534);
    EXPECT_FALSE(CodeIdentity::matchesFile(program, identity));
    ::chown(program.c_str(), 0, 0);

    std::ofstream(program, std::ios::app).put('x');
    EXPECT_FALSE(CodeIdentity::matchesFile(program, identity));
}

TEST_F(InstalledProgram, ReplacedExecutableIsNotTheInstalledOne) {
    const pid_t pid = start(program);
    // The path now names a new file with the recorded content; the process runs the old one.
    fs::remove(program);
    fs::copy_file("/bin/sleep", program);
    EXPECT_FALSE(CodeIdentity::matchesProcess(pid, identity));
    stop(pid);
}

TEST_F(InstalledProgram, ReadsOnlyATrustedRecord) {
    const std::string record = folder + "/code-identity.json";
    std::ofstream(record) << R"({"SorvantoHelper": {"path": ")" << program << R"(", "sha256": ")" << identity.sha256
                          << R"("}, "Broken": {"path": 3}})";
    ::chmod(record.c_str(), 0644);
    EXPECT_EQ(CodeIdentity::recorded("SorvantoHelper", record), identity);
    EXPECT_EQ(CodeIdentity::recorded("Broken", record), std::nullopt);
    EXPECT_EQ(CodeIdentity::recorded("Sorvanto", record), std::nullopt);
    ::chmod(record.c_str(), 0666);
    EXPECT_EQ(CodeIdentity::recorded("SorvantoHelper", record), std::nullopt);
}
