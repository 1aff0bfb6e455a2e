/*
 * Checks folder walks and size measurements on real trees against independent references: du for
 * bytes, the system's fts walk for visits and their order, and lstat for single entries. Fixtures
 * build the trees, visitors record what a walk reports, and the tests compare the recordings or
 * the totals. Some tests also change state that reaches beyond their own objects: the installed
 * access policy, the soft limit on open descriptors, the current task and the hook called before a
 * folder is reopened. Such a change has to be in place before the walk starts and be taken back
 * after it.
 */
#include <fcntl.h>
#include <fts.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "model/FolderStack.h"
#include "model/ScanAccessError.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using FileWalker::Decision;
using FileWalker::Entry;
using sorvanto::testsupport::FakeMac;

namespace {

// Installs a policy that blocks the given folders (listing, and access to what is inside them)
// for the lifetime of the scope.
class BlockedFolders {
public:
    // Both callbacks outlive this constructor inside the installed policy, so they share ownership
    // of the set instead of referring to the parameter.
    explicit BlockedFolders(std::set<std::string> folders) {
        auto shared = std::make_shared<std::set<std::string>>(std::move(folders));
        AccessPolicy policy;
        // Matches the folder's exact path only. With /p/guarded in the set, listing /p/guarded is
        // blocked here, while /p/guarded/x is a matter for blocksAccess.
        policy.blocksListing = [shared](std::string_view path) { return shared->count(std::string(path)) > 0; };
        policy.blocksAccess = [shared](std::string_view path) {
            for (const auto& folder : *shared) {
                // The length test comes first so that path[folder.size()] is within the path. The
                // slash keeps /p/guarded from matching /p/guarded-more, and the folder itself,
                // being no longer than the entry, does not count as inside.
                if (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                    path[folder.size()] == '/') {
                    return true;
                }
            }
            return false;
        };
        AccessPolicy::install(std::move(policy));
    }
    // Puts back the permissive policy, not the one found at construction, so these scopes must
    // follow one another and not nest: the end of an inner one would unblock the outer one's
    // folders.
    ~BlockedFolders() { AccessPolicy::install(AccessPolicy::permissive()); }
};

// Entries are copied, so the list stays valid after the visitor returns. The walk's result is
// dropped: a walk that ended early shows up here only as a shorter list.
std::vector<Entry> walkAll(const std::string& root, bool crossDevices = false) {
    std::vector<Entry> entries;
    FileWalker::walk(root, crossDevices, [&](const Entry& entry) {
        entries.push_back(entry);
        return Decision::proceed;
    });
    return entries;
}

// A set forgets order and repeats; a test that must notice a path visited twice has to compare the
// counts as well.
std::set<std::string> pathsOf(const std::vector<Entry>& entries) {
    std::set<std::string> paths;
    for (const auto& entry : entries) paths.insert(entry.path);
    return paths;
}

// `du -a` per entry: path -> bytes.
std::map<std::string, std::int64_t> duPerEntry(const std::string& root, bool apparent) {
    // -a reports files as well as folders, -l counts a hard-linked file under each of its names as
    // the walk does, and -B1 prints bytes instead of larger units.
    std::vector<std::string> argv{"du", "-a", "-l", "-B1"};
    if (apparent) argv.push_back("--apparent-size");
    // Ends the options, so that a root beginning with a dash would still be taken as a path.
    argv.push_back("--");
    argv.push_back(root);
    const auto result = sorvanto::testsupport::runTool(argv);
    EXPECT_EQ(result.exitStatus, 0);
    std::map<std::string, std::int64_t> sizes;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // du writes the size, a tab and the path. Splitting at the first tab keeps later tabs as
        // part of the path: 4096, tab, /x/a gives sizes["/x/a"] = 4096. A newline in a name would
        // cut its line in two, so trees measured here must not have one.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        sizes[line.substr(tab + 1)] = std::stoll(line.substr(0, tab));
    }
    return sizes;
}

// A tree with a regular file, a hard link to it, a sparse file, a link, an empty file and a
// subfolder.
struct SizeFixture {
    // Must stay declared before root: members are initialised in order of declaration, and root's
    // initialiser already uses mac.
    FakeMac mac;
    std::string root = mac.folder(mac.root() + "/sizes");
    SizeFixture() {
        mac.fileOfSize(root + "/data", 10000);
        // One file under two names: both the walk and du -l must report its full size twice.
        mac.hardLink(root + "/data", root + "/data-link");
        mac.sparseFile(root + "/sparse", 50 * 1024 * 1024, 8192);
        mac.symlink("data", root + "/symlink");
        mac.file(root + "/empty");
        mac.fileOfSize(root + "/sub/inner", 70000);
        mac.fileOfSize(root + "/sub/deeper/x", 1);
    }
};

// The system's physical tree walk (no change of directory, links not followed), as a reference
// for what a walk visits and in which order. It reads each folder whole before visiting it.
bool referenceWalk(const std::string& root, bool crossDevices, const FileWalker::Visitor& visit) {
    // fts_open wants writable strings in an array ended by a null pointer, hence the copy.
    std::string copy = root;
    char* roots[] = {copy.data(), nullptr};
    // With no comparison function fts returns entries in the order the folder lists them, which is
    // the order the walk is held to. FTS_XDEV keeps it from descending into another file system,
    // and FTS_NOCHDIR leaves the process's working directory alone.
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | (crossDevices ? 0 : FTS_XDEV), nullptr);
    if (!fts) return false;
    Entry entry;
    bool completed = true;
    std::uint64_t reads = 0;  // every entry fts returns, post-order visits included
    while (FTSENT* node = ::fts_read(fts)) {
        // Counted before the filter below, so entries that are read but not visited still move the
        // count on.
        ++reads;
        // fts returns a folder twice, as FTS_D before its contents and as FTS_DP after them; only
        // the first is a visit. Folders that cannot be read and entries without a usable status
        // are passed over too.
        if (node->fts_info == FTS_DNR || node->fts_info == FTS_DP || node->fts_info == FTS_ERR ||
            node->fts_info == FTS_NS || node->fts_info == FTS_NSOK || !node->fts_statp) {
            continue;
        }
        const struct stat& status = *node->fts_statp;
        // One Entry is refilled for each visit, so a visitor that wants to keep it must copy it.
        entry.path.assign(node->fts_path, node->fts_pathlen);
        entry.isDirectory = node->fts_info == FTS_D;
        entry.isRegularFile = S_ISREG(status.st_mode);
        entry.logicalSize = status.st_size;
        // st_blocks is in units of 512 bytes whatever the file system's own block size.
        entry.allocatedSize = static_cast<std::int64_t>(status.st_blocks) * 512;
        // Whole seconds only. Entries are later compared for equality, so the walk has to drop the
        // nanoseconds as well.
        entry.modified = Date(std::chrono::seconds(status.st_mtim.tv_sec));
        entry.accessed = Date(std::chrono::seconds(status.st_atim.tv_sec));
        entry.level = node->fts_level;
        entry.device = status.st_dev;
        entry.inode = status.st_ino;
        entry.linkCount = status.st_nlink;
        // Includes the present read. The root has 1, an empty folder read next has 2, its
        // post-order return is 3, and the entry after it has 4.
        entry.readCount = reads;
        const Decision decision = visit(entry);
        // Leaves by break rather than return, so that the fts handle is still closed.
        if (decision == Decision::stop) {
            completed = false;
            break;
        }
        // Asked for only on folders, where it has a meaning. A skipped folder still comes back in
        // post-order, so it adds two to the read count like one that was entered.
        if (decision == Decision::skipDescendants && entry.isDirectory) ::fts_set(fts, node, FTS_SKIP);
    }
    ::fts_close(fts);
    // A missing root gives true: fts returns it as FTS_NS, the loop passes over it, and nothing
    // has stopped the walk.
    return completed;
}

// Every visit of a walk, in order, with what the visitor decided.
struct Visits {
    bool completed = false;
    std::vector<Entry> entries;
    // Compares the outcome and then the entries pairwise in order, so the same paths in another
    // order are not equal.
    bool operator==(const Visits&) const = default;
};

// Runs either walk with the same recording visitor. The entry is stored before decide is called,
// so the count passed on starts at 1 for the root, and the entry at which a walk is stopped is
// still part of the recording.
Visits record(const std::function<bool(const FileWalker::Visitor&)>& run,
              const std::function<Decision(const Entry&, std::size_t)>& decide) {
    Visits visits;
    visits.completed = run([&](const Entry& entry) {
        visits.entries.push_back(entry);
        return decide(entry, visits.entries.size());
    });
    return visits;
}

// Text for failure messages. It shows level, kind, path and allocated size only, so two entries
// that differ in times, inode or read count print alike.
std::string listed(const Visits& visits) {
    std::string text = visits.completed ? "completed\n" : "ended early\n";
    for (const auto& entry : visits.entries) {
        text += std::to_string(entry.level) + (entry.isDirectory ? " D " : " - ") + entry.path + " " +
                std::to_string(entry.allocatedSize) + "\n";
    }
    return text;
}

// Lowers the soft limit on open descriptors for the scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        // Only the soft limit changes. The hard limit stays as it was, which is what lets the
        // destructor raise the soft one again without privileges.
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        // Kept for the test to assert: under the old, higher limit a deep walk would prove
        // nothing.
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    bool ok_ = false;
};

// A tree with what a walk meets: files of several sizes, links, a hard link, empty folders, a
// non-UTF-8 name, a folder wider than many listing batches with folders among its files, and a
// chain deeper than the walk keeps folders open, with entries on every level.
struct WalkFixture {
    FakeMac mac;
    std::string root = mac.folder(mac.root() + "/tree");
    WalkFixture() {
        mac.fileOfSize(root + "/a.bin", 5000);
        mac.file(root + "/empty-file");
        mac.folder(root + "/empty-folder");
        mac.symlink(root + "/wide", root + "/link-to-wide");
        mac.symlink("missing", root + "/dangling");
        mac.hardLink(root + "/a.bin", root + "/hard");
        mac.fileOfSize(root + "/\xff\xfe-bytes", 3);
        const std::string wide = mac.folder(root + "/wide");
        // The 6,000 entries are made relative to this descriptor, so the long path is not resolved
        // again for each of them.
        const int folder = ::open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 6000; ++i) {
            // Names of varied lengths, so that batches end at varied places.
            const std::string name = "entry-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x');
            // True for 7, 507 and so on up to 5507: twelve folders scattered among the files.
            if (i % 500 == 7) {
                ::mkdirat(folder, name.c_str(), 0755);
            } else {
                const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                // Every third file holds four bytes and the others stay empty, so sizes differ
                // from one neighbour to the next. The negation is there because GCC warns about an
                // unused result even under a plain cast to void.
                if (i % 3 == 0) (void)!::write(file, "data", 4);
                ::close(file);
            }
        }
        ::close(folder);
        // The folder the loop made for i = 7, whose name ends in 7 % 40 = 7 letters. The name has
        // to follow the loop's naming rule, or a second folder would appear here instead.
        mac.file(wide + "/entry-7xxxxxxx/inside", "x");
        // A chain below the middle of the wide folder: the walk closes the wide folder's
        // descriptor while part of its listing is still to come, and must go on where it was.
        std::string below = wide + "/entry-2507" + std::string(27, 'x');
        // The chain hangs from a folder of the loop: 2507 % 500 is 7, so it is a folder, and 2507
        // % 40 is 27, the number of letters added. Changing either rule in the loop means changing
        // this name too.
        for (int level = 0; level < 24; ++level) below += "/c";
        mac.file(below + "/leaf");
        std::string deep = root + "/deep";
        // Levels 3, 10, 17, 24, 31 and 38 are called d3 and the others d. This gives the case that
        // skips folders ending in 3 a place to cut the chain.
        for (int level = 0; level < 40; ++level) {
            // The level is also the file's size, so the first file is empty and each deeper one is
            // a byte longer, which makes a mix-up between levels visible in the entries.
            mac.fileOfSize(deep + "/f", static_cast<std::size_t>(level));
            // A link to the parent on each level: a walk that followed links would go round in
            // circles here.
            mac.symlink("..", deep + "/up");
            deep += level % 7 == 3 ? "/d3" : "/d";
        }
        mac.file(deep + "/bottom");
        // An entry beside the top of the chain, so that the folder can still have something to
        // list when the walk has climbed back. The folder's own order decides whether it comes
        // before or after the chain.
        mac.file(root + "/deep/after-the-chain");
    }
};

}  // namespace

TEST(FileWalkerSizes, AgreeWithDu) {
    SizeFixture fixture;
    const auto entries = walkAll(fixture.root);
    const auto allocated = duPerEntry(fixture.root, false);
    const auto apparent = duPerEntry(fixture.root, true);

    std::int64_t allocatedTotal = 0;
    std::int64_t duAllocatedTotal = 0;
    std::set<std::string> files;
    for (const auto& entry : entries) {
        // du gives a folder the sum of everything below it, while an entry describes the folder
        // alone, so the two can be compared only for what is not a folder.
        if (entry.isDirectory) continue;
        files.insert(entry.path);
        // Asserted first because at() would otherwise end the test with an exception that does not
        // name the path.
        ASSERT_TRUE(allocated.count(entry.path)) << entry.path;
        EXPECT_EQ(entry.allocatedSize, allocated.at(entry.path)) << entry.path;
        // For the symlink this is the length of its target's text, 4 for "data", and not the 10000
        // bytes of the file it points to.
        EXPECT_EQ(entry.logicalSize, apparent.at(entry.path)) << entry.path;
        allocatedTotal += entry.allocatedSize;
        duAllocatedTotal += allocated.at(entry.path);
    }
    const std::string& r = fixture.root;
    // The loop above checks only what the walk reported and would pass on an empty list; the exact
    // set shows that nothing was left out.
    EXPECT_EQ(files, (std::set<std::string>{r + "/data", r + "/data-link", r + "/sparse", r + "/symlink", r + "/empty",
                                            r + "/sub/inner", r + "/sub/deeper/x"}));
    EXPECT_EQ(allocatedTotal, duAllocatedTotal);

    // The fixture is what it claims: the sparse file holds fewer blocks than its length.
    const auto sparse =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == r + "/sparse"; });
    ASSERT_NE(sparse, entries.end());
    EXPECT_LT(sparse->allocatedSize, sparse->logicalSize);
    EXPECT_TRUE(sparse->isRegularFile);

    // Both sizing paths agree with the walk: hard links counted once per name.
    EXPECT_EQ(FileWalker::allocatedSize(r), allocatedTotal);
    // The expected total was summed without folders, so the measurement must leave the folders'
    // own blocks out as well, whether it runs with a width of 8 or of 1.
    EXPECT_EQ(FileWalker::allocatedSizes({r}, 8).at(r), allocatedTotal);
    EXPECT_EQ(FileWalker::allocatedSizes({r}, 1).at(r), allocatedTotal);
    // A file as the root is its own size.
    EXPECT_EQ(FileWalker::allocatedSize(r + "/data"), allocated.at(r + "/data"));
}

// Workers keep their own folders and take others' when idle: whatever the width and however
// the work moves between them, each distinct path gets exactly its own total. The roots are of
// uneven shape (one deep chain, one wide fan of folders, one nested in another, a file, a
// missing path, a repeated path), so some workers run dry while one still has folders queued.
TEST(FileWalkerSizes, EveryWidthGivesEachPathItsOwnTotal) {
    FakeMac mac;
    const std::string deep = mac.folder(mac.root() + "/deep");
    std::string chain = deep;
    // File sizes go round 4096, 8192 and 12288 bytes. Thirty levels make ten rounds of 24576
    // bytes, 245760 bytes of content in all, with just one further folder to find on each level.
    for (int level = 0; level < 30; ++level) {
        chain += "/d";
        mac.fileOfSize(chain + "/f", 4096 * (level % 3 + 1));
    }
    const std::string wide = mac.folder(mac.root() + "/wide");
    for (int folder = 0; folder < 60; ++folder) {
        // Folders get 0, 1, 2 or 3 files in turn: f7 has three, because 7 % 4 is 3, and f8 has
        // none.
        for (int file = 0; file < folder % 4; ++file) {
            mac.fileOfSize(wide + "/f" + std::to_string(folder) + "/" + std::to_string(file), 8192);
        }
        // Also brings the folders without files into being, and gives each of the sixty a
        // subfolder to be listed in its turn.
        mac.folder(wide + "/f" + std::to_string(folder) + "/empty");
    }
    const std::string nested = wide + "/f7";
    const std::string file = mac.fileOfSize(mac.root() + "/loose", 12288);
    // The nested folder's files count twice over, in its own total and in that of the wide folder
    // around it. The repeated path shares one key, so six paths give five results.
    const std::vector<std::string> paths = {deep, wide, nested, file, mac.root() + "/missing", deep};

    std::map<std::string, std::int64_t> expected;
    // Each path is measured alone first, so the reference does not depend on how paths measured
    // together share the work.
    for (const auto& path : paths) expected[path] = FileWalker::allocatedSize(path);
    // Guards against a comparison of zeros, which would agree at any width.
    EXPECT_GT(expected[deep], 0);
    EXPECT_GT(expected[nested], 0);
    EXPECT_EQ(expected[mac.root() + "/missing"], 0);
    // From a single worker up to a width far above the five distinct paths.
    for (const int width : {1, 2, 3, 8, 64}) {
        EXPECT_EQ(FileWalker::allocatedSizes(paths, width), expected) << width;
    }
}

TEST(FileWalkerWalk, EntriesDescribeThemselvesNotTheirTargets) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/w");
    mac.fileOfSize(root + "/target/inside", 10);
    mac.symlink(root + "/target", root + "/folder-link");
    // Modified first, then accessed. The two differ so that a swap of the fields in the entry
    // would be noticed.
    mac.setTimes(root + "/target/inside", 1000000000, 1100000000);

    const auto entries = walkAll(root);
    std::map<std::string, Entry> byPath;
    for (const auto& entry : entries) byPath[entry.path] = entry;
    // The map keeps one entry per path, so equal sizes mean that no path was reported twice.
    ASSERT_EQ(byPath.size(), entries.size()) << "every entry visited once";
    // The folder link appears as itself, but there is no folder-link/inside: the walk did not go
    // through it.
    EXPECT_EQ(pathsOf(entries),
              (std::set<std::string>{root, root + "/target", root + "/target/inside", root + "/folder-link"}));
    const Entry& link = byPath.at(root + "/folder-link");
    EXPECT_FALSE(link.isDirectory);
    EXPECT_FALSE(link.isRegularFile);
    EXPECT_EQ(link.level, 1);
    const Entry& inside = byPath.at(root + "/target/inside");
    EXPECT_TRUE(inside.isRegularFile);
    // Levels count from the root at 0: target is at 1 and the file in it at 2.
    EXPECT_EQ(inside.level, 2);
    EXPECT_EQ(inside.logicalSize, 10);
    EXPECT_EQ(secondsSince1970(inside.modified), 1000000000.0);
    EXPECT_EQ(secondsSince1970(inside.accessed), 1100000000.0);
    EXPECT_TRUE(byPath.at(root).isDirectory);
    EXPECT_EQ(byPath.at(root).level, 0);
}

TEST(FileWalkerWalk, NamesAreByteExact) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/names");
    const std::string nonUtf8 = root + "/\xff\xfe-not-utf8";
    // 255 bytes is the longest name Linux file systems commonly allow. With a second such name
    // below it, the path grows by more than 510 bytes, which tests buffers for names and for paths
    // alike.
    const std::string longName = root + "/" + std::string(255, 'L');
    mac.fileOfSize(nonUtf8, 3);
    mac.fileOfSize(longName + "/" + std::string(255, 'M'), 5);

    EXPECT_EQ(pathsOf(walkAll(root)),
              (std::set<std::string>{root, nonUtf8, longName, longName + "/" + std::string(255, 'M')}));
    // bulkList wants the device the folder is expected on; the lambda reads the root's own, so the
    // listing is not refused as another volume.
    const auto listing = FileWalker::bulkList(root, [&] {
        struct stat status {};
        ::lstat(root.c_str(), &status);
        return status.st_dev;
    }());
    // Compared as an exact list: the long name is the only folder, and the file whose name is not
    // UTF-8 must not be taken for one.
    EXPECT_EQ(listing.subdirectories, std::vector<std::string>{longName});
    const auto kids = FileWalker::children(root);
    EXPECT_EQ(std::set<std::string>(kids.begin(), kids.end()), (std::set<std::string>{nonUtf8, longName}));
    // Above zero only if the five-byte file behind both long names was reached.
    EXPECT_GT(FileWalker::allocatedSizes({longName}, 8).at(longName), 0);
}

TEST(FileWalkerWalk, VisitorDecisions) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/d");
    mac.file(root + "/a/1");
    mac.file(root + "/a/2");
    mac.file(root + "/b/3");
    mac.file(root + "/file");

    std::vector<std::string> visited;
    EXPECT_TRUE(FileWalker::walk(root, false, [&](const Entry& entry) {
        visited.push_back(entry.path);
        // The entry is recorded before the decision, so a itself is expected below while its two
        // files are not. For a plain file there is nothing to skip. Neither counts as stopping, so
        // the walk still returns true.
        return entry.path == root + "/a" || entry.path == root + "/file" ? Decision::skipDescendants
                                                                         : Decision::proceed;
    }));
    EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()),
              (std::set<std::string>{root, root + "/a", root + "/b", root + "/b/3", root + "/file"}));

    visited.clear();
    EXPECT_FALSE(FileWalker::walk(root, false, [&](const Entry& entry) {
        visited.push_back(entry.path);
        return entry.level == 1 ? Decision::stop : Decision::proceed;
    }));
    // The root and the first entry on level 1. Which one that is depends on the folder's own
    // order, so only the number is checked.
    EXPECT_EQ(visited.size(), 2u);

    // A missing root is a traversal that finds nothing to visit.
    int visits = 0;
    EXPECT_TRUE(FileWalker::walk(mac.root() + "/missing", false, [&](const Entry&) {
        ++visits;
        return Decision::proceed;
    }));
    EXPECT_EQ(visits, 0);
    // The explicit length of 5 keeps the NUL inside the string; without it the path would end at
    // /tm. Unlike a missing root, such a path makes the walk return false.
    EXPECT_FALSE(FileWalker::walk(std::string("/tm\0p", 5), false, [](const Entry&) { return Decision::proceed; }));
}

TEST(FileWalkerWalk, CancellationIsPolledEvery256EntriesRead) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/many");
    for (int i = 0; i < 999; ++i) mac.file(root + "/f" + std::to_string(i));  // 1,000 entries with the root

    // Where the polls happen: at the start, then before entries 256, 512 and 768, and at the end.
    std::vector<int> visitsAtPoll;
    int visits = 0;
    EXPECT_TRUE(FileWalker::walk(
        root, false,
        [&] {
            // Notes how many visits were finished when the poll came, which pins its place between
            // two entries.
            visitsAtPoll.push_back(visits);
            return false;
        },
        [&](const Entry&) {
            ++visits;
            return Decision::proceed;
        }));
    EXPECT_EQ(visits, 1000);
    // The poll before entry 256 sees 255 visits, as up to there each read was a visit. The root's
    // second, post-order read comes after the last file as number 1001 and so shifts none of these
    // figures.
    EXPECT_EQ(visitsAtPoll, (std::vector<int>{0, 255, 511, 767, 1000}));

    // A cancellation during the walk is noticed at the next multiple of 256.
    std::atomic<bool> cancelled{false};
    visits = 0;
    EXPECT_FALSE(FileWalker::walk(
        root, false, [&] { return cancelled.load(); },
        [&](const Entry&) {
            if (++visits == 300) cancelled = true;
            return Decision::proceed;
        }));
    // The poll before entry 256 had passed by visit 300, so the walk runs on until the one before
    // entry 512, when 511 visits are done.
    EXPECT_EQ(visits, 511);

    // A cancellation after the last poll is noticed at the end.
    cancelled = false;
    visits = 0;
    EXPECT_FALSE(FileWalker::walk(
        root, false, [&] { return cancelled.load(); },
        [&](const Entry&) {
            if (++visits == 900) cancelled = true;
            return Decision::proceed;
        }));
    // The next multiple of 256 after 768 is 1024, beyond the end of this tree. Everything is
    // visited, and only the closing poll turns the result to false.
    EXPECT_EQ(visits, 1000);

    // Entries read but not visited (folders in post-order) count too: 300 empty folders are
    // 301 visits but 602 entries read, so the walk polls before entries 256 and 512.
    const std::string folders = mac.folder(mac.root() + "/folders");
    for (int i = 0; i < 300; ++i) mac.folder(folders + "/d" + std::to_string(i));
    visits = 0;
    visitsAtPoll.clear();
    EXPECT_TRUE(FileWalker::walk(
        folders, false,
        [&] {
            visitsAtPoll.push_back(visits);
            return false;
        },
        [&](const Entry&) {
            ++visits;
            return Decision::proceed;
        }));
    EXPECT_EQ(visits, 301);
    // The start, entries 256 and 512, and the end. Counting visits alone would give three polls,
    // as 301 lies below 512. Before read 256 the walk has read the root once and 127 folders
    // twice, 1 + 254 = 255.
    EXPECT_EQ(visitsAtPoll.size(), 4u);
}

TEST(FileWalkerSizes, AllocatedSizePollsCancellationEvery256Entries) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/many");
    // One byte each, so that a file takes up some storage and all of them should take the same
    // amount.
    for (int i = 0; i < 999; ++i) mac.fileOfSize(root + "/f" + std::to_string(i), 1);
    const std::int64_t full = FileWalker::allocatedSize(root);
    struct stat status {};
    ASSERT_EQ(::lstat((root + "/f0").c_str(), &status), 0);
    const std::int64_t perFile = status.st_blocks * 512;
    // With files of no blocks each sum below would be zero and the partial totals could not be
    // told apart.
    ASSERT_GT(perFile, 0);
    // Exactly the files: the root folder's own blocks are not part of the total.
    EXPECT_EQ(full, 999 * perFile);

    int polls = 0;
    EXPECT_EQ(FileWalker::allocatedSize(root,
                                        [&] {
                                            ++polls;
                                            return false;
                                        }),
              full);
    // One fewer than a walk over the same number of entries makes, as the measurement does not
    // poll again at the end.
    EXPECT_EQ(polls, 4) << "polled at the start and before entries 256, 512 and 768";

    // Cancelled at the poll before entry 512 (the root is entry 1): 510 files were summed.
    polls = 0;
    // The third poll, after the start and entry 256. The sum so far is returned as it stands,
    // without an error. The test is true just that once, so the exact figure also shows that the
    // measurement stops at the first true.
    EXPECT_EQ(FileWalker::allocatedSize(root, [&] { return ++polls == 3; }), 510 * perFile);
    // The poll at the start comes before anything is added.
    EXPECT_EQ(FileWalker::allocatedSize(root, [] { return true; }), 0);
}

TEST(FileWalkerWalk, DefaultTestIsTheTasksCancellation) {
    FakeMac mac;
    mac.file(mac.root() + "/x/y");
    std::stop_source source;
    // Requested before the walk begins, so the very first poll must see it and the root is not
    // visited either.
    source.request_stop();
    // Makes the stopped task the current one until the end of the test; the calls below pass no
    // cancellation test of their own.
    concurrency::TaskScope scope(concurrency::TaskContext{source.get_token(), nullptr});
    int visits = 0;
    EXPECT_FALSE(FileWalker::walk(mac.root() + "/x", false, [&](const Entry&) {
        ++visits;
        return Decision::proceed;
    }));
    EXPECT_EQ(visits, 0);
    // The measurement of several paths reports cancellation by an exception, where the walk
    // returns false.
    EXPECT_THROW(FileWalker::allocatedSizes({mac.root() + "/x"}, 8), concurrency::CancellationError);
}

TEST(FileWalkerPolicy, BlockedPlacesAreNeitherListedNorRead) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/p");
    mac.fileOfSize(root + "/open/a", 4096);
    mac.fileOfSize(root + "/guarded/secret", 4096);
    mac.fileOfSize(root + "/sibling", 4096);
    // Taken before any policy is installed, as the figure that the blocked measurement must fall
    // short of.
    const std::int64_t unblocked = FileWalker::allocatedSize(root);

    {
        BlockedFolders blocked({root + "/guarded"});
        const auto visited = pathsOf(walkAll(root));
        // The guarded folder is missing along with its content, although blocksAccess does not
        // match the folder itself: being barred from listing is enough to leave it out.
        EXPECT_EQ(visited, (std::set<std::string>{root, root + "/open", root + "/open/a", root + "/sibling"}));
        EXPECT_LT(FileWalker::allocatedSize(root), unblocked);
        EXPECT_EQ(FileWalker::allocatedSizes({root}, 8).at(root), FileWalker::allocatedSize(root));
        EXPECT_TRUE(FileWalker::children(root + "/guarded").empty());
        // A folder blocked by policy gives an empty list even from the checked variant, which
        // throws for a folder the system refuses to read.
        EXPECT_TRUE(FileWalker::checkedChildren(root + "/guarded").empty());
        EXPECT_FALSE(FileWalker::isDirectory(root + "/guarded/inner"));
        // The file exists, so the missing date comes from the policy.
        EXPECT_FALSE(FileWalker::modificationDate(root + "/guarded/secret"));
        // A blocked path keeps its key in the result with a size of zero, so at() finds it.
        EXPECT_EQ(FileWalker::allocatedSizes({root + "/guarded/secret"}, 8).at(root + "/guarded/secret"), 0);
        EXPECT_TRUE(FileWalker::items("appex", root + "/guarded").empty());
    }
    {
        BlockedFolders blocked({root});
        int visits = 0;
        // A blocked root behaves like a missing one: no visits, yet the walk counts as completed.
        EXPECT_TRUE(FileWalker::walk(root, false, [&](const Entry&) {
            ++visits;
            return Decision::proceed;
        }));
        EXPECT_EQ(visits, 0);
        EXPECT_EQ(FileWalker::allocatedSize(root), 0);
        EXPECT_TRUE(FileWalker::children(root).empty());
        EXPECT_EQ(FileWalker::bulkList(root, 0), FileWalker::Listing{});
    }
}

TEST(FileWalkerAllocatedSizes, DistinctPathsMissingPathsFilesAndWidths) {
    FakeMac mac;
    const std::string a = mac.folder(mac.root() + "/a");
    const std::string b = mac.folder(mac.root() + "/b");
    // Forty files over seven folders: d0 to d4 get six each, d5 and d6 five.
    for (int i = 0; i < 40; ++i) mac.fileOfSize(a + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i), 5000);
    mac.fileOfSize(b + "/one", 9000);
    const std::string file = mac.fileOfSize(mac.root() + "/plain", 12345);
    mac.symlink(a, mac.root() + "/link-to-a");

    // The path given twice yields one key, and its size must not be doubled.
    const auto sizes = FileWalker::allocatedSizes({a, b, a}, 8);
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes.at(a), FileWalker::allocatedSize(a));
    EXPECT_EQ(sizes.at(b), FileWalker::allocatedSize(b));
    EXPECT_GT(sizes.at(a), 0);

    const std::vector<std::string> mixed{a, b, file, mac.root() + "/missing", mac.root() + "/link-to-a"};
    const auto eight = FileWalker::allocatedSizes(mixed, 8);
    // A missing path is kept with a size of zero instead of being dropped or failing the whole
    // call.
    EXPECT_EQ(eight.at(mac.root() + "/missing"), 0);
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_EQ(eight.at(file), status.st_blocks * 512);
    ASSERT_EQ(::lstat((mac.root() + "/link-to-a").c_str(), &status), 0);
    EXPECT_EQ(eight.at(mac.root() + "/link-to-a"), status.st_blocks * 512) << "a link is measured as itself";
    // A width of 0 must still do the work and give the same sizes as 8 and 1.
    EXPECT_EQ(FileWalker::allocatedSizes(mixed, 0), eight);
    EXPECT_EQ(FileWalker::allocatedSizes(mixed, 1), eight);
    EXPECT_TRUE(FileWalker::allocatedSizes({}, 8).empty());
}

TEST(FileWalkerAllocatedSizes, ProgressCountsFoldersListed) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/prog");
    for (int i = 0; i < 20; ++i) mac.file(root + "/d" + std::to_string(i) + "/e/f");

    // Progress may be reported from several workers at once, and the vector needs protection
    // against that.
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    FileWalker::allocatedSizes({root}, 8, [&](std::int64_t done, std::int64_t total) {
        std::lock_guard lock(mutex);
        calls.emplace_back(done, total);
    });
    ASSERT_EQ(calls.size(), 41u);  // the root, 20 folders and their 20 subfolders
    std::int64_t highest = 0;
    // The total can grow as folders are found, and calls from different workers may be recorded
    // out of order. So each pair is held only to done <= total, and the highest count is looked
    // for instead of the last one.
    for (const auto& [done, total] : calls) {
        EXPECT_LE(done, total);
        highest = std::max(highest, done);
    }
    EXPECT_EQ(highest, 41);
}

TEST(FileWalkerDevices, MountedVolumesAreNotMeasured) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/vol");
    mac.fileOfSize(root + "/outside", 4096);
    const std::string mountPoint = mac.folder(root + "/mnt");
    if (::mount("sorvanto-test", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a file system here (needs CAP_SYS_ADMIN)";
    }
    // Declared after the fixture and therefore destroyed before it: the volume is detached before
    // the tree is removed. MNT_DETACH works even if something still holds the volume open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // Written after the mount, so it lands on the mounted volume and not in the folder underneath.
    mac.fileOfSize(mountPoint + "/inside", 1 << 20);

    // The one file on the tree's own volume. Folders add nothing to a total, so the whole tree
    // must come to this size.
    const std::int64_t withoutMount = FileWalker::allocatedSize(root + "/outside");
    EXPECT_EQ(FileWalker::allocatedSize(root), withoutMount);
    EXPECT_EQ(FileWalker::allocatedSizes({root}, 8).at(root), withoutMount);
    const auto visited = pathsOf(walkAll(root));
    EXPECT_TRUE(visited.count(mountPoint)) << "the mount point itself is visited";
    EXPECT_FALSE(visited.count(mountPoint + "/inside"));
    // With crossing allowed the file is reached, which shows that the device rule alone kept it
    // out above.
    EXPECT_TRUE(pathsOf(walkAll(root, true)).count(mountPoint + "/inside"));
}

TEST(FileWalkerListing, ChildrenAndCheckedChildren) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/c");
    // Present in the folder but absent from the expected list below, while .hidden is expected:
    // this one name is left out, not hidden names as such.
    mac.file(root + "/.DS_Store");
    // Made in an order no file system lists back sorted (a tmpfs lists the newest first, a
    // hashed folder scatters them), so a listing in the folder's own order shows.
    for (const char* name : {"visible", "b2", "B", "a", "folder", "b10", ".hidden", "z"}) {
        if (std::string(name) == "folder") {
            mac.folder(root + "/" + name);
        } else {
            mac.file(root + "/" + name);
        }
    }
    mac.symlink(root, mac.root() + "/c-link");

    // Sorted by name, bytewise: the same order on every file system.
    std::vector<std::string> expected;
    // Byte order puts the dot (0x2e) before B (0x42) and B before a (0x61). b10 comes before b2
    // because digits are compared as characters, not as numbers.
    for (const char* name : {".hidden", "B", "a", "b10", "b2", "folder", "visible", "z"}) {
        expected.push_back(root + "/" + name);
    }
    EXPECT_EQ(FileWalker::children(root), expected);
    EXPECT_EQ(FileWalker::checkedChildren(root), expected);
    std::vector<std::string> throughLink;
    // Children are spelt with the path the caller gave. Cutting off the root's length leaves
    // "/name", which is put behind the link's path.
    for (const auto& path : expected) throughLink.push_back(mac.root() + "/c-link" + path.substr(root.size()));
    EXPECT_EQ(FileWalker::children(mac.root() + "/c-link"), throughLink) << "a link at the folder itself is followed";
    EXPECT_TRUE(FileWalker::children(mac.root() + "/missing").empty());
    EXPECT_TRUE(FileWalker::checkedChildren(mac.root() + "/missing").empty());
    // A file has no children, and asking for them gives an empty list, not an error.
    EXPECT_TRUE(FileWalker::children(root + "/visible").empty());
}

TEST(FileWalkerListing, CheckedChildrenReportsAnUnreadableFolder) {
    FakeMac mac;
    ::chmod(mac.root().c_str(), 0755);
    // Mode 0300 allows entering and writing but not reading, so the folder can be reached while
    // its names cannot be listed.
    const std::string locked = mac.folder(mac.root() + "/locked", 0300);
    mac.folder(mac.root() + "/open", 0755);
    mac.file(mac.root() + "/open/x");

    // Root passes permission checks, so the calls are made as an ordinary user. Each return value
    // marks a different step, which lets the single status tell where it failed.
    const int status = sorvanto::testsupport::runUnprivileged([&]() -> int {
        // The plain variant turns the refusal into an empty list, just what the checked one must
        // not do.
        if (FileWalker::children(locked).size() != 0) return 10;
        if (FileWalker::checkedChildren(mac.root() + "/open").size() != 1) return 11;
        try {
            FileWalker::checkedChildren(locked);
            return 12;
        } catch (const ScanAccessError& error) {
            return error.path() == locked && error.kind() == ScanAccessError::Kind::unreadableLocation ? 0 : 13;
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(FileWalkerListing, FactsOfAPath) {
    FakeMac mac;
    const std::string folder = mac.folder(mac.root() + "/f");
    const std::string file = mac.file(folder + "/file");
    const std::string link = mac.symlink(folder, mac.root() + "/f-link");
    mac.setTimes(file, 1500000000);
    // Set on the link itself: the date expected for it below differs from the file's, and the
    // folder it points to is given no time here.
    mac.setTimes(link, 1200000000);

    EXPECT_TRUE(FileWalker::isDirectory(folder));
    EXPECT_FALSE(FileWalker::isDirectory(file));
    // The link leads to a folder but is judged as itself, so it is not one.
    EXPECT_FALSE(FileWalker::isDirectory(link));
    EXPECT_FALSE(FileWalker::isDirectory(mac.root() + "/missing"));
    EXPECT_EQ(secondsSince1970(*FileWalker::modificationDate(file)), 1500000000.0);
    EXPECT_EQ(secondsSince1970(*FileWalker::modificationDate(link)), 1200000000.0) << "the link's own time";
    EXPECT_FALSE(FileWalker::modificationDate(mac.root() + "/missing"));
}

TEST(FileWalkerListing, BulkList) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/bulk");
    mac.fileOfSize(root + "/a", 5000);
    mac.fileOfSize(root + "/b", 100);
    mac.folder(root + "/sub1");
    mac.folder(root + "/sub2");
    mac.symlink(root + "/sub1", root + "/link");
    mac.symlink(root, mac.root() + "/bulk-link");
    struct stat status {};
    ASSERT_EQ(::lstat(root.c_str(), &status), 0);

    const auto listing = FileWalker::bulkList(root, status.st_dev);
    // The link points to sub1 and still must not be listed as a subfolder.
    EXPECT_EQ(std::set<std::string>(listing.subdirectories.begin(), listing.subdirectories.end()),
              (std::set<std::string>{root + "/sub1", root + "/sub2"}));
    std::int64_t expected = 0;
    // The bytes of a listing are the blocks of the entries that are not folders, the link's own
    // included. The two subfolders are only named.
    for (const char* name : {"/a", "/b", "/link"}) {
        struct stat entry {};
        ASSERT_EQ(::lstat((root + name).c_str(), &entry), 0);
        expected += entry.st_blocks * 512;
    }
    EXPECT_EQ(listing.bytes, expected);
    // A device number that cannot be the folder's own stands for a folder on another volume: the
    // listing comes back empty.
    EXPECT_EQ(FileWalker::bulkList(root, status.st_dev + 1), FileWalker::Listing{}) << "another device";
    EXPECT_EQ(FileWalker::bulkList(mac.root() + "/bulk-link", status.st_dev), FileWalker::Listing{})
        << "a link at the folder is not followed";
}

TEST(FileWalkerItems, FindsBundlesWholeAndSkipsHiddenFolders) {
    FakeMac mac;
    const std::string contents = mac.folder(mac.root() + "/App.app/Contents");
    mac.file(contents + "/PlugIns/Share.appex/Contents/Info.plist");
    // Lies inside a bundle that is itself a result, and is not expected: the search does not go on
    // into what it has found.
    mac.file(contents + "/PlugIns/Share.appex/Contents/PlugIns/Nested.appex/x");
    // The extension matches whatever its case, so this one is expected.
    mac.file(contents + "/PlugIns/Widget.APPEX/x");
    mac.file(contents + "/.hidden/Hidden.appex/x");
    mac.file(contents + "/.dot.appex");
    // A plain file with the extension counts, while the hidden one above does not.
    mac.file(contents + "/Loose.appex");
    // If the search followed this link, Share and Widget would turn up a second time under another
    // path.
    mac.symlink(contents + "/PlugIns", contents + "/LinkedPlugIns");
    mac.symlink(contents, mac.root() + "/contents-link");

    const std::set<std::string> expected{contents + "/PlugIns/Share.appex", contents + "/PlugIns/Widget.APPEX",
                                         contents + "/Loose.appex"};
    const auto found = FileWalker::items("appex", contents);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    // The set above would hide a repeated path; the count does not.
    EXPECT_EQ(found.size(), expected.size());
    const auto viaLink = FileWalker::items("appex", mac.root() + "/contents-link");
    EXPECT_EQ(viaLink.size(), 3u) << "a link given as the root is followed";
}

TEST(FileWalkerWalk, VisitsWhatThePhysicalTreeWalkVisitsInItsOrder) {
    WalkFixture fixture;
    const std::string& root = fixture.root;
    struct Case {
        std::string name;
        std::string root;
        std::function<Decision(const Entry&, std::size_t)> decide;
    };
    // Visit 3000 falls in the wide folder in any listing order: the rest of the tree has 131
    // entries, and the wide folder with all below it 6,027. Level 30 is reached only in the deep
    // chain, as the chain below the wide folder ends at level 27.
    const Case cases[] = {
        {"everything", root, [](const Entry&, std::size_t) { return Decision::proceed; }},
        {"root written with a slash", root + "/", [](const Entry&, std::size_t) { return Decision::proceed; }},
        {"folders ending in 3 skipped", root,
         [](const Entry& entry, std::size_t) {
             // Cuts the deep chain at its first d3. No other folder in the fixture has a name
             // ending in 3.
             return entry.path.back() == '3' ? Decision::skipDescendants : Decision::proceed;
         }},
        {"stopped inside the wide folder", root,
         [](const Entry&, std::size_t count) { return count == 3000 ? Decision::stop : Decision::proceed; }},
        {"stopped deep in the chain", root,
         [](const Entry& entry, std::size_t) { return entry.level == 30 ? Decision::stop : Decision::proceed; }},
        {"root skipped", root, [](const Entry&, std::size_t) { return Decision::skipDescendants; }},
        {"a file as the root", root + "/a.bin", [](const Entry&, std::size_t) { return Decision::proceed; }},
        {"a link as the root", root + "/link-to-wide", [](const Entry&, std::size_t) { return Decision::proceed; }},
        {"a missing root", root + "/missing", [](const Entry&, std::size_t) { return Decision::proceed; }},
    };
    // Reading a folder for the first time after it changed sets its access time; read every
    // folder once so that both walks see the same times.
    referenceWalk(root, false, [](const Entry&) { return Decision::proceed; });
    int reopened = 0;
    // Counts how often the walk had to reopen a folder it had closed on the way down.
    FolderStack::Stack::setBeforeReopenForTesting([&] { ++reopened; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Visits expected =
            record([&](const FileWalker::Visitor& v) { return referenceWalk(c.root, false, v); }, c.decide);
        const Visits actual = record(
            [&](const FileWalker::Visitor& v) {
                // The constant test takes the task's cancellation out of play, so nothing but the
                // visitor can end the walk early.
                return FileWalker::walk(
                    c.root, false, [] { return false; }, v);
            },
            c.decide);
        EXPECT_EQ(actual.completed, expected.completed);
        // Asserted before the loop, which uses one index for both lists. The listing is cut to
        // 2,000 characters because a whole one would run to thousands of lines.
        ASSERT_EQ(actual.entries.size(), expected.entries.size()) << listed(actual).substr(0, 2000);
        for (std::size_t i = 0; i < actual.entries.size(); ++i) {
            // Compares the whole entry, so the read count must also match what fts had returned by
            // then.
            if (actual.entries[i] == expected.entries[i]) continue;
            ADD_FAILURE() << "visit " << i << " differs:\n"
                          << listed(Visits{true, {actual.entries[i]}}) << "expected:\n"
                          << listed(Visits{true, {expected.entries[i]}});
            // One difference is enough: after a slip in order the visits that follow would mostly
            // differ too.
            break;
        }
    }
    FolderStack::Stack::setBeforeReopenForTesting({});
    // The fixture is what it claims: the walks went deeper than the folders they keep open, and
    // came back to them.
    EXPECT_GT(reopened, 0);
}

TEST(FileWalkerWalk, ATreeDeeperThanTheOpenFileLimitIsWalkedWhole) {
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/deep");
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 300; ++level) {
        ::close(::openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ::mkdirat(folder, "d", 0755);
        // The next folder is opened before the present one is closed. Building the chain one name
        // at a time needs no long path and holds at most two of its folders open.
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    ::close(::openat(folder, "last", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(folder);
    mac.file(root + "/after");
    // Settle the folders' access times (see above).
    referenceWalk(root, false, [](const Entry&) { return Decision::proceed; });

    const Visits expected = record([&](const FileWalker::Visitor& v) { return referenceWalk(root, false, v); },
                                   [](const Entry&, std::size_t) { return Decision::proceed; });
    // The root, an f and a d on each of 300 levels, then last at the bottom and after beside the
    // first level: 603 entries.
    ASSERT_EQ(expected.entries.size(), 1u + 300 * 2 + 2);
    // Lowered only now, so that the reference runs under the normal limit. With 64 descriptors for
    // 300 nested folders, a walk that kept each folder open would fail on the way down.
    DescriptorLimit limit(64);
    ASSERT_TRUE(limit.ok());
    const Visits actual = record([&](const FileWalker::Visitor& v) { return FileWalker::walk(root, false, v); },
                                 [](const Entry&, std::size_t) { return Decision::proceed; });
    EXPECT_TRUE(actual == expected) << listed(actual).substr(0, 2000);
}

TEST(FileWalkerWalk, AFolderMovedAwayDuringTheClimbIsListedOnFromItsPath) {
    // The walk closes the descriptors of folders far above it; on the way back it reopens them
    // through "..", and when a folder below was moved away meanwhile, by its path instead, taking
    // it only as the same folder. The chain's entries are visited once; the siblings that come
    // after the chain in its folder are still visited.
    FakeMac mac;
    const std::string root = mac.folder(mac.root() + "/moving");
    const std::string chainTop = mac.folder(root + "/top");
    std::string deep = chainTop;
    for (int level = 0; level < 30; ++level) deep += "/d";
    mac.file(deep + "/bottom");
    // Fifty of them, so that some are likely to be listed after the chain and have to be read once
    // the walk is back in this folder.
    for (int i = 0; i < 50; ++i) mac.file(chainTop + "/sibling-" + std::to_string(i));
    // Outside the walked root, so the moved folders are not met again, but in the same fixture,
    // where a rename can reach it.
    const std::string aside = mac.folder(mac.root() + "/aside");

    std::set<std::string> visited;
    bool moved = false;
    FolderStack::Stack::setBeforeReopenForTesting([&] {
        // The hook runs before each reopening; the chain is to be moved once, at the first.
        if (moved) return;
        moved = true;
        ::rename((chainTop + "/d").c_str(), (aside + "/d").c_str());
    });
    const bool completed = FileWalker::walk(root, false, [&](const Entry& entry) {
        visited.insert(entry.path);
        return Decision::proceed;
    });
    // Taken out before the first check that can leave the test, as the hook refers to this
    // function's local variables.
    FolderStack::Stack::setBeforeReopenForTesting({});
    // Had nothing been reopened, the move would not have happened and the checks below would pass
    // without showing anything.
    ASSERT_TRUE(moved);
    EXPECT_TRUE(completed);
    // The bottom was visited on the way down, before the move, and is recorded under the path it
    // had then.
    EXPECT_TRUE(visited.count(deep + "/bottom"));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(visited.count(chainTop + "/sibling-" + std::to_string(i))) << i;
}
