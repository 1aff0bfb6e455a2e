// The revision of a file or folder tree, measured on real trees in a temporary folder.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/AppActionError.h"
#include "model/FileRevision.h"
#include "model/FolderStack.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

// A namespace of this file's own: nothing here reaches the other test files of a unity build.
namespace file_revision_tests {

using sorvanto::AppActions::ActionError;
using sorvanto::AppLeftovers::measuredRevision;
namespace FolderStack = sorvanto::FolderStack;
using sorvanto::testsupport::FakeMac;

const std::string kLeftoversText =
    "Leftover ownership, application availability or files changed. Scan again before removing them.";

struct stat statusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The revision worked out here from the paths in the order the walk must visit them: each
// entry's line written out field by field, and the SHA-256 of all lines.
std::string revisionOfLines(const std::vector<std::string>& pathsInOrder) {
    std::string lines;
    for (const auto& path : pathsInOrder) {
        const struct stat s = statusOf(path);
        lines += path;
        lines.push_back('\0');
        lines += fmt::format("{}:{}:{}:{}:{}:{}:{}:{}\n", static_cast<std::int32_t>(s.st_dev),
                             static_cast<std::uint64_t>(s.st_ino), static_cast<unsigned>(s.st_mode & 0xffff),
                             static_cast<std::int64_t>(s.st_size), static_cast<std::int64_t>(s.st_mtim.tv_sec),
                             static_cast<std::int64_t>(s.st_mtim.tv_nsec), static_cast<std::int64_t>(s.st_ctim.tv_sec),
                             static_cast<std::int64_t>(s.st_ctim.tv_nsec));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(lines.data(), lines.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::int64_t blockBytes(const std::string& path) { return static_cast<std::int64_t>(statusOf(path).st_blocks) * 512; }

// The error a measurement ends with, for tables of failing cases.
template <typename Fn>
std::optional<ActionError> actionErrorOf(Fn&& measure) {
    try {
        measure();
    } catch (const ActionError& error) {
        return error;
    }
    return std::nullopt;
}

class FileRevision : public ::testing::Test {
protected:
    FakeMac mac;
    const std::string tree = mac.root() + "/tree";

    // tree/{a/{one, deep/two}, b, link -> a}
    void buildTree() {
        mac.fileOfSize(tree + "/a/one", 5000);
        mac.fileOfSize(tree + "/a/deep/two", 100);
        mac.file(tree + "/b", "bee");
        mac.symlink("a", tree + "/link");
    }
    std::string revision(const std::string& root) { return measuredRevision(root, 100000).revision; }
};

TEST_F(FileRevision, AFileAnEmptyFolderAndALinkAreOneLineEach) {
    const std::string file = mac.fileOfSize(mac.root() + "/file", 10000);
    const std::string empty = mac.folder(mac.root() + "/empty");
    mac.fileOfSize(tree + "/inside", 70000);
    const std::string link = mac.symlink(tree, mac.root() + "/to-tree");
    const std::string longLink = mac.symlink(tree + "/" + std::string(200, 'x'), mac.root() + "/long-link");

    struct Case {
        std::string root;
        std::int64_t allocated;
    };
    const Case cases[] = {
        {file, blockBytes(file)},
        {empty, 0},
        {link, blockBytes(link)},          // the link is not followed into the tree
        {longLink, blockBytes(longLink)},  // a link counts its own blocks
    };
    for (const auto& c : cases) {
        const auto measured = measuredRevision(c.root, 1);
        EXPECT_EQ(measured.revision, revisionOfLines({c.root})) << c.root;
        EXPECT_EQ(measured.allocatedSize, c.allocated) << c.root;
    }
    EXPECT_GT(blockBytes(file), 0);
}

// Names that differ in case, in composition (é composed and decomposed), that compose to the
// same text (K and KELVIN SIGN), and that are not UTF-8 at all, visited in code-point order of
// their composed text, then by their bytes; a folder's entries come right after it.
TEST_F(FileRevision, LinesAreVisitedInComposedCodePointOrderThenByBytes) {
    mac.folder(tree);
    const std::vector<std::string> names = {"b",
                                            "a",
                                            "f",
                                            "Z",
                                            "\xc3\xa9" /* é composed */,
                                            "e\xcc\x81" /* é decomposed */,
                                            "\xe2\x84\xaa" /* KELVIN */,
                                            "K",
                                            "\xff",
                                            "\xfe"};
    for (const auto& name : names) mac.file(tree + "/" + name, name);
    mac.file(tree + "/B/inner", "x");
    const std::vector<std::string> order = {
        tree,
        tree + "/B",  // 'B' 0x42
        tree + "/B/inner",
        tree + "/K",             // 'K' 0x4b, and its bytes before KELVIN SIGN's
        tree + "/\xe2\x84\xaa",  // composes to 'K'
        tree + "/Z",
        tree + "/a",
        tree + "/b",
        tree + "/f",
        tree + "/e\xcc\x81",  // composes to U+00E9 like the next; 'e' 0x65 before 0xc3
        tree + "/\xc3\xa9",
        tree + "/\xfe",  // both repair to U+FFFD, after U+00E9; then by their bytes
        tree + "/\xff",
    };
    EXPECT_EQ(revision(tree), revisionOfLines(order));
}

// Deeper than the walk keeps folders open: each folder's last entry, after its subfolder, is
// reached again through the reopened folder.
TEST_F(FileRevision, DeepTreesClimbBackToTheirFolders) {
    std::vector<std::string> folders = {tree};
    for (int level = 0; level < 40; ++level) folders.push_back(mac.folder(folders.back() + "/d"));
    for (const auto& folder : folders) mac.file(folder + "/z", "z");
    std::vector<std::string> order = folders;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) order.push_back(*it + "/z");
    const auto measured = measuredRevision(tree, static_cast<std::int64_t>(order.size()));
    EXPECT_EQ(measured.revision, revisionOfLines(order));
    EXPECT_EQ(measured.allocatedSize, 41 * blockBytes(tree + "/z"));

    // A folder moved away while it is being measured: the climb back from it no longer reaches
    // the folder it was entered from, and the measurement is refused rather than finished
    // elsewhere. The first folder reopened is the parent of the shallowest one kept open.
    const std::size_t shallowestOpen = folders.size() - FolderStack::Stack::kDefaultOpenLimit;
    bool moved = false;
    FolderStack::Stack::setBeforeReopenForTesting([&] {
        if (moved) return;
        moved = true;
        ASSERT_EQ(::rename(folders[shallowestOpen].c_str(), (mac.root() + "/moved").c_str()), 0);
    });
    const auto error = actionErrorOf([&] { measuredRevision(tree, 100000); });
    FolderStack::Stack::setBeforeReopenForTesting({});
    EXPECT_TRUE(moved);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kLeftoversText);
}

TEST_F(FileRevision, WhatChangesTheRevisionAndWhatDoesNot) {
    struct Case {
        const char* name;
        std::function<void(const std::string& tree)> change;
        bool changes;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, false},
        {"reading files and listing folders",
         [](const std::string& t) {
             char buffer[64];
             const int fd = ::open((t + "/a/one").c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_GT(::read(fd, buffer, sizeof buffer), 0);
             ::close(fd);
             sorvanto::testsupport::runTool({"ls", "-laR", t});
         },
         false},
        {"touching a file",
         [](const std::string& t) {
             const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (t + "/a/deep/two").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         },
         true},
        {"changing a file's permissions", [](const std::string& t) { ::chmod((t + "/b").c_str(), 0600); }, true},
        {"changing a folder's permissions", [](const std::string& t) { ::chmod((t + "/a/deep").c_str(), 0700); }, true},
        {"renaming a child",
         [](const std::string& t) { ASSERT_EQ(::rename((t + "/b").c_str(), (t + "/c").c_str()), 0); }, true},
        {"adding a child", [](const std::string& t) { ::close(::creat((t + "/a/deep/new").c_str(), 0644)); }, true},
        {"removing a child", [](const std::string& t) { ASSERT_EQ(::unlink((t + "/a/one").c_str()), 0); }, true},
        {"rewriting a file to another length, its times put back",
         [](const std::string& t) {
             const std::string path = t + "/b";
             const struct stat before = statusOf(path);
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_EQ(::write(fd, "!", 1), 1);
             ::close(fd);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         },
         true},
        // The replaced entries stay alive elsewhere, so their inode numbers cannot be reused.
        {"replacing a file with an identical one",
         [](const std::string& t) {
             ASSERT_EQ(::link((t + "/b").c_str(), (t + "/../kept-b").c_str()), 0);
             const int fd = ::open((t + "/../new-b").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             ASSERT_EQ(::write(fd, "bee", 3), 3);
             ::close(fd);
             ASSERT_EQ(::rename((t + "/../new-b").c_str(), (t + "/b").c_str()), 0);
         },
         true},
        {"retargeting a link",
         [](const std::string& t) {
             ASSERT_EQ(::rename((t + "/link").c_str(), (t + "/../kept-link").c_str()), 0);
             ASSERT_EQ(::symlink("b", (t + "/link").c_str()), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        for (const auto& path : {tree, mac.root() + "/kept-b", mac.root() + "/kept-link"}) {
            sorvanto::testsupport::removeTree(path);
        }
        buildTree();
        const auto before = measuredRevision(tree, 100000);
        c.change(tree);
        const auto after = measuredRevision(tree, 100000);
        EXPECT_EQ(after.revision != before.revision, c.changes) << c.name;
    }
}

TEST_F(FileRevision, AnotherSpellingOfTheRootIsAnotherRevision) {
    buildTree();
    const std::string viaLink = mac.symlink(mac.root(), mac.root() + "/alias") + "/tree";
    const auto plain = measuredRevision(tree, 100000);
    for (const std::string& spelling : {tree + "/", tree + "//", viaLink, mac.root() + "/./tree"}) {
        const auto other = measuredRevision(spelling, 100000);
        EXPECT_NE(other.revision, plain.revision) << spelling;
        EXPECT_EQ(other.allocatedSize, plain.allocatedSize) << spelling;
    }
    // Below the root, paths are joined with one "/": a trailing "/" changes the root's line only.
    EXPECT_EQ(measuredRevision(tree + "/a/deep/", 10).revision,
              revisionOfLines({tree + "/a/deep/", tree + "/a/deep/two"}));
    // A link to a folder spelt with a trailing "/" is the folder it points to, as its status says.
    EXPECT_EQ(measuredRevision(tree + "/link/", 10).revision,
              revisionOfLines({tree + "/link/", tree + "/link/deep", tree + "/link/deep/two", tree + "/link/one"}));
}

// Entries are counted with the root; the refusal carries the caller's own sentence, or the
// leftovers' one when the caller gives none.
TEST_F(FileRevision, LimitsAndRefusalsWithTheCallersText) {
    buildTree();  // seven entries: tree, a, a/deep, a/deep/two, a/one, b, link
    const std::string custom = "The threat evidence changed. Scan again before taking action.";
    struct Case {
        const char* name;
        std::string root;
        std::int64_t limit;
        std::optional<std::string> message;  // nothing: the default
        std::optional<std::string> refusal;  // nothing: measured
    };
    const Case cases[] = {
        {"exactly the limit", tree, 7, std::nullopt, std::nullopt},
        {"one entry more than the limit", tree, 6, std::nullopt, kLeftoversText},
        {"over the limit, the caller's text", tree, 6, custom, custom},
        {"a limit of nothing", tree + "/b", 0, std::nullopt, kLeftoversText},
        {"a missing root", tree + "/missing", 10, custom, custom},
        {"an empty root", "", 10, std::nullopt, kLeftoversText},
        {"a root with a NUL", tree + std::string(1, '\0') + "/b", 10, std::nullopt, kLeftoversText},
        {"a file spelt as a folder", tree + "/b/", 10, std::nullopt, kLeftoversText},
    };
    for (const auto& c : cases) {
        const auto error = actionErrorOf([&] {
            if (c.message) {
                measuredRevision(c.root, c.limit, *c.message);
            } else {
                measuredRevision(c.root, c.limit);
            }
        });
        ASSERT_EQ(error.has_value(), c.refusal.has_value()) << c.name;
        if (!error) continue;
        EXPECT_EQ(error->kind(), ActionError::Kind::installFailed) << c.name;
        EXPECT_EQ(error->message(), c.refusal) << c.name;
        EXPECT_EQ(std::string(error->what()), *c.refusal) << c.name;
    }
    mac.file(tree + "/a/deep/eighth");
    EXPECT_TRUE(actionErrorOf([&] { measuredRevision(tree, 7); })) << "one more entry fails";
}

TEST_F(FileRevision, AVolumeMountedInsideTheTreeFailsTheMeasurement) {
    buildTree();
    const std::string point = mac.folder(tree + "/a/volume");
    if (::mount("sorvanto-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        if (::geteuid() == 0) FAIL() << "cannot mount a file system as root: " << std::strerror(errno);
        GTEST_SKIP() << "mounting needs root (CAP_SYS_ADMIN)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{point};
    mac.file(point + "/inside");

    const auto error = actionErrorOf([&] { measuredRevision(tree, 100000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kLeftoversText);
    // The volume by itself is one tree, and a tree beside it is unaffected.
    EXPECT_NO_THROW(measuredRevision(point, 100000));
    EXPECT_NO_THROW(measuredRevision(tree + "/a/deep", 100000));
}

// A folder that cannot be listed throws the listing's own error; an entry that can be listed but
// not examined is a refusal. Run as an unprivileged user, so it holds as root too.
TEST_F(FileRevision, UnreadableFoldersAndEntries) {
    ::chmod(mac.root().c_str(), 0755);
    mac.folder(tree, 0755);
    mac.folder(tree + "/a-locked", 0700);
    mac.file(tree + "/a-locked/secret");
    const std::string listOnly = mac.folder(mac.root() + "/list-only", 0755);
    mac.file(listOnly + "/unseen");
    ::chmod(listOnly.c_str(), 0644);  // names readable, entries not reachable

    const int status = sorvanto::testsupport::runUnprivileged([&]() -> int {
        try {
            measuredRevision(tree, 100000);
            return 10;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::permission_denied) return 11;
        } catch (...) {
            return 12;
        }
        try {
            measuredRevision(listOnly, 100000);
            return 13;
        } catch (const ActionError& error) {
            if (error.message() != kLeftoversText) return 14;
        } catch (...) {
            return 15;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    ::chmod(listOnly.c_str(), 0755);
}

TEST_F(FileRevision, ACancelledTaskStopsBeforeTheNextEntry) {
    buildTree();
    std::stop_source stop;
    stop.request_stop();
    sorvanto::concurrency::TaskScope scope(sorvanto::concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(measuredRevision(tree, 100000), sorvanto::concurrency::CancellationError);
    EXPECT_THROW(measuredRevision(tree + "/b", 100000), sorvanto::concurrency::CancellationError);
}

}  // namespace file_revision_tests
