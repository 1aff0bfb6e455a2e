// The dpkg database: which package installed a file, whether the file is still the one it
// recorded, and the installed packages; on a test tree and once on this system's own database.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PackageDatabase.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace package_database_tests {

using platform::PackageDatabase;
using testsupport::DebPackageSpec;
namespace fs = std::filesystem;

// Checks the lookups of PackageDatabase on a small tree that FakeLinux fills, and once on the root
// of the running system. The fixture tests shape the tree first, with debPackage, mergeUsr or the
// removal of the records, then open a database on root and compare its answers. Later steps change
// the tree under the same open database, so the answers have to follow the disk. The owner of a
// path comes from the package's file list alone, while verifiedOwner also needs the content to
// match the recorded digest.
class PackageDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { root = tree.root(); }
    // A merged /usr, as this system has it: /bin becomes a link to usr/bin, its files moved there
    // (the tree's builders write into real folders only).
    void mergeUsr() const {
        for (const auto& entry : fs::directory_iterator(root + "/bin")) {
            fs::rename(entry.path(), root + "/usr/bin/" + entry.path().filename().string());
        }
        // This overload removes only an empty folder and throws otherwise, so every entry must
        // have been moved out before; the link then takes over the free name.
        fs::remove(root + "/bin");
        // The target is relative, so it resolves inside the tree; an absolute /usr/bin would lead
        // to the host's own programs.
        fs::create_symlink("usr/bin", root + "/bin");
    }
    testsupport::FakeLinux tree;
    std::string root;
};

// Threads that look up owners at once share one index, built once per change of the database.
TEST_F(PackageDatabaseTest, ConcurrentLookupsBuildTheIndexOnce) {
    tree.debPackage(
        DebPackageSpec{.name = "hello", .version = "2.10-3", .files = {{"/usr/bin/hello", "ELF hello", 0755}}});
    const PackageDatabase database(root);
    // The counter belongs to the class, not to this object, so other tests may have raised it
    // already. Only the difference counts. It is read after construction, so the one build
    // expected below has to come from the lookups.
    const std::size_t before = PackageDatabase::indexesBuilt();
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (database.owner("/usr/bin/hello") == std::optional<std::string>("hello")) ++found;
        });
    }
    // All threads must be done before the counts are read, and before database and found, which
    // they hold by reference, go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 8);
    EXPECT_EQ(PackageDatabase::indexesBuilt() - before, 1u);
    EXPECT_EQ(database.owner("/usr/bin/hello"), std::optional<std::string>("hello"));
    EXPECT_EQ(PackageDatabase::indexesBuilt() - before, 1u) << "an unchanged database is not read again";
    // The records change while the same database object stays open. It has to notice that by
    // itself, with one more build: 1 before, 2 after.
    tree.debPackage(
        DebPackageSpec{.name = "other", .version = "1.0", .files = {{"/usr/bin/other", "ELF other", 0755}}});
    EXPECT_EQ(database.owner("/usr/bin/other"), std::optional<std::string>("other"));
    EXPECT_EQ(PackageDatabase::indexesBuilt() - before, 2u) << "a changed one is";
}

TEST_F(PackageDatabaseTest, OwnersAndRecordedDigests) {
    tree.debPackage(DebPackageSpec{.name = "hello",
                                   .version = "2.10-3",
                                   .files = {{"/usr/bin/hello",
                                              "\x7f"
                                              "ELF hello",
                                              0755},
                                             {"/usr/share/doc/hello/README", "doc", 0644}},
                                   .installedKiB = 280});
    tree.debPackage(DebPackageSpec{.name = "coreutils",
                                   .version = "9.1-1",
                                   .files = {{"/bin/true",
                                              "\x7f"
                                              "ELF true",
                                              0755}},
                                   .installedKiB = 1});
    // The info files carry the architecture in their name here. Owners are reported in that form,
    // libthing1:amd64, while the package's own name stays libthing1.
    tree.debPackage(DebPackageSpec{.name = "libthing1",
                                   .version = "1.0-1",
                                   .files = {{"/usr/lib/x86_64-linux-gnu/libthing.so.1",
                                              "\x7f"
                                              "ELF lib",
                                              0644}},
                                   .installedKiB = 12,
                                   .infoName = "libthing1:amd64"});
    // Runs after the packages are written: the list of coreutils still says /bin/true, but the
    // file now lies in /usr/bin. Both spellings must lead to the same owner.
    mergeUsr();
    const PackageDatabase database(root);
    ASSERT_TRUE(database.exists());

    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> owner;
        std::optional<std::string> verified;
    };
    const std::vector<Case> cases{
        {"a listed program", "/usr/bin/hello", "hello", "hello"},
        {"a listed document", "/usr/share/doc/hello/README", "hello", "hello"},
        {"listed under the old place of a merged folder", "/usr/bin/true", "coreutils", "coreutils"},
        {"the old place itself", "/bin/true", "coreutils", "coreutils"},
        {"a multi-arch package", "/usr/lib/x86_64-linux-gnu/libthing.so.1", "libthing1:amd64", "libthing1:amd64"},
        {"a folder is listed but has no digest", "/usr/share/doc/hello", "hello", std::nullopt},
        {"nobody's file", "/usr/bin/stray", std::nullopt, std::nullopt},
        {"a relative path", "usr/bin/hello", std::nullopt, std::nullopt},
    };
    // The file has to exist, so that the missing owner comes from the lists and not from a missing
    // file.
    std::ofstream(root + "/usr/bin/stray") << "stray";
    for (const auto& c : cases) {
        EXPECT_EQ(database.owner(c.path), c.owner) << c.name;
        EXPECT_EQ(database.verifiedOwner(c.path), c.verified) << c.name;
    }

    // A changed file is no longer the package's; a link put in its place is not followed.
    std::ofstream(root + "/usr/bin/hello", std::ios::app) << "patched";
    // The list still names the path, so the owner stays; only the check of the content fails.
    EXPECT_EQ(database.owner("/usr/bin/hello"), "hello");
    EXPECT_EQ(database.verifiedOwner("/usr/bin/hello"), std::nullopt);
    fs::remove(root + "/usr/bin/hello");
    // The link points to an intact file of coreutils, and still neither package may be reported
    // for this path.
    fs::create_symlink(root + "/usr/bin/true", root + "/usr/bin/hello");
    EXPECT_EQ(database.verifiedOwner("/usr/bin/hello"), std::nullopt);

    // The packages, their versions and sizes; their files.
    const auto installed = database.installed();
    ASSERT_EQ(installed.size(), 3u);
    // hello is expected first, as it was added first; by name coreutils would lead. Sizes are
    // recorded in KiB and reported in bytes: 280 * 1024 = 286720.
    EXPECT_EQ(installed[0], (PackageDatabase::Package{"hello", "amd64", "2.10-3", 280 * 1024}));
    EXPECT_EQ(database.package("libthing1:amd64")->version, "1.0-1");
    // The bare name finds the package too, although its info files are named with the
    // architecture.
    EXPECT_EQ(database.package("libthing1")->name, "libthing1");
    EXPECT_FALSE(database.package("absent"));
    EXPECT_EQ(database.files("libthing1").back(), "/usr/lib/x86_64-linux-gnu/libthing.so.1");
    // Joined to the info folder, this name would reach the status file one level up; it has to
    // give no files instead.
    EXPECT_TRUE(database.files("../status").empty());
}

TEST_F(PackageDatabaseTest, ASystemWithoutTheDatabaseAnswersNothing) {
    // Only the records are removed. Each question must then get an empty answer, not an exception.
    fs::remove_all(tree.dpkgDatabase());
    const PackageDatabase database(root);
    EXPECT_FALSE(database.exists());
    EXPECT_TRUE(database.installed().empty());
    EXPECT_EQ(database.owner("/usr/bin/hello"), std::nullopt);
    EXPECT_EQ(database.verifiedOwner("/usr/bin/hello"), std::nullopt);
}

// The real database of this system: the package manager's own program is its package's, and
// its MD5 is the one recorded.
TEST(PackageDatabaseLive, ThePackageManagerIsItsOwnPackagesFile) {
    const PackageDatabase database("/");
    ASSERT_TRUE(database.exists()) << "this system is built on dpkg";
    EXPECT_EQ(database.verifiedOwner("/usr/bin/dpkg"), "dpkg");
    const auto dpkg = database.package("dpkg");
    // Stops the test here if the package is absent, as the lines below dereference the optional.
    ASSERT_TRUE(dpkg);
    EXPECT_FALSE(dpkg->version.empty());
    EXPECT_GT(dpkg->installedBytes, 0);
}

}  // namespace package_database_tests
}  // namespace sorvanto
