#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/XProtectByteSearch.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace xprotect_byte_search_tests {

using sorvanto::XProtectByteSearch;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::TestSigner;
using Piece = XProtectByteSearch::Piece;

std::set<int> foundIn(const XProtectByteSearch& search, const std::vector<std::uint8_t>& bytes) {
    return search.search(bytes.data(), bytes.size());
}

TEST(XProtectByteSearchTest, FindsOverlappingAndRepeatedPieces) {
    auto search = XProtectByteSearch::make({{0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x11}, {0xBA, 0xBE, 0x00, 0x11}, {0x99}});
    ASSERT_TRUE(search);
    EXPECT_EQ(foundIn(*search, {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x11}), (std::set<int>{0, 1}));
    EXPECT_EQ(foundIn(*search, {0x01, 0xBA, 0xBE, 0x00, 0x11, 0x99}), (std::set<int>{1, 2}));
    EXPECT_EQ(foundIn(*search, {0xCA, 0xFE, 0xBA, 0xBE, 0x00}), (std::set<int>{}));

    auto twice = XProtectByteSearch::make({{1, 2, 3, 4}, {1, 2, 3, 4}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(foundIn(*twice, {0, 1, 2, 3, 4, 5}), (std::set<int>{0, 1}));

    // Suffix chains: every shorter piece ending at the same byte is reported.
    auto chain = XProtectByteSearch::make({{7, 7, 7, 7}, {7, 7, 7}, {7, 7}, {7}, {}});
    ASSERT_TRUE(chain);
    EXPECT_EQ(foundIn(*chain, {7, 7, 7}), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(foundIn(*chain, {7, 7, 7, 7, 7}), (std::set<int>{0, 1, 2, 3}));

    auto none = XProtectByteSearch::make({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->stateCount(), 1u);
    EXPECT_TRUE(foundIn(*none, {1, 2, 3}).empty());
}

TEST(XProtectByteSearchTest, ScansFilesAcrossChunksWithinTheLimit) {
    TemporaryFolder folder;
    const Piece piece{0xDE, 0xAD, 0xBE, 0xEF, 0x42};
    auto search = XProtectByteSearch::make({piece});
    ASSERT_TRUE(search);

    // The piece starts two bytes before the end of the first 1 MiB chunk.
    std::vector<std::uint8_t> bytes(XProtectByteSearch::kChunkSize + 100, 0);
    std::copy(piece.begin(), piece.end(), bytes.begin() + XProtectByteSearch::kChunkSize - 2);
    const std::string file = folder / "straddle";
    TestSigner::writeFile(file, bytes);
    auto result = search->scan(file, static_cast<std::int64_t>(bytes.size()), false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->found, (std::set<int>{0}));
    EXPECT_FALSE(result->digest);
    // One byte under the file's size is too little.
    EXPECT_FALSE(search->scan(file, static_cast<std::int64_t>(bytes.size()) - 1, false));

    const std::string empty = folder / "empty";
    TestSigner::writeFile(empty, std::string());
    auto digest = search->scan(empty, 0, true);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->digest, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    const std::string link = folder / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(search->scan(link, 1 << 30, false));
    EXPECT_FALSE(search->scan(folder.path(), 1 << 30, false));
    EXPECT_FALSE(search->scan(folder / "missing", 1 << 30, false));
}

// What a plain search for each piece finds.
std::set<int> plainSearch(const std::vector<Piece>& pieces, const std::vector<std::uint8_t>& bytes) {
    std::set<int> found;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].empty() || bytes.size() < pieces[k].size()) continue;
        if (::memmem(bytes.data(), bytes.size(), pieces[k].data(), pieces[k].size())) found.insert(static_cast<int>(k));
    }
    return found;
}

// The search skips positions that cannot begin a piece; whatever the pieces and the bytes, it
// must find exactly what a plain search finds, in memory and across the chunks of a file.
TEST(XProtectByteSearchTest, AgreesWithAPlainSearch) {
    TemporaryFolder folder;
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 60; ++round) {
        // Small alphabets make pieces overlap, repeat and nest.
        const unsigned alphabet = 2 + next() % (round % 3 == 0 ? 3 : 250);
        std::vector<Piece> pieces;
        const int count = 1 + static_cast<int>(next() % 12);
        for (int k = 0; k < count; ++k) {
            Piece piece(next() % 7);
            for (auto& b : piece) b = static_cast<std::uint8_t>(next() % alphabet);
            pieces.push_back(piece);
        }
        std::vector<std::uint8_t> bytes(next() % 3000);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(next() % alphabet);
        auto search = XProtectByteSearch::make(pieces);
        ASSERT_TRUE(search);
        EXPECT_EQ(foundIn(*search, bytes), plainSearch(pieces, bytes)) << "round " << round;
    }

    // Across the 1 MiB pieces a file is read in: every offset around the boundary.
    const std::vector<Piece> pieces = {{0, 0, 1}, {0, 1}, {1}, {0, 0, 0, 0, 0, 0, 2}, {5, 5}};
    auto search = XProtectByteSearch::make(pieces);
    ASSERT_TRUE(search);
    for (std::size_t offset = XProtectByteSearch::kChunkSize - 8; offset <= XProtectByteSearch::kChunkSize + 1;
         ++offset) {
        std::vector<std::uint8_t> bytes(XProtectByteSearch::kChunkSize + 16, 0);
        bytes[offset] = 2;
        bytes[offset - 1 + 5] = 5;
        bytes[offset + 5] = 5;
        const std::string file = folder / ("boundary" + std::to_string(offset));
        TestSigner::writeFile(file, bytes);
        auto result = search->scan(file, 1 << 30, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->found, plainSearch(pieces, bytes)) << offset;
    }
}

// The table takes 512 bytes per state: piece lists needing more states than the cap are refused
// rather than allocated.
TEST(XProtectByteSearchTest, RefusesPieceListsBeyondTheStateCap) {
    EXPECT_TRUE(XProtectByteSearch::make({Piece(9, 1)}, 10));
    EXPECT_FALSE(XProtectByteSearch::make({Piece(10, 1)}, 10));
    // Shared prefixes share states.
    EXPECT_TRUE(XProtectByteSearch::make({Piece{1, 2, 3, 4}, Piece{1, 2, 3, 5}}, 6));
    EXPECT_FALSE(XProtectByteSearch::make({Piece{1, 2, 3, 4}, Piece{2, 2, 3, 5}}, 6));

    // 1 + 256 + 4 x 8200 states; 8000 pieces need 1 + 256 + 4 x 8000.
    std::vector<Piece> many;
    for (int i = 0; i < 8200; ++i) {
        many.push_back(Piece{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0xAA, 0xBB, 0xCC});
    }
    EXPECT_FALSE(XProtectByteSearch::make(many));
    many.resize(8000);
    auto fits = XProtectByteSearch::make(many);
    ASSERT_TRUE(fits);
    EXPECT_LE(fits->stateCount(), XProtectByteSearch::kMaximumStates);
}

}  // namespace xprotect_byte_search_tests
