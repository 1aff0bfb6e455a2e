/*
 * Checks how pictures are paired and grouped by the number of bits in which their 64-bit hashes
 * differ. Fingerprints are built by hand with `print` and `flip`, so the distance of a pair is
 * known beforehand and no image is decoded. They then go through the pair search, the joined
 * comparison and the grouping. Results name a picture by its position in the input, so the order
 * in which prints are added matters. The last test works on file records alone and checks which of
 * them qualify for comparison at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "modules/clutter/SimilarImageFinder.h"

namespace sorvanto {
namespace similar_image_finder_tests {

using SimilarImageFinder::Pair;

// A fingerprint whose first hash is `base` with the lowest `flipped` bits turned over; the
// turned hashes are far from everything unless given.
ImageFingerprint print(std::uint64_t first, std::optional<Date> captured = std::nullopt,
                       std::vector<std::uint64_t> turned = {}) {
    ImageFingerprint f;
    f.hashes = {first};
    for (std::size_t k = 0; k < 3; ++k) {
        // The three filler hashes each differ from `kBase` in 32 of 64 bits, far beyond the widest
        // distance tested here, so a pair in these tests is decided by the first hashes unless
        // `turned` is given.
        f.hashes.push_back(k < turned.size() ? turned[k] : 0xAAAA'AAAA'AAAA'AAAAull ^ (k * 0x1111));
    }
    f.captured = captured;
    return f;
}

// Turns bits over from the top one downwards, so the result lies exactly `bits` away from `value`.
// Two flips of the same value overlap: flip(v, 2) and flip(v, 9) are 7 apart, not 11. `bits` must
// stay within 0 to 64, or the shift count goes negative.
std::uint64_t flip(std::uint64_t value, int bits) {
    for (int k = 0; k < bits; ++k) value ^= std::uint64_t{1} << (63 - k);
    return value;
}

const std::uint64_t kBase = 0x0F0F'3C3C'5A5A'00FFull;

TEST(SimilarImageFinder, DistancesFallIntoMatchDoubtDateAndTurnChecks) {
    const Date shot = std::chrono::system_clock::now();
    struct Case {
        int bits;
        std::optional<double> secondsApart;
        bool match, unconfirmed;
    };
    // Each limit is probed on both sides. Up to 6 bits is a match and 7 to 12 is doubtful,
    // whatever the dates. From 13 to 20 bits a pair is doubtful only if both pictures have a date
    // and these lie at most 30 seconds apart: 20 bits at 30.0 s passes, 15 bits at 30.5 s does
    // not. At 21 bits even one second apart is no help.
    const std::vector<Case> cases{
        {6, std::nullopt, true, false},   {7, std::nullopt, false, true}, {12, std::nullopt, false, true},
        {13, std::nullopt, false, false}, {13, 5.0, false, true},         {20, 30.0, false, true},
        {15, 30.5, false, false},         {21, 1.0, false, false},
    };
    for (const auto& c : cases) {
        std::vector<ImageFingerprint> prints{
            print(kBase, shot),
            print(flip(kBase, c.bits),
                  c.secondsApart
                      ? std::optional<Date>(shot + std::chrono::milliseconds(static_cast<long>(*c.secondsApart * 1000)))
                      : std::nullopt)};
        if (!c.secondsApart) prints[1].captured.reset();
        const auto candidates = SimilarImageFinder::candidatePairs(prints, {});
        EXPECT_EQ(candidates.matches.size(), c.match ? 1u : 0u) << c.bits;
        EXPECT_EQ(candidates.unconfirmed.size(), c.unconfirmed ? 1u : 0u) << c.bits;
    }
}

TEST(SimilarImageFinder, TurnedHashesOfTheLowerIndexOnlyMatchTurnedCopies) {
    // All 64 bits differ from `kBase`, so the two first hashes can never match and only a turned
    // hash can join the pair.
    const std::uint64_t turnedCopy = ~kBase;
    // The lower index's quarter-turn hash is within 6 bits of the other's first hash.
    auto candidates =
        SimilarImageFinder::candidatePairs({print(kBase, {}, {flip(turnedCopy, 6)}), print(turnedCopy)}, {});
    EXPECT_EQ(candidates.matches, (std::vector<Pair>{{0, 1}}));
    // The same relation from the higher index is not looked at.
    candidates = SimilarImageFinder::candidatePairs({print(turnedCopy), print(kBase, {}, {turnedCopy})}, {});
    EXPECT_TRUE(candidates.matches.empty());
}

TEST(SimilarImageFinder, ChunksGiveTheSameResultInTheSameOrder) {
    // The expected lists are worked out by a plain double loop, lower index first, and compared
    // with order included. A search that splits the work must therefore put its partial results
    // back together in index order.
    for (int count : {33, 34, 200}) {
        std::vector<ImageFingerprint> prints;
        std::mt19937_64 random(static_cast<unsigned>(count));
        // Every third print is a near copy of `kBase`. Two of these differ by the difference of
        // their flip counts, 0 to 10, which gives both matches and doubtful pairs. The rest are
        // random but seeded with the count, so a failure can be repeated.
        for (int i = 0; i < count; ++i) prints.push_back(print(i % 3 == 0 ? flip(kBase, i % 11) : random()));
        const auto candidates = SimilarImageFinder::candidatePairs(prints, {});
        std::vector<Pair> matches;
        std::vector<Pair> unconfirmed;
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                // First hashes are enough here: no print has a date or a turned hash of its own,
                // so the wider date limit and the turn check add no pairs.
                const int d = std::popcount(prints[i].hashes[0] ^ prints[j].hashes[0]);
                if (d <= 6)
                    matches.push_back({i, j});
                else if (d <= 12)
                    unconfirmed.push_back({i, j});
            }
        }
        EXPECT_EQ(candidates.matches, matches) << count;
        EXPECT_EQ(candidates.unconfirmed, unconfirmed) << count;
    }
}

TEST(SimilarImageFinder, GroupsAreConnectedSetsByTheirSmallestMember) {
    // 0 and 9 share no pair but are joined through 5. Pictures in no pair, such as 1 or 4, do not
    // appear as groups of one.
    EXPECT_EQ(SimilarImageFinder::groups(10, {{0, 5}, {5, 9}, {2, 3}}),
              (std::vector<std::vector<int>>{{0, 5, 9}, {2, 3}}));
    // The order within a pair and a repeated pair make no difference to the result.
    EXPECT_EQ(SimilarImageFinder::groups(5, {{3, 1}, {1, 3}}), (std::vector<std::vector<int>>{{1, 3}}));
    EXPECT_TRUE(SimilarImageFinder::groups(4, {}).empty());
    EXPECT_TRUE(SimilarImageFinder::candidatePairs({}, {}).matches.empty());
    EXPECT_TRUE(SimilarImageFinder::candidatePairs({print(kBase)}, {}).matches.empty());
}

TEST(SimilarImageFinder, CancellationStopsThePairSearch) {
    // A hundred equal prints would give 4950 matches, so an empty result can only come from the
    // cancellation. It is reported by returning nothing, not by throwing.
    std::vector<ImageFingerprint> prints(100, print(kBase));
    const auto candidates = SimilarImageFinder::candidatePairs(prints, [] { return true; });
    EXPECT_TRUE(candidates.matches.empty());
    const auto comparison = SimilarImageFinder::compare(prints, [] { return true; });
    auto linked = comparison.linked;
    EXPECT_TRUE(linked.sets().empty());
}

// Blank frames all hash alike. They must join no group, and comparing them must not build a
// list of every pair of them.
TEST(SimilarImageFinder, NearUniformPicturesTakeNoPart) {
    std::vector<ImageFingerprint> prints;
    for (int i = 0; i < 1000; ++i) {
        auto blank = print(1);  // the hash of a blank frame: only the first coefficient set
        blank.nearUniform = true;
        prints.push_back(blank);
    }
    // Flip counts 0, 2 and 9 give distances of 2, 9 and 7: one match and two doubtful pairs. Their
    // indices start at 1000 because the skipped blanks still count as positions.
    prints.push_back(print(kBase));
    prints.push_back(print(flip(kBase, 2)));
    prints.push_back(print(flip(kBase, 9)));
    const auto candidates = SimilarImageFinder::candidatePairs(prints, {});
    EXPECT_EQ(candidates.matches, (std::vector<Pair>{{1000, 1001}}));
    EXPECT_EQ(candidates.unconfirmed, (std::vector<Pair>{{1000, 1002}, {1001, 1002}}));
    auto comparison = SimilarImageFinder::compare(prints, {});
    // With no doubtful pair confirmed, 1002 stays out of the group.
    EXPECT_EQ(SimilarImageFinder::groups(comparison.linked, {}), (std::vector<std::vector<int>>{{1000, 1001}}));
}

// The comparison the scanner runs joins the sure matches without listing them and leaves out
// doubtful pairs the matches already join; its groups are those of the full pair lists.
TEST(SimilarImageFinder, ComparisonGivesTheGroupsOfThePairLists) {
    std::mt19937_64 random(5);
    std::vector<ImageFingerprint> prints;
    for (int family = 0; family < 30; ++family) {
        const std::uint64_t base = random();
        // Members get 0, 4, 8, 12 and 3 flipped bits, so neighbours 4 bits apart match and chain a
        // whole family together. In a family of three, 0 and 8 are a doubtful pair that the chain
        // has already joined; such pairs are what `compare` leaves out.
        for (int member = 0; member < 1 + family % 5; ++member) prints.push_back(print(flip(base, (member * 4) % 13)));
    }
    // Scatters the families, so that related prints are not neighbours in the input.
    std::shuffle(prints.begin(), prints.end(), random);
    const auto candidates = SimilarImageFinder::candidatePairs(prints, {});
    const auto comparison = SimilarImageFinder::compare(prints, {});
    for (const auto& pair : comparison.unconfirmed) {
        EXPECT_NE(std::find(candidates.unconfirmed.begin(), candidates.unconfirmed.end(), pair),
                  candidates.unconfirmed.end());
    }
    EXPECT_LT(comparison.unconfirmed.size(), candidates.unconfirmed.size());
    // Every doubtful pair confirmed, and none.
    for (bool confirmAll : {true, false}) {
        // Both sides must confirm the same choice. A doubtful pair within an already joined set
        // cannot change the groups, so the shorter list has to give the same result as the full
        // one.
        auto all = candidates.matches;
        if (confirmAll) all.insert(all.end(), candidates.unconfirmed.begin(), candidates.unconfirmed.end());
        const auto confirmed = confirmAll ? comparison.unconfirmed : std::vector<Pair>{};
        EXPECT_EQ(SimilarImageFinder::groups(comparison.linked, confirmed),
                  SimilarImageFinder::groups(static_cast<int>(prints.size()), all))
            << confirmAll;
    }
}

TEST(SimilarImageFinder, CandidatesAreLargeLocalPicturesOutsideDesignFormats) {
    SimilarImageFinder::TypeCache types;
    // `length` is the file's logical size, which the 102,400 byte minimum applies to, while `size`
    // is the space it takes on disk. The two are set apart so that each can rule a file out alone.
    const auto file = [](std::string path, std::int64_t length, std::uint32_t flags = 0, std::int64_t size = 4096) {
        ClutterWalk::File f;
        f.path = std::move(path);
        f.logicalSize = length;
        f.size = size;
        f.flags = flags;
        return f;
    };
    EXPECT_FALSE(SimilarImageFinder::isCandidate(file("/p/a.jpg", 102'399), types));
    EXPECT_TRUE(SimilarImageFinder::isCandidate(file("/p/a.jpg", 102'400), types));
    EXPECT_TRUE(SimilarImageFinder::isCandidate(file("/p/photo.JPG", 500'000), types));
    EXPECT_TRUE(SimilarImageFinder::isCandidate(file("/p/shot.heic", 500'000), types));
    // Long enough, but with nothing stored on disk.
    EXPECT_FALSE(SimilarImageFinder::isCandidate(file("/p/a.jpg", 500'000, 0, 0), types));
    EXPECT_FALSE(SimilarImageFinder::isCandidate(file("/p/a.jpg", 500'000, ClutterRules::kDatalessFlag), types));
    for (const char* path : {"/p/drawing.SVG", "/p/scan.pdf", "/p/layers.psd", "/p/icon.ico", "/p/noextension",
                             "/p/notes.txt", "/p/film.mov", "/p/unknown.zzqx"}) {
        EXPECT_FALSE(SimilarImageFinder::isCandidate(file(path, 500'000), types)) << path;
    }
    // The cache is keyed by extension without the dot. Refused extensions are remembered as false
    // too, and `at` would throw if the entry were missing.
    EXPECT_EQ(types.count("jpg"), 1u);
    EXPECT_FALSE(types.at("zzqx"));
}

}  // namespace similar_image_finder_tests
}  // namespace sorvanto
