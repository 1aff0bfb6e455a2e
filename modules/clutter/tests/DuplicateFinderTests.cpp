/*
 * Checks how copies of files are found on disk, from the digests of their content up to the sets
 * offered for removal. The tests write real files under a fake home folder, record them with
 * walked(), and hand those records to fileSets() or identicalGroups(), which open the files again
 * by name. Records and disk can therefore disagree, and several tests change a file between the
 * two steps to check that it drops out. Content comes from a seeded generator, so equal seeds and
 * lengths give equal files. Facts about shared storage are switched off or injected, which keeps
 * the expected sizes independent of the file system underneath.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/FileWalker.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/ContentDigest.h"
#include "modules/clutter/DuplicateFinder.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace duplicate_finder_tests {

using testsupport::FakeMac;

// Long enough to pass the 102,400-byte minimum for a candidate and to leave a middle that the head
// digest does not cover: byte 100,000 lies far from the first and last 4 KiB.
constexpr std::size_t kLength = 200'000;

// Makes repeatable bytes with a linear congruential generator whose unsigned arithmetic wraps
// modulo 2^32. The same seed gives the same bytes, and a shorter length gives the beginning of a
// longer one, so files meant to differ need another seed, another length or an edited byte.
std::string pattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits of the state, because the low bits of such a generator repeat
        // after very short periods.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The reference value: OpenSSL hashes the whole content from memory in one call, so a digest that
// skipped or repeated part of the file while reading would not match it.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return ContentDigest::hex(digest, sizeof digest);
}

// The walk's record of a file.
ClutterWalk::File walked(const std::string& path) {
    // Starts the walk at the file itself and stops at the first entry, so one record is filled. If
    // the walk reports no entry, the record keeps its default values.
    ClutterWalk::File file;
    FileWalker::walk(path, false, [&](const FileWalker::Entry& entry) {
        // size holds the allocated space and logicalSize the length in bytes, and the two usually
        // differ because space is given out in blocks. Expected savings in these tests are
        // compared with size. flags is not filled in here, so a test that needs one sets it on the
        // record.
        file = {.path = entry.path,
                .size = entry.allocatedSize,
                .logicalSize = entry.logicalSize,
                .modified = entry.modified,
                .accessed = entry.accessed,
                .device = static_cast<std::int64_t>(entry.device),
                .inode = entry.inode,
                .linkCount = entry.linkCount};
        return FileWalker::Decision::stop;
    });
    return file;
}

// Keeps the order of the sets and of the members within them, so a comparison with the result
// checks the sorting as well as the grouping.
std::vector<std::vector<std::string>> memberPaths(const std::vector<DuplicateFinder::DuplicateSet>& sets) {
    std::vector<std::vector<std::string>> paths;
    for (const auto& set : sets) {
        paths.emplace_back();
        for (const auto& member : set.members) paths.back().push_back(member.path);
    }
    return paths;
}

// Starts from the live runtime, so files are still really opened and read, and clears only the
// source of storage facts. A test that wants such facts assigns its own function to storage on the
// returned value.
DuplicateFinder::Runtime withoutExtentMaps() {
    auto runtime = DuplicateFinder::Runtime::live();
    runtime.storage = {};
    runtime.skipStorageWhereNothingIsShared = false;  // facts a test injects are always asked
    return runtime;
}

// The candidate digest of an open file covers its first and last 4 KiB only (a file of up to
// 8 KiB whole); the full digest covers every byte.
TEST(ContentDigests, AnOpenFilesHeadCoversItsFirstAndLastPiecesOnly) {
    FakeMac mac;
    const std::size_t piece = ContentDigest::kCandidateBytes;
    struct Case {
        std::size_t length;
        std::size_t changed;  // the byte changed in the second file
        bool headDiffers;
    };
    // The lengths sit around the point where the two pieces stop covering the file. With 2 * 4096
    // + 1 = 8193 bytes the last piece starts at 8193 - 4096 = 4097, so byte 4096 lies in neither
    // piece, while byte 4097 is already covered.
    const Case cases[] = {
        {10, 9, true},
        {2 * piece, piece, true},          // read whole
        {2 * piece + 1, piece, false},     // just after the first piece
        {2 * piece + 1, piece + 1, true},  // the first byte of the last piece
        {3 * piece, piece + 7, false},     // the middle
        {3 * piece, 0, true},
        {3 * piece, 3 * piece - 1, true},
    };
    const auto never = [] { return false; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, byte " + std::to_string(c.changed) + " changed");
        const std::string content = pattern(c.length, 3);
        std::string other = content;
        // XOR with a nonzero value is sure to change the byte, whatever the pattern put there.
        other[c.changed] ^= 0x5a;
        const std::string a = mac.file(mac.home() + "/a", content);
        const std::string b = mac.file(mac.home() + "/b", other);
        const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
        const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fa, 0);
        ASSERT_GE(fb, 0);
        const auto length = static_cast<std::int64_t>(c.length);
        // Both digests are taken from the same open descriptors, the head first. The full digest
        // must still cover the file from byte 0, wherever reading the head left the file offset.
        const auto headA = ContentDigest::head(fa, length), headB = ContentDigest::head(fb, length);
        ASSERT_TRUE(headA && headB);
        // Checked in both directions: a change outside the two pieces must leave the heads equal,
        // which is why equal heads alone do not prove that two files are copies.
        EXPECT_EQ(headA->xxh3 != headB->xxh3, c.headDiffers);
        const auto fullA = ContentDigest::full(fa, length, never), fullB = ContentDigest::full(fb, length, never);
        ASSERT_TRUE(fullA && fullB);
        // The full digest tells the files apart in each case, including those whose heads are
        // equal.
        EXPECT_NE(*fullA, *fullB);
        EXPECT_EQ(ContentDigest::hex(fullA->data(), fullA->size()), sha256Hex(content));
        ::close(fa);
        ::close(fb);
    }
}

// The digest by name (a package's sealed resources): nothing for what is not a regular file
// reached without a link, when cancelled, or for a cloud-only file, which is never read.
TEST(ContentDigests, UnreadableMissingLinkedOrCancelledGiveNoDigest) {
    FakeMac mac;
    const std::string content = pattern(1000, 1);
    const std::string file = mac.file(mac.home() + "/a", content);
    const std::string link = mac.symlink(file, mac.home() + "/link");
    const auto never = [] { return false; };
    const auto always = [] { return true; };
    EXPECT_EQ(ContentDigest::fullSha256(file, never), sha256Hex(content));
    EXPECT_FALSE(ContentDigest::fullSha256(mac.home() + "/missing", never));
    EXPECT_FALSE(ContentDigest::fullSha256(mac.home(), never));  // a folder
    EXPECT_FALSE(ContentDigest::fullSha256(link, never));
    EXPECT_FALSE(ContentDigest::fullSha256(file, always));
    // The cancel check answers false the first time and true from the second call on. The digest
    // must therefore ask again after it has begun, even for 1000 bytes, and return nothing rather
    // than a digest of part of the file.
    int asked = 0;
    EXPECT_FALSE(ContentDigest::fullSha256(file, [&] { return ++asked > 1; })) << "cancelled while reading";
    // The third argument replaces the lookup of the file's flags. The file on disk is ordinary and
    // was digested above, so the reported flag is the one thing that can hold the digest back.
    EXPECT_FALSE(ContentDigest::fullSha256(file, never, [](const std::string&) -> std::optional<std::uint32_t> {
        return ClutterRules::kDatalessFlag;
    })) << "a cloud-only file is never read";
}

// Sends one mixed list through the search at once, so that the minimum length, the merging of hard
// links, the head digest and the full digest each have something to sort out.
TEST(DuplicateFiles, CandidatesHardLinksAndDigestStages) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 1);
    std::string middle = content;
    // Flips one bit of byte 100,000. Length and head digest stay the same as those of the
    // original, so this file can be told apart only by its full digest.
    middle[kLength / 2] ^= 1;
    const std::string a = mac.file(home + "/Documents/a.bin", content);
    const std::string aLink = mac.hardLink(a, home + "/Documents/z-link.bin");
    const std::string copy = mac.file(home + "/Desktop/a copy.bin", content);
    const std::string differsInMiddle = mac.file(home + "/Desktop/middle.bin", middle);
    // Two identical files one byte below the minimum of 102,400. The next pair has exactly that
    // length and must be found, which fixes the limit as inclusive.
    const std::string small1 = mac.file(home + "/s1", pattern(102'399, 2));
    const std::string small2 = mac.file(home + "/s2", pattern(102'399, 2));
    const std::string edge1 = mac.file(home + "/e1", pattern(102'400, 3));
    const std::string edge2 = mac.file(home + "/e2", pattern(102'400, 3));
    // One file under two names and no separate copy. Once the names are merged a single file is
    // left at this length, so there is nothing to compare it with.
    const std::string twoLinks = mac.file(home + "/Music/one.bin", pattern(150'000, 4));
    mac.hardLink(twoLinks, home + "/Music/two.bin");

    std::vector<ClutterWalk::File> files;
    for (const auto& path :
         {a, aLink, copy, differsInMiddle, small1, small2, edge1, edge2, twoLinks, home + "/Music/two.bin"}) {
        files.push_back(walked(path));
    }
    // Collects the calls in order, so the test sees how often progress is reported as well as the
    // values.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto sets = DuplicateFinder::fileSets(
        files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home),
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }, withoutExtentMaps());
    // Larger lengths first; two links of one file are one file; 102,399 bytes is never considered.
    EXPECT_EQ(memberPaths(sets), (std::vector<std::vector<std::string>>{{copy, a}, {edge1, edge2}}));
    // Buckets of 200,000 and 102,400 bytes; the 150,000-byte file is one file under two names.
    EXPECT_EQ(progress.size(), 2u);
    // Progress counts buckets of equal length, not files: the calls must be (1, 2) and then (2,
    // 2), although ten names went in.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i], std::make_pair(static_cast<std::int64_t>(i + 1), std::int64_t{2}));
    }
    // Stops the test here if there is no set, since sets[0] on an empty vector is undefined
    // behaviour.
    ASSERT_FALSE(sets.empty());
    EXPECT_FALSE(sets[0].isPackage);
}

TEST(DuplicateFiles, RemovingOneLinkOfAFileWithOtherLinksFreesNothing) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 9);
    const std::string downloaded = mac.file(home + "/Downloads/photo.bin", content);
    mac.hardLink(downloaded, home + "/Pictures/photo-link.bin");
    const std::string copy = mac.file(home + "/Documents/photo.bin", content);
    // The second name in Pictures is left out of the list on purpose. The search can learn of it
    // only from the link count of 2 in the record, against one name walked.
    const auto sets = DuplicateFinder::fileSets({walked(downloaded), walked(copy)}, DuplicateFinder::Scope::everywhere,
                                                ClutterRules(home, home), {}, withoutExtentMaps());
    ASSERT_EQ(sets.size(), 1u);
    std::map<std::string, DuplicateFinder::Member> byPath;
    // Indexed by path so that the checks below do not depend on the order of the members.
    for (const auto& member : sets[0].members) byPath[member.path] = member;
    // Its content stays on disk under the other link, so the Trash would take no space back: that
    // copy is the one kept, and the set frees the other copy.
    EXPECT_EQ(byPath[downloaded].reclaimable, 0);
    // Marks the member as having a name that the list did not contain, which is what brings its
    // reclaimable size down to 0.
    EXPECT_TRUE(byPath[downloaded].namedElsewhere);
    EXPECT_EQ(byPath[copy].reclaimable, byPath[copy].allocated);
    // Leaving out the largest value would give 0 here, as the values are 0 and the size of the
    // copy. The member with the other name is the one left out instead, so the size of the copy
    // remains.
    EXPECT_EQ(sets[0].reclaimable(), byPath[copy].allocated);
}

// A file, a hard link to it and a separate copy: the two names of the file are one copy. The
// group counts files, not names, and what it suggests frees the space it claims: a file goes
// with all its names, and a file with a name outside the scan is kept rather than suggested.
TEST(DuplicateFiles, TheNamesOfOneFileAreOneCopyAndTheSuggestionFreesWhatItClaims) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 11);
    const std::string downloaded = mac.file(home + "/Downloads/photo.bin", content);
    const std::string link = mac.hardLink(downloaded, home + "/Pictures/photo-link.bin");
    const std::string copy = mac.file(home + "/Documents/photo.bin", content);
    // Both cases use the same three names on disk and differ only in which of them were walked.
    // With all three, the file in Downloads goes with its link and the one in Documents stays.
    // Without the link, removing the file in Downloads would free nothing, so the choice turns
    // round and the copy in Documents is suggested.
    struct Case {
        const char* what;
        std::vector<std::string> walkedNames;
        std::string selected;              // the one name of the copy suggested for removal
        std::vector<std::string> removes;  // every name that suggestion removes
    } cases[] = {
        {"every name walked", {downloaded, link, copy}, downloaded, {downloaded, link}},
        {"the link outside the scan", {downloaded, copy}, copy, {copy}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ClutterWalk::File> files;
        for (const auto& name : c.walkedNames) files.push_back(walked(name));
        const auto sets = DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home),
                                                    {}, withoutExtentMaps());
        ASSERT_EQ(sets.size(), 1u);
        // Also guards the case with three names: without merging by file there would be three
        // members, and the saving would be counted twice.
        ASSERT_EQ(sets[0].members.size(), 2u) << "two files, whatever their names";
        // The allocated size, which is the unit that reclaimable() and the item sizes are given
        // in.
        const std::int64_t oneFile = walked(copy).size;
        EXPECT_EQ(sets[0].reclaimable(), oneFile);

        // Takes the sets on to the category shown to the user, to check that the copy selected
        // there agrees with the saving the set claims.
        const auto category = ClutterScanner::duplicates(sets, home, CloudLocations{.home = home}, std::nullopt);
        ASSERT_TRUE(category);
        ASSERT_EQ(category->groups.size(), 1u);
        const CleanGroup& group = category->groups[0];
        EXPECT_EQ(group.subtitle, "2 copies");
        // Adds up what is selected instead of looking for one item, so the final comparison fails
        // both when nothing is selected and when two copies are.
        std::int64_t selectedSize = 0;
        for (const auto& item : group.items) {
            if (!item.selectedByDefault) continue;
            EXPECT_EQ(item.paths.front(), c.selected);
            // The item has to list each walked name of the file, because its blocks are freed only
            // when the last name is gone.
            EXPECT_EQ(item.paths, c.removes);
            selectedSize += item.size;
        }
        EXPECT_EQ(selectedSize, oneFile) << "the suggestion frees exactly one file";
    }
    // Names of one file alone are no duplicates.
    EXPECT_TRUE(DuplicateFinder::fileSets({walked(downloaded), walked(link)}, DuplicateFinder::Scope::everywhere,
                                          ClutterRules(home, home), {}, withoutExtentMaps())
                    .empty());
}

TEST(DuplicateFiles, UnreadableAndZeroAllocatedFilesJoinNoSet) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 5);
    const std::string readable = mac.file(home + "/a.bin", content);
    const std::string gone = mac.file(home + "/b.bin", content);
    // Both files are recorded while they exist, and the second is removed afterwards. Its record
    // still looks like a candidate, so the failure comes when the search tries to open it. That
    // leaves one readable file, and a set needs two.
    auto files = std::vector<ClutterWalk::File>{walked(readable), walked(gone)};
    ::unlink(gone.c_str());
    EXPECT_TRUE(DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {},
                                          withoutExtentMaps())
                    .empty());
    // A sparse file of the same length with no blocks is not a candidate.
    const std::string sparse = mac.sparseFile(home + "/c.bin", kLength);
    // Two sparse files of equal length both read as zeros, so their content would match. They are
    // left out because they take up no space that could be won back.
    const std::string other = mac.sparseFile(home + "/d.bin", kLength);
    EXPECT_TRUE(DuplicateFinder::fileSets({walked(sparse), walked(other)}, DuplicateFinder::Scope::everywhere,
                                          ClutterRules(home, home), {}, withoutExtentMaps())
                    .empty());
}

TEST(DuplicateFiles, SharedStorageFromTheInjectedFactsAndScope) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 6);
    const std::string kept = mac.file(home + "/Documents/a.bin", content);
    const std::string clone = mac.file(home + "/Downloads/a.bin", content);
    // The folder name begins with "Downloads" but is another folder, so a plain comparison of path
    // prefixes would wrongly count this pair. The extra byte of length keeps the pair in a bucket
    // of its own.
    const std::string sibling = mac.file(home + "/Downloads old/x.bin", pattern(kLength + 1, 8));
    const std::string siblingCopy = mac.file(home + "/Documents/x.bin", pattern(kLength + 1, 8));
    const std::vector<ClutterWalk::File> files{walked(kept), walked(clone), walked(sibling), walked(siblingCopy)};
    auto runtime = withoutExtentMaps();
    // Gives made-up facts for the first pair and none for the second. A private size of 4096 means
    // that removing the clone frees just that much, and the negative size checks the lower limit
    // of 0.
    runtime.storage = [&](const std::string& path) -> std::optional<DuplicateFinder::StorageFacts> {
        if (path == clone) return DuplicateFinder::StorageFacts{.privateSize = 4096, .mayShareBlocks = true};
        if (path == kept) return DuplicateFinder::StorageFacts{.privateSize = -5, .mayShareBlocks = true};
        return std::nullopt;
    };
    const auto everywhere =
        DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {}, runtime);
    // Both pairs are found without the restriction, so the missing pair in the next result is due
    // to the scope and not to the content.
    ASSERT_EQ(everywhere.size(), 2u);
    const auto downloads = DuplicateFinder::fileSets(files, DuplicateFinder::Scope::involvingDownloads,
                                                     ClutterRules(home, home), {}, runtime);
    // The whole set is returned, including the copy in Documents: the scope asks whether a set
    // touches Downloads and does not filter its members.
    ASSERT_EQ(memberPaths(downloads), (std::vector<std::vector<std::string>>{{kept, clone}}));
    const auto& members = downloads[0].members;
    EXPECT_TRUE(members[0].sharesStorage);
    EXPECT_EQ(members[0].reclaimable, 0);  // raised to 0
    EXPECT_TRUE(members[1].sharesStorage);
    EXPECT_EQ(members[1].reclaimable, 4096);
    // Shared storage lowers what a member frees, but not the allocated size it reports.
    EXPECT_EQ(members[1].allocated, walked(clone).size);
    // The values are 0 and 4096, and the set leaves out the largest: 4096 - 4096 = 0.
    EXPECT_EQ(downloads[0].reclaimable(), 0);
    EXPECT_EQ(downloads[0].kind, "other");

    // A file whose first name lies elsewhere and whose other name lies in Downloads involves
    // Downloads.
    const std::string content2 = pattern(kLength + 2, 12);
    const std::string named = mac.file(home + "/Documents/b.bin", content2);
    const std::string downloadedName = mac.hardLink(named, home + "/Downloads/b.bin");
    const std::string copyElsewhere = mac.file(home + "/Music/b.bin", content2);
    // The name outside Downloads comes first in the list, so a check of the first name alone would
    // miss the set.
    const auto throughLink = DuplicateFinder::fileSets({walked(named), walked(downloadedName), walked(copyElsewhere)},
                                                       DuplicateFinder::Scope::involvingDownloads,
                                                       ClutterRules(home, home), {}, withoutExtentMaps());
    ASSERT_EQ(throughLink.size(), 1u);
    EXPECT_EQ(throughLink[0].members.size(), 2u);
}

TEST(DuplicateFiles, ExtentMapsOfAFileSystemThatNeverSharesBlocks) {
    FakeMac mac;
    const std::string file = mac.file(mac.home() + "/a.bin", pattern(kLength, 11));
    // A file just written shares nothing, whatever the file system; one that keeps no extent
    // map gives no facts, and its copies count as sharing nothing.
    if (const auto facts = DuplicateFinder::extentFacts(file)) {
        EXPECT_FALSE(facts->mayShareBlocks);
        // At least the length, and usually more, because space is given out in whole blocks: with
        // blocks of 4096 bytes, 200,000 bytes take 49 blocks, or 200,704 bytes.
        EXPECT_GE(facts->privateSize, static_cast<std::int64_t>(kLength));
    }
    EXPECT_FALSE(DuplicateFinder::extentFacts(mac.home() + "/missing"));
    EXPECT_FALSE(DuplicateFinder::extentFacts(mac.home())) << "a folder has no extents of its own";
}

TEST(DuplicateFiles, GroupsAndCancellation) {
    FakeMac mac;
    const std::string home = mac.home();
    // a, b and c identical; d and e identical; all of one length, so one bucket.
    std::vector<ClutterWalk::File> files;
    // The names come in mixed order with the two contents interleaved, so the sorted groups
    // expected below cannot simply repeat the input order.
    for (const auto& [name, seed] :
         std::vector<std::pair<std::string, unsigned>>{{"c", 22}, {"a", 22}, {"d", 21}, {"b", 22}, {"e", 21}}) {
        files.push_back(walked(mac.file(home + "/" + name, pattern(kLength, seed))));
    }
    const auto groups = DuplicateFinder::identicalGroups(
        files, [] { return false; }, withoutExtentMaps());
    std::vector<std::vector<std::string>> paths;
    for (const auto& group : groups) {
        paths.emplace_back();
        for (const auto& file : group) paths.back().push_back(file.path);
    }
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{home + "/a", home + "/b", home + "/c"},
                                                            {home + "/d", home + "/e"}}));
    // Here cancellation arrives through the function argument and gives an empty result, unlike
    // fileSets() further down, which throws.
    EXPECT_TRUE(DuplicateFinder::identicalGroups(
                    files, [] { return true; }, withoutExtentMaps())
                    .empty());
    EXPECT_TRUE(DuplicateFinder::identicalGroups(
                    {files[0]}, [] { return false; }, withoutExtentMaps())
                    .empty());

    // A cancelled search throws, even with nothing to hash.
    std::stop_source stop;
    stop.request_stop();
    // fileSets() is given no cancel function, so it has to find the stop request through this
    // scope. The scope is opened after the files are walked, and stop is declared before it so
    // that it outlives it.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    EXPECT_THROW(DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {},
                                           withoutExtentMaps()),
                 concurrency::CancellationError);
    EXPECT_THROW(DuplicateFinder::fileSets({}, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {},
                                           withoutExtentMaps()),
                 concurrency::CancellationError);
}

TEST(DuplicateFiles, AFileThatBecameCloudOnlyIsNeverRead) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 30);
    const std::string a = mac.file(home + "/a", content);
    const std::string b = mac.file(home + "/b", content);
    const std::string c = mac.file(home + "/c", content);
    auto runtime = withoutExtentMaps();
    // Reports b as cloud-only at the time of the search, although its record says nothing of the
    // kind. On disk b is readable and identical to the others, so it would join the set if the
    // flag were not asked for again.
    runtime.flags = [&](const std::string& path) -> std::optional<std::uint32_t> {
        return path == b ? ClutterRules::kDatalessFlag : 0u;
    };
    auto files = std::vector<ClutterWalk::File>{walked(a), walked(b), walked(c)};
    EXPECT_EQ(memberPaths(DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home),
                                                    {}, runtime)),
              (std::vector<std::vector<std::string>>{{a, c}}));
    // Now b drops out through the runtime and c through its own record, which leaves a with no
    // partner.
    files[2].flags = ClutterRules::kDatalessFlag;  // cloud-only when walked: not a candidate
    EXPECT_TRUE(
        DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {}, runtime)
            .empty());
}

// Only the file the walk saw is read: a name that now leads to another file (replaced, or made a
// link), or to content of another length, joins no set, even when that content is a copy.
TEST(DuplicateFiles, ANameThatNoLongerLeadsToTheWalkedFileJoinsNoSet) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string content = pattern(kLength, 40);
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& original)> change;
    };
    // Each change leaves a name that still opens and would look like a copy to a search that
    // trusted the name: the first two lead to the same content, and the third begins with it.
    const std::vector<Case> cases{
        {"replaced by a new file with the same content",
         [&](const std::string& path, const std::string&) {
             // Made before the old one goes, so that it cannot take over its inode number.
             mac.file(path + ".new", content);
             ::rename((path + ".new").c_str(), path.c_str());
         }},
        {"replaced by a link to the copy",
         [&](const std::string& path, const std::string& original) {
             ::unlink(path.c_str());
             mac.symlink(original, path);
         }},
        {"grown since the walk", [&](const std::string& path, const std::string&) { mac.file(path, content + "x"); }},
    };
    // Gives each case fresh names, so what one change leaves behind cannot affect the next.
    int round = 0;
    for (const auto& each : cases) {
        const std::string original = mac.file(home + "/a" + std::to_string(round), content);
        const std::string changed = mac.file(home + "/b" + std::to_string(round), content);
        ++round;
        // The records must be taken before the change, since the test is about a difference
        // between them and the disk.
        const std::vector<ClutterWalk::File> files{walked(original), walked(changed)};
        each.change(changed, original);
        EXPECT_TRUE(DuplicateFinder::fileSets(files, DuplicateFinder::Scope::everywhere, ClutterRules(home, home), {},
                                              withoutExtentMaps())
                        .empty())
            << each.what;
        // identicalGroups() is called directly as well, so the check of the walked file has to
        // hold for callers that do not come through fileSets().
        EXPECT_TRUE(DuplicateFinder::identicalGroups(
                        files, [] { return false; }, withoutExtentMaps())
                        .empty())
            << each.what;
    }
}

// The digest of an open file is taken only of content of exactly the length it was checked at.
TEST(ContentDigests, AnOpenFileIsDigestedAtTheLengthItWasCheckedAt) {
    FakeMac mac;
    const std::string content = pattern(kLength, 41);
    const std::string path = mac.file(mac.home() + "/a.bin", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto never = [] { return false; };
    const auto digest = ContentDigest::full(fd, static_cast<std::int64_t>(kLength), never);
    ASSERT_TRUE(digest);
    EXPECT_EQ(ContentDigest::hex(digest->data(), digest->size()), sha256Hex(content));
    // The two wrong lengths differ from the real one by a single byte. The digest is refused in
    // both directions, instead of being taken of a shortened or incomplete file.
    EXPECT_FALSE(ContentDigest::full(fd, static_cast<std::int64_t>(kLength) - 1, never)) << "longer than checked";
    EXPECT_FALSE(ContentDigest::full(fd, static_cast<std::int64_t>(kLength) + 1, never)) << "shorter than checked";
    EXPECT_FALSE(ContentDigest::full(fd, static_cast<std::int64_t>(kLength), [] { return true; }));
    ::close(fd);
}

// The largest value occurs twice, and just one of the two is left out: 30 + 10 + 30 - 30 = 40.
// With a single member its own value is taken off again, 30 - 30 = 0, because the last copy is
// never counted as a saving.
TEST(DuplicateFiles, SetReclaimableLeavesOutOneLargestValue) {
    DuplicateFinder::DuplicateSet set;
    for (std::int64_t value : {30, 10, 30})
        set.members.push_back({.path = std::to_string(value), .reclaimable = value});
    EXPECT_EQ(set.reclaimable(), 40);
    set.members.resize(1);
    EXPECT_EQ(set.reclaimable(), 0);
}

}  // namespace duplicate_finder_tests
}  // namespace sorvanto
