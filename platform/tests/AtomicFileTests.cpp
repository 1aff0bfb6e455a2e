/*
 * Runs AtomicFile::write against real files and checks two outcomes: the new content stands
 * complete at the target, or the call throws std::system_error and the folder holds what it held
 * before. A fresh temporary folder is made before a test body and removed after it. Most evidence
 * is read back from disk: the bytes, the mode bits and the folder listing, which is where a
 * left-over temporary file would show. Two tests also hold a reader open across a write to see
 * that the old content lives on. The size-limit test runs its failing write in a child process,
 * because the limit and the signal setting apply to a whole process.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;
namespace AtomicFile = sorvanto::platform::AtomicFile;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string;
        // afterwards pattern holds the real path, which is why folder is set only after the call
        // succeeded.
        std::string pattern = (fs::temp_directory_path() / "atomicfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Binary mode keeps the bytes as they are. A missing file also reads as an empty string here,
    // so the test that writes empty content asks fs::file_size instead, which throws when there is
    // no file.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The order of a directory_iterator is unspecified, so the names are sorted to be compared
    // with a fixed list. Dot files are included, so a hidden temporary file would be seen too.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    // lstat reports on the name itself and does not follow a link. The mask 07777 keeps the set-id
    // and sticky bits beside the usual nine, so a stray special bit fails a comparison with 0644.
    static mode_t permissions(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    fs::path folder;
};

}  // namespace

TEST_F(AtomicFileTest, CreatesAndReplacesContentLeavingNoTemporaryFile) {
    auto target = folder / "state.json";
    AtomicFile::write(target, std::string("first, longer content"));
    EXPECT_EQ(contents(target), "first, longer content");

    // Three bytes replace twenty-one, so a write that reused the old file without cutting it would
    // leave a tail. The zero byte in the middle shows that the length comes from the container and
    // not from a terminator; the expected string needs its explicit length 3 for the same reason.
    AtomicFile::write(target, std::vector<std::uint8_t>{'n', 0, 'w'});
    EXPECT_EQ(contents(target), std::string("n\0w", 3));
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});

    AtomicFile::write(target, std::string());
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

// Without the flushes a write is still whole, renamed into place, and in the mode asked for.
TEST_F(AtomicFileTest, AnUnflushedWriteStillReplacesTheFileWhole) {
    auto target = folder / "entry.blur";
    AtomicFile::write(target, std::string("old"));
    // Opened before the second write and read after it, so "old" can come only from the replaced
    // file, which stays readable while this stream holds it open.
    std::ifstream reader(target);
    AtomicFile::write(target.string(), std::string_view("new content"), 0600, AtomicFile::Flush::no);
    std::string seen;
    reader >> seen;
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(contents(target), "new content");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), std::vector<std::string>{"entry.blur"});
}

// Overwriting in place would keep the inode, and the reader opened before the second write would
// then see "new". Getting "old" from the reader and "new" from the path shows that two separate
// files are involved.
TEST_F(AtomicFileTest, ReplacesTheInodeSoOpenReadersKeepTheOldContent) {
    auto target = folder / "journal";
    AtomicFile::write(target, std::string("old"));
    std::ifstream reader(target);
    AtomicFile::write(target, std::string("new"));
    std::string seen;
    reader >> seen;
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(contents(target), "new");
}

TEST_F(AtomicFileTest, ModeIsExactOrKeptFromTheReplacedFile) {
    auto target = folder / "prefs.plist";
    // With this umask a plain creation with 0644 would end as 0644 & ~0077 = 0600. The umask
    // belongs to the process, so the previous one is put back straight after the write, before the
    // check.
    mode_t previous = ::umask(0077);
    AtomicFile::write(target, std::string("a"), 0644);  // the umask must not narrow an explicit mode
    ::umask(previous);
    EXPECT_EQ(permissions(target), 0644u);

    // The target exists with 0644 at this point, so the result also shows that an explicit mode
    // wins over the bits of the replaced file.
    AtomicFile::write(target, std::string("b"), 0600);
    EXPECT_EQ(permissions(target), 0600u);

    AtomicFile::write(target, std::string("c"));  // no mode: the replaced file's bits stay
    EXPECT_EQ(permissions(target), 0600u);
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    auto elsewhere = folder / "elsewhere";
    AtomicFile::write(elsewhere, std::string("untouched"));
    auto link = folder / "link";
    fs::create_symlink(elsewhere, link);

    AtomicFile::write(link, std::string("replaced"));
    // Both checks are needed: contents() follows links, so reading "replaced" through the name
    // would also succeed if the write had gone through the link.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(contents(link), "replaced");
    EXPECT_EQ(contents(elsewhere), "untouched");
}

TEST_F(AtomicFileTest, MissingFolderFailsWithThePathAndLeavesNothing) {
    auto target = folder / "missing" / "file.json";
    try {
        AtomicFile::write(target, std::string("x"));
        // Reached only if write returned normally; FAIL leaves the test at once. The try block
        // stands in for EXPECT_THROW because the error's code and text are examined as well.
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
    }
    // A missing parent folder is reported and not created on the way.
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    // A non-empty folder at the target name cannot be replaced by a file.
    auto target = folder / "occupied";
    fs::create_directory(target);
    AtomicFile::write(target / "inner", std::string("keep"));

    EXPECT_THROW(AtomicFile::write(target, std::string("x")), std::system_error);
    // names() lists only the top level, where the target itself lies; the file inside the occupied
    // folder is checked separately below.
    EXPECT_EQ(names(), std::vector<std::string>{"occupied"});
    EXPECT_EQ(contents(target / "inner"), "keep");
}

// The first path ends in a slash and so has an empty last component, and the second ends in "..",
// which names a folder. Both must be refused before anything is left in the folder.
TEST_F(AtomicFileTest, RejectsPathsWithoutAFileName) {
    EXPECT_THROW(AtomicFile::write(folder.string() + "/", std::string("x")), std::system_error);
    EXPECT_THROW(AtomicFile::write((folder / "..").string(), std::string("x")), std::system_error);
    EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    // A file-size limit makes write() fail part way, as a full disk would. The limit applies
    // to root as well, and lives only in the child process.
    auto target = folder / "big";
    AtomicFile::write(target, std::string("original"));
    auto writeBeyondTheLimit = [&] {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets
        // write() fail with EFBIG, which compares equal to std::errc::file_too_large.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool threw = false;
        try {
            // 100000 bytes against a limit of 4096: the temporary file can be started but not
            // finished.
            AtomicFile::write(target, std::string(100000, 'x'));
        } catch (const std::system_error& error) {
            threw = error.code() == std::errc::file_too_large;
        }
        bool clean = names() == std::vector<std::string>{"big"} && contents(target) == "original";
        // The parent judges the child by its exit status, so both findings are folded into it: 0
        // only if the right error came and the folder still holds just the original. _Exit skips
        // destructors and exit handlers, which leaves removing the folder to the parent.
        std::_Exit(threw && clean ? 0 : 1);
    };
    EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}
