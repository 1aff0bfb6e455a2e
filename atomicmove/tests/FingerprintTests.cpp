#include "atomicmove/Failure.h"
#include "atomicmove/Fingerprint.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/tests/AtomicMoveFixture.h"
#include "platform/FileFlags.h"
#include "platform/codesign/Digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;

struct Result {
    std::optional<std::string> fingerprint;
    std::string code;
    std::string message;
};

// The fingerprint of the object at `path`, pinned as the tool pins a payload.
Result fingerprintOf(const std::string& path, bool strict = false,
                     const std::optional<Attributes>& expected = std::nullopt,
                     const std::optional<Attributes>& rootOverride = std::nullopt) {
    ResetFailure();
    Descriptor parent = OpenDirectory(ParentPath(path));
    Attributes root;
    EXPECT_TRUE(parent.valid()) << FailureMessage();
    EXPECT_TRUE(StatAt(parent.get(), LeafName(path).c_str(), root)) << path;
    int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (root.isDirectory() ? O_DIRECTORY : 0);
    Descriptor pinned(::openat(parent.get(), LeafName(path).c_str(), flags));
    EXPECT_TRUE(pinned.valid()) << path;
    Result result;
    result.fingerprint =
        Fingerprint(parent.get(), LeafName(path), pinned.get(), expected, strict, rootOverride.value_or(root));
    if (!result.fingerprint) {
        result.code = FailureCode();
        result.message = FailureMessage();
    }
    return result;
}

Attributes attributesOf(const std::string& path) {
    Descriptor parent = OpenDirectory(ParentPath(path));
    Attributes attributes;
    EXPECT_TRUE(StatAt(parent.get(), LeafName(path).c_str(), attributes)) << path;
    return attributes;
}

class FingerprintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for owners, flags, nodes and mounts";
        home = MakeHome();
        static int counter = 0;
        dir = home.path + "/Documents/fp" + std::to_string(++counter);
        MakeDirectory(dir, 0755, 0);
    }
    std::string p(const std::string& relative) const { return dir + "/" + relative; }

    Home home;
    std::string dir;
};

// Hash input builders, written out independently of the code under test.
struct Stream {
    platform::codesign::Digester digest{platform::codesign::HashType::sha256};
    void field(std::string_view bytes) {
        length(bytes.size());
        digest.update(bytes.data(), bytes.size());
    }
    void length(std::uint64_t n) {
        unsigned char b[8];
        for (int i = 7; i >= 0; --i, n >>= 8) b[i] = static_cast<unsigned char>(n & 0xFF);
        digest.update(b, 8);
    }
    std::string hex() { return platform::codesign::toHex(digest.finish()); }
};

TEST(NodeRecord, PrintsTwelveFieldsWithTheDeviceAsASigned32BitValue) {
    Attributes a;
    a.device = 0x80000001u;
    a.inode = 77;
    a.mode = 0100644;
    a.owner = 501;
    a.group = 20;
    a.linkCount = 1;
    a.flags = 0x2;
    a.size = 12;
    a.modificationSeconds = 1700000000;
    a.modificationNanoseconds = 5;
    a.changeSeconds = 1700000001;
    a.changeNanoseconds = 999999999;
    EXPECT_EQ(NodeRecord(a), "18446744071562067969:77:100644:501:20:1:2:12:1700000000:5:1700000001:999999999");
    EXPECT_EQ(Identity(a), "18446744071562067969:77:100644:501:20");
    a.device = 0xFE00;
    EXPECT_EQ(Identity(a), "65024:77:100644:501:20");
}

TEST_F(FingerprintTest, HashesTheTreeInItsFixedOrder) {
    const std::string root = p("tree");
    MakeDirectory(root, 0755, 0);
    WriteFile(root + "/ab", "");
    WriteFile(root + "/a", "x");
    MakeDirectory(root + "/a.b", 0755, 0);
    ASSERT_EQ(::symlink("a", (root + "/l").c_str()), 0);

    Stream s;
    s.field(FingerprintDomain);
    s.field("");
    s.field(NodeRecord(attributesOf(root)));
    s.field("4");
    s.field("a");
    s.field(NodeRecord(attributesOf(root + "/a")));
    s.length(1);
    s.digest.update("x", 1);
    s.field("a.b");
    s.field(NodeRecord(attributesOf(root + "/a.b")));
    s.field("0");
    s.field("ab");
    s.field(NodeRecord(attributesOf(root + "/ab")));
    s.length(0);
    s.field("l");
    s.field(NodeRecord(attributesOf(root + "/l")));
    s.field("a");

    Result result = fingerprintOf(root);
    ASSERT_TRUE(result.fingerprint) << result.message;
    EXPECT_EQ(*result.fingerprint, s.hex());
    EXPECT_EQ(fingerprintOf(root).fingerprint, result.fingerprint) << "a second read gives the same value";
}

TEST_F(FingerprintTest, AnyChangeToTheTreeChangesTheValue) {
    struct Mutation {
        const char* name;
        std::function<void(const std::string& root)> apply;
    };
    const Mutation mutations[] = {
        {"one byte", [](const std::string& r) { WriteFile(r + "/sub/file", "hellO"); }},
        {"one name",
         [](const std::string& r) { ASSERT_EQ(::rename((r + "/sub/file").c_str(), (r + "/sub/filf").c_str()), 0); }},
        {"one mode bit", [](const std::string& r) { Chmod(r + "/sub/file", 0640); }},
        {"one owner", [](const std::string& r) { Chown(r + "/sub/file", 65534); }},
        {"one modification time",
         [](const std::string& r) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (r + "/sub/file").c_str(), times, 0), 0);
         }},
        {"a link target",
         [](const std::string& r) {
             ASSERT_EQ(::unlink((r + "/link").c_str()), 0);
             ASSERT_EQ(::symlink("sub/filf", (r + "/link").c_str()), 0);
         }},
    };
    for (const Mutation& m : mutations) {
        const std::string root = p(std::string("m-") + m.name);
        MakeDirectory(root, 0755, 0);
        MakeDirectory(root + "/sub", 0755, 0);
        WriteFile(root + "/sub/file", "hello");
        ASSERT_EQ(::symlink("sub/file", (root + "/link").c_str()), 0);
        Result before = fingerprintOf(root);
        ASSERT_TRUE(before.fingerprint) << before.message;
        m.apply(root);
        Result after = fingerprintOf(root);
        ASSERT_TRUE(after.fingerprint) << m.name << ": " << after.message;
        EXPECT_NE(*after.fingerprint, *before.fingerprint) << m.name;
    }
}

TEST_F(FingerprintTest, RenamingTheRootKeepsTheValueGivenThePinnedAttributes) {
    for (bool folder : {false, true}) {
        const std::string root = p(folder ? "folder" : "file");
        if (folder) {
            MakeDirectory(root, 0755, 0);
            WriteFile(root + "/inner", "content");
        } else {
            WriteFile(root, "content");
        }
        Attributes pinned = attributesOf(root);
        Result before = fingerprintOf(root);
        ASSERT_TRUE(before.fingerprint);
        MakeDirectory(p("elsewhere"), 0755, 0);
        const std::string moved = p("elsewhere/") + (folder ? "renamed-folder" : "renamed-file");
        ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0);
        Attributes now = attributesOf(moved);
        // The rename gave the root a new status-change time, which alone would change the value.
        Result plain = fingerprintOf(moved);
        Result proved = fingerprintOf(moved, false, pinned);
        ASSERT_TRUE(proved.fingerprint) << proved.message;
        EXPECT_EQ(*proved.fingerprint, *before.fingerprint) << (folder ? "folder" : "file");
        if (now.changeSeconds != pinned.changeSeconds || now.changeNanoseconds != pinned.changeNanoseconds) {
            EXPECT_NE(plain.fingerprint, before.fingerprint);
        }
    }
}

TEST_F(FingerprintTest, EmptyFolderAndEmptyFile) {
    MakeDirectory(p("empty"), 0755, 0);
    Stream folder;
    folder.field(FingerprintDomain);
    folder.field("");
    folder.field(NodeRecord(attributesOf(p("empty"))));
    folder.field("0");
    EXPECT_EQ(fingerprintOf(p("empty")).fingerprint, folder.hex());

    WriteFile(p("nothing"), "");
    Stream file;
    file.field(FingerprintDomain);
    file.field("");
    file.field(NodeRecord(attributesOf(p("nothing"))));
    file.length(0);
    EXPECT_EQ(fingerprintOf(p("nothing")).fingerprint, file.hex());
}

TEST_F(FingerprintTest, LinkTargetsMustBeShorterThan1024Bytes) {
    MakeDirectory(p("links"), 0755, 0);
    ASSERT_EQ(::symlink(std::string(1023, 't').c_str(), p("links/long").c_str()), 0);
    EXPECT_TRUE(fingerprintOf(p("links")).fingerprint);
    ASSERT_EQ(::symlink(std::string(1024, 't').c_str(), p("links/longer").c_str()), 0);
    Result refused = fingerprintOf(p("links"));
    EXPECT_FALSE(refused.fingerprint);
    EXPECT_EQ(refused.code, "linkLimit");
    EXPECT_EQ(refused.message, "A symbolic link target is too long.");
}

TEST_F(FingerprintTest, DepthIsBoundedAt128) {
    std::string path = p("deep");
    MakeDirectory(path, 0755, 0);
    for (int depth = 1; depth <= 128; ++depth) {
        path += "/d";
        MakeDirectory(path, 0755, 0);
    }
    EXPECT_TRUE(fingerprintOf(p("deep")).fingerprint) << "a node at depth 128 passes";
    MakeDirectory(path + "/d", 0755, 0);
    Result refused = fingerprintOf(p("deep"));
    EXPECT_EQ(refused.code, "treeLimit");
    EXPECT_EQ(refused.message, "The payload exceeds the bounded tree limits.");
}

TEST_F(FingerprintTest, NodeCountIsBoundedAt100000) {
    const std::string root = p("many");
    MakeDirectory(root, 0755, 0);
    Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    for (int i = 1; i < 100000; ++i) {  // the root and 99,999 files
        int fd = ::openat(folder.get(), std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
    }
    EXPECT_TRUE(fingerprintOf(root).fingerprint) << "100,000 nodes pass";
    WriteFile(root + "/one-more", "");
    Result refused = fingerprintOf(root);
    EXPECT_EQ(refused.code, "treeLimit");
    EXPECT_EQ(refused.message, "The payload exceeds the bounded tree limits.");
}

TEST_F(FingerprintTest, RefusesNodesTheToolWillNotMove) {
    const char* kUnsafe =
        "Payloads cannot contain mount crossings, hard-linked files, special nodes or locked/restricted objects.";
    struct Case {
        const char* name;
        std::function<bool(const std::string& root)> make;  // false: cannot be made here
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"a second hard link",
         [](const std::string& r) {
             WriteFile(r + "/file", "x");
             return ::link((r + "/file").c_str(), (r + "/again").c_str()) == 0;
         },
         "unsafeNode", kUnsafe},
        {"a FIFO", [](const std::string& r) { return ::mkfifo((r + "/fifo").c_str(), 0644) == 0; }, "unsafeNode",
         kUnsafe},
        {"a device node",
         [](const std::string& r) { return ::mknod((r + "/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         "unsafeNode", kUnsafe},
        {"an immutable file",
         [](const std::string& r) {
             WriteFile(r + "/locked", "x");
             int fd = ::open((r + "/locked").c_str(), O_RDONLY | O_CLOEXEC);
             bool ok = FileFlags::write(fd, FileFlags::kUserImmutable);
             ::close(fd);
             return ok;
         },
         "unsafeNode", kUnsafe},
        {"an append-only file",
         [](const std::string& r) {
             WriteFile(r + "/log", "x");
             int fd = ::open((r + "/log").c_str(), O_RDONLY | O_CLOEXEC);
             bool ok = FileFlags::write(fd, FileFlags::kUserAppend);
             ::close(fd);
             return ok;
         },
         "unsafeNode", kUnsafe},
        {"a name that is not UTF-8",
         [](const std::string& r) {
             WriteFile(r + "/bad\xff", "x");
             return true;
         },
         "encoding", "Payload names must use UTF-8."},
        {"over eight GiB",
         [](const std::string& r) {
             WriteFile(r + "/sparse", "");
             return ::truncate((r + "/sparse").c_str(), 8589934592ll + 1) == 0;
         },
         "byteLimit", "The payload exceeds the eight GiB fingerprint limit."},
        // The budget is for the whole payload: one byte read first leaves too little for an
        // exactly eight GiB file, which alone would pass.
        {"eight GiB and one byte in two files",
         [](const std::string& r) {
             WriteFile(r + "/a-first", "1");
             WriteFile(r + "/b-second", "");
             return ::truncate((r + "/b-second").c_str(), 8589934592ll) == 0;
         },
         "byteLimit", "The payload exceeds the eight GiB fingerprint limit."},
    };
    for (const Case& c : cases) {
        const std::string root = p(std::string("unsafe-") + std::to_string(&c - cases));
        MakeDirectory(root, 0755, 0);
        if (!c.make(root)) {
            ADD_FAILURE() << c.name << " could not be made: " << std::strerror(errno);
            continue;
        }
        Result refused = fingerprintOf(root);
        EXPECT_FALSE(refused.fingerprint) << c.name;
        EXPECT_EQ(refused.code, c.code) << c.name;
        EXPECT_EQ(refused.message, c.message) << c.name;
        RemoveTree(root);
    }
}

TEST_F(FingerprintTest, RefusesAMountInsideThePayload) {
    MakeDirectory(p("mounted"), 0755, 0);
    MakeDirectory(p("mounted/volume"), 0755, 0);
    ScopedTmpfs volume(p("mounted/volume"));
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    Result refused = fingerprintOf(p("mounted"));
    EXPECT_EQ(refused.code, "unsafeNode");
}

TEST_F(FingerprintTest, StrictModeAcceptsOnlyARootOwnedUnsharedTree) {
    const char* kUntrusted =
        "Administrator restore requires a root-owned tree without group/other write or set-ID permissions.";
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> make;
        bool accepted;
    };
    const Case cases[] = {
        {"root-owned 0644 and a link",
         [](const std::string& r) {
             WriteFile(r + "/file", "x", 0644, 0);
             ASSERT_EQ(::symlink("file", (r + "/link").c_str()), 0);
         },
         true},
        {"group-writable 0664", [](const std::string& r) { WriteFile(r + "/file", "x", 0664, 0); }, false},
        {"set-user-ID 04755", [](const std::string& r) { WriteFile(r + "/tool", "x", 04755, 0); }, false},
        {"set-group-ID folder", [](const std::string& r) { MakeDirectory(r + "/d", 02755, 0); }, false},
        {"other-writable folder", [](const std::string& r) { MakeDirectory(r + "/d", 0757, 0); }, false},
        {"owned by a user", [](const std::string& r) { WriteFile(r + "/file", "x", 0644, 65534); }, false},
        {"a link owned by a user",
         [](const std::string& r) {
             ASSERT_EQ(::symlink("x", (r + "/link").c_str()), 0);
             Chown(r + "/link", 65534);
         },
         false},
    };
    for (const Case& c : cases) {
        const std::string root = p(std::string("strict-") + std::to_string(&c - cases));
        MakeDirectory(root, 0755, 0);
        c.make(root);
        EXPECT_TRUE(fingerprintOf(root, false).fingerprint) << c.name << " passes without strict mode";
        Result strict = fingerprintOf(root, true);
        EXPECT_EQ(strict.fingerprint.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(strict.code, "untrustedRestoreTree") << c.name;
            EXPECT_EQ(strict.message, kUntrusted) << c.name;
        }
    }
}

// Changes made by a test point while the walk is under way.
TEST_F(FingerprintTest, NoticesChangesWhileReading) {
    struct Case {
        const char* name;
        const char* point;
        std::function<void(const std::string& root, int fd)> act;
        const char* code;
        std::string message;
        bool strict = false;
    };
    const Case cases[] = {
        {"grew", "beforeContent", [](const std::string& r, int) { WriteFile(r + "/file", "hello, world"); },
         "sourceChanged", "The payload grew while being read."},
        {"shrank", "beforeContent",
         [](const std::string& r, int) { ASSERT_EQ(::truncate((r + "/file").c_str(), 2), 0); }, "sourceChanged",
         "The payload size changed while being read."},
        {"metadata", "beforeContent", [](const std::string& r, int) { Chmod(r + "/file", 0600); }, "sourceChanged",
         "The payload metadata changed while being read."},
        {"path", "beforeFinalStat",
         [](const std::string& r, int) {
             ASSERT_EQ(::rename((r + "/file").c_str(), (r + "/../aside").c_str()), 0);
             WriteFile(r + "/file", "hello");
         },
         "sourceChanged", "The payload path changed while its fingerprint was computed."},
        {"object", "beforeOpenNode",
         [](const std::string& r, int) {
             ASSERT_EQ(::unlink((r + "/file").c_str()), 0);
             WriteFile(r + "/file", "hello");
         },
         "sourceChanged", "A payload object changed before it could be read."},
        {"vanished", "beforeOpenNode", [](const std::string& r, int) { ASSERT_EQ(::unlink((r + "/file").c_str()), 0); },
         "openNode", std::strerror(ENOENT)},
        {"seek", "beforeContent",
         [](const std::string&, int fd) {
             int pipeFds[2];
             ASSERT_EQ(::pipe(pipeFds), 0);
             ReplaceDescriptor(fd, pipeFds[0]);
             ::close(pipeFds[0]);
             ::close(pipeFds[1]);
         },
         "seek", std::strerror(ESPIPE)},
        {"read", "beforeContent",
         [](const std::string& r, int fd) {
             int folder = ::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ReplaceDescriptor(fd, folder);
             ::close(folder);
         },
         "readFile", std::strerror(EISDIR)},
        {"listing", "beforeListing",
         [](const std::string& r, int fd) {
             int file = ::open((r + "/file").c_str(), O_RDONLY | O_CLOEXEC);
             ReplaceDescriptor(fd, file);
             ::close(file);
         },
         "readDirectory", std::strerror(ENOTDIR)},
        {"readlink", "beforeReadlink",
         [](const std::string& r, int) {
             ASSERT_EQ(::unlink((r + "/link").c_str()), 0);
             WriteFile(r + "/link", "");
         },
         "readlink", std::strerror(EINVAL)},
        {"protected link", "beforeLinkCheck",
         [](const std::string& r, int) {
             ASSERT_EQ(::unlink((r + "/link").c_str()), 0);
             ASSERT_EQ(::symlink("file", (r + "/link").c_str()), 0);
         },
         "untrustedRestoreTree", "A protected symbolic link has changed or grants unexpected ACL access.", true},
    };
    for (const Case& c : cases) {
        const std::string root = p(std::string("race-") + c.name);
        MakeDirectory(root, 0755, 0);
        WriteFile(root + "/file", "hello");
        ASSERT_EQ(::symlink("file", (root + "/link").c_str()), 0);
        Result result;
        {
            std::string target = root;
            TestPoints points(TestPoints::once(c.point, [&](int fd) { c.act(target, fd); }));
            result = fingerprintOf(root, c.strict);
        }
        EXPECT_FALSE(result.fingerprint) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

TEST_F(FingerprintTest, TheRootMustStillBeWhatWasPinned) {
    WriteFile(p("pinned"), "x");
    Attributes stale = attributesOf(p("pinned"));
    stale.modificationSeconds -= 10;
    Result result = fingerprintOf(p("pinned"), false, std::nullopt, stale);
    EXPECT_EQ(result.code, "sourceChanged");
    EXPECT_EQ(result.message, "The root changed before its fingerprint was read.");
}

}  // namespace
}  // namespace sorvanto::AtomicMove
