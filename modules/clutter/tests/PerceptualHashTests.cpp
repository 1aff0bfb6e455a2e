/*
 * Checks the fingerprint used to find similar pictures, from the arithmetic up to real image
 * files. A picture is decoded to a small grey image, reduced to a 32 × 32 grid, turned into 64
 * low-frequency coefficients by a cosine transform, and then into a 64-bit hash with one bit per
 * coefficient. The first tests feed numbers straight into single stages; the later ones write JPEG
 * files to a temporary folder and compare hashes by the number of differing bits, since
 * compression shifts a few of them. The last group covers the decoder itself: damaged input,
 * thumbnail sizes and orientation.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imagedecoder/DecoderPool.h"
#include "modules/clutter/PerceptualHash.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace perceptual_hash_tests {

namespace Images = testsupport::TestImages;
using testsupport::TemporaryFolder;

// The number of bits in which two hashes differ: 0 for equal hashes, 64 for opposite ones.
int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

// Writes the picture as a JPEG and fingerprints it through the same call the program uses on
// files. The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
// function with a result does not allow; on failure the caller gets an empty fingerprint.
ImageFingerprint fingerprintOf(const TemporaryFolder& folder, const std::string& name, const Images::Rgb& image,
                               const std::optional<Images::Exif>& exif = std::nullopt, int quality = 90) {
    const std::string path = folder / name;
    EXPECT_TRUE(Images::writeJpeg(path, image, quality, exif));
    auto fingerprint = PerceptualHash::fingerprint(path);
    EXPECT_TRUE(fingerprint.has_value()) << name;
    return fingerprint.value_or(ImageFingerprint{});
}

TEST(PerceptualHash, CosineTableIsTheOrthonormalBasis) {
    // Eight rows of 32 values, so row u, column k is at u * 32 + k. Row 0 is constant at
    // sqrt(1/32) ≈ 0.17678, and the other rows are scaled by sqrt(2/32) = 0.25.
    const auto& c = PerceptualHash::cosine();
    EXPECT_NEAR(c[0], 0.1767766952966369, 1e-15);
    EXPECT_NEAR(c[1 * 32 + 0], 0.25 * std::cos(M_PI / 64.0), 1e-15);
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double dot = 0;
            // The product of two rows must be 1 for a row with itself and 0 otherwise. That is
            // what lets the coefficients be compared with each other on one scale.
            for (int k = 0; k < 32; ++k) dot += c[u * 32 + k] * c[v * 32 + k];
            EXPECT_NEAR(dot, u == v ? 1.0 : 0.0, 1e-12) << u << "," << v;
        }
    }
}

TEST(PerceptualHash, LowFrequenciesOfAFlatGridAreItsMeanTimes32) {
    const auto low = PerceptualHash::lowFrequencies(std::vector<double>(1024, 100.0));
    // The first coefficient is the sum of all cells times 1/32: 1,024 × 100 / 32 = 3,200. A flat
    // grid has no variation, so the other 63 are zero up to rounding.
    EXPECT_NEAR(low[0], 3200.0, 1e-9);
    for (std::size_t k = 1; k < 64; ++k) EXPECT_NEAR(low[k], 0.0, 1e-9) << k;
}

TEST(PerceptualHash, BitsCompareWithTheMedianOfTheOthersAndTheFirstTakesPart) {
    std::vector<double> coefficients(64);
    for (int k = 0; k < 64; ++k) coefficients[static_cast<std::size_t>(k)] = k;  // others 1..63, median 32
    const std::uint64_t value = PerceptualHash::bits(coefficients);
    // Bit k belongs to coefficient k and is set when the coefficient is strictly greater than the
    // median. Coefficient 32 equals the median, so its bit stays 0.
    for (int k = 0; k < 64; ++k) EXPECT_EQ((value >> k) & 1u, k > 32 ? 1u : 0u) << k;
    coefficients[0] = 1000;  // the first coefficient is compared, though not part of the median
    EXPECT_EQ(PerceptualHash::bits(coefficients) & 1u, 1u);
    coefficients[40] = std::nan("");
    // Coefficient 40 had its bit set before. A comparison with NaN is false, so the bit becomes 0.
    EXPECT_EQ((PerceptualHash::bits(coefficients) >> 40) & 1u, 0u);
    // All values equal the median, and a tie gives 0, so the whole hash is 0.
    EXPECT_EQ(PerceptualHash::bits(std::vector<double>(64, 0.0)), 0u);
}

TEST(PerceptualHash, GridCellsAverageTheirBlockOrRepeatAPixel) {
    auto small = GrayImage::make({3, 3, {0, 10, 20, 30, 40, 50, 60, 70, 80}});
    ASSERT_TRUE(small);
    // The image is smaller than the grid, so pixels are repeated: cell 31 of the first row takes
    // the third pixel, 20, and the last cell takes the last pixel, 80.
    const auto grid = small->reduced(32);
    EXPECT_EQ(grid[0], 0.0);
    EXPECT_EQ(grid[31], 20.0);
    EXPECT_EQ(grid[31 * 32 + 31], 80.0);
    auto four = GrayImage::make({4, 4, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}});
    ASSERT_TRUE(four);
    // Each cell is the mean of a 2 × 2 block. The first is (0 + 2 + 8 + 10) / 4 = 5, the last (20
    // + 22 + 28 + 30) / 4 = 25.
    EXPECT_EQ(four->reduced(2), (std::vector<double>{5.0, 9.0, 21.0, 25.0}));
    // Both sides need at least 3 pixels: the 3 × 3 image above is accepted, while a side of 2 is
    // refused whichever way round it is.
    EXPECT_FALSE(GrayImage::make({2, 5, std::vector<std::uint8_t>(10)}));
    EXPECT_FALSE(GrayImage::make({5, 2, std::vector<std::uint8_t>(10)}));
}

// A fingerprint holds four hashes, one per quarter turn, so a turned copy can be found without
// decoding it again. Here the predicted hashes are held against those of pictures that were really
// turned.
TEST(PerceptualHash, TurnedHashesAreTheHashesOfTheTurnedPicture) {
    TemporaryFolder folder("phash");
    const auto picture = Images::photo(256, 256, 7);
    const auto base = fingerprintOf(folder, "base.jpg", picture, std::nullopt, 100);
    const auto quarter = fingerprintOf(folder, "quarter.jpg", Images::turned(picture, 1), std::nullopt, 100);
    const auto half = fingerprintOf(folder, "half.jpg", Images::turned(picture, 2), std::nullopt, 100);
    ASSERT_EQ(base.hashes.size(), 4u);
    // Either of the two quarter turns may match, so the test does not fix which direction index 1
    // stands for. The allowance of 2 bits is for differences left by JPEG compression.
    EXPECT_LE(std::min(distance(quarter.hashes[0], base.hashes[1]), distance(quarter.hashes[0], base.hashes[3])), 2);
    EXPECT_LE(distance(half.hashes[0], base.hashes[2]), 2);
    // The counter-check: unturned, the two hashes are far apart, so the close matches above do not
    // come from a hash that ignores rotation.
    EXPECT_GT(distance(quarter.hashes[0], base.hashes[0]), 12);
    // The first coefficient keeps its place and sign: bit 0 is the same in all four.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(base.hashes[0] & 1u, base.hashes[static_cast<std::size_t>(k)] & 1u);
}

TEST(PerceptualHash, StoredOrientationIsAppliedBeforeHashing) {
    TemporaryFolder folder("phash");
    const auto picture = Images::photo(320, 240, 11);
    const auto upright = fingerprintOf(folder, "upright.jpg", picture, std::nullopt, 95);
    // Stored turned a quarter counter-clockwise, with the tag that turns it back clockwise.
    const auto stored =
        fingerprintOf(folder, "stored.jpg", Images::turned(picture, 3), Images::Exif{.orientation = 6}, 95);
    // The upright picture and the turned one are compressed separately, so up to 3 of the 64 bits
    // may differ.
    EXPECT_LE(distance(upright.hashes[0], stored.hashes[0]), 3);
    // The stored size is the size as stored.
    EXPECT_EQ(stored.metrics.width, 240);
    EXPECT_EQ(stored.metrics.height, 320);
}

TEST(PerceptualHash, BlackPictureHashesToZeroAndBlankPicturesAreNearUniform) {
    TemporaryFolder folder("phash");
    const auto black = fingerprintOf(folder, "black.jpg", Images::blank(64, 48, 0, 0, 1));
    // Every coefficient is 0 and ties with the median, so all four hashes are 0. Black pictures of
    // any size would agree in this way, which is why the separate nearUniform mark matters.
    EXPECT_EQ(black.hashes, (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_TRUE(black.nearUniform);
    EXPECT_TRUE(fingerprintOf(folder, "grey.jpg", Images::blank(640, 480, 128, 3, 2)).nearUniform);
    EXPECT_FALSE(fingerprintOf(folder, "photo.jpg", Images::photo(640, 480, 3)).nearUniform);
    // A dim, low-contrast photograph is still a photograph.
    auto dim = Images::photo(320, 240, 4);
    // Squeezes the brightness range from 0–255 into 20–51, since 20 + 255 / 8 is 51 in whole
    // numbers. The structure remains, and that must be enough to keep the picture from counting as
    // blank.
    for (auto& p : dim.pixels) p = static_cast<std::uint8_t>(20 + p / 8);
    EXPECT_FALSE(fingerprintOf(folder, "dim.jpg", dim).nearUniform);
}

TEST(PerceptualHash, FingerprintCarriesPropertiesMetricsAndCaptureDate) {
    TemporaryFolder folder("phash");
    const auto f = fingerprintOf(folder, "IMG_E0042.jpg", Images::photo(1200, 900, 5),
                                 Images::Exif{.dateTimeOriginal = "2024:05:01 10:20:30", .software = "Lightroom 6"});
    EXPECT_EQ(f.metrics.width, 1200);
    EXPECT_EQ(f.metrics.height, 900);
    // Both the file name and the software tag are set here, so this check does not show which of
    // them led to "edited".
    EXPECT_EQ(f.metrics.version, ImageQualityPolicy::VersionHint::edited);
    EXPECT_TRUE(f.metrics.sharpness && f.metrics.noise && f.metrics.dynamicRange);
    ASSERT_TRUE(f.captured);
    std::tm local{};
    const std::time_t t = std::chrono::system_clock::to_time_t(*f.captured);
    // The EXIF text carries no time zone and is taken as local time, so it has to be converted
    // back with localtime_r; a UTC conversion would fail in most zones. In std::tm, years count
    // from 1900 and months from 0, so 124 and 4 mean May 2024.
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 4);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 10);
    EXPECT_EQ(local.tm_min, 20);
    EXPECT_EQ(local.tm_sec, 30);
    // EXIF without the original date still gives a fingerprint, with no date.
    const auto undated = fingerprintOf(folder, "undated.jpg", Images::photo(64, 64, 6), Images::Exif{.orientation = 1});
    EXPECT_FALSE(undated.captured);
}

TEST(PerceptualHash, ExifDatesAreReadStrictly) {
    EXPECT_TRUE(PerceptualHash::parseExifDate("2024:05:01 10:20:30"));
    // Each text breaks one rule: wrong separators, missing seconds, a month 13, a trailing
    // character, no text at all, and separators with blanks where the digits belong.
    for (const char* text : {"2024-05-01 10:20:30", "2024:05:01 10:20", "2024:13:01 10:20:30", "2024:05:01 10:20:30x",
                             "", "    :  :     :  :  "}) {
        EXPECT_FALSE(PerceptualHash::parseExifDate(text)) << text;
    }
}

TEST(PerceptualHash, WhatIsNotAReadablePictureHasNoFingerprint) {
    TemporaryFolder folder("phash");
    // The name ends in .jpg, so the refusal has to come from the contents and not from the
    // extension.
    const std::string text = folder / "notes.jpg";
    std::FILE* file = std::fopen(text.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fputs("not a picture at all", file);
    std::fclose(file);
    EXPECT_FALSE(PerceptualHash::fingerprint(text));
    EXPECT_FALSE(PerceptualHash::fingerprint(folder / "missing.jpg"));
    // A picture two pixels high is too small to hash.
    ASSERT_TRUE(Images::writeJpeg(folder / "strip.jpg", Images::photo(40, 2, 1), 90));
    EXPECT_FALSE(PerceptualHash::fingerprint(folder / "strip.jpg"));
    // A truncated picture keeps its size but gives no thumbnail.
    ASSERT_TRUE(Images::writeJpeg(folder / "whole.jpg", Images::photo(400, 300, 2), 90));
    std::filesystem::copy_file(folder / "whole.jpg", folder / "cut.jpg");
    std::filesystem::resize_file(folder / "cut.jpg", 700);
    // The first 700 bytes still hold the dimensions, so the decoder returns a result with a width.
    // The missing fingerprint below therefore comes from the missing pixels, not from a file that
    // was refused outright.
    const auto cut = DecoderPool::decode(folder / "cut.jpg", 256);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->properties.width, 400);
    EXPECT_FALSE(PerceptualHash::fingerprint(folder / "cut.jpg"));
}

// Each thread keeps one decoder for every picture it reads: a picture read after damaged ones
// comes out as it does on a fresh thread.
TEST(ImageDecoder, DamagedPicturesLeaveTheThreadsDecoderAsNew) {
    TemporaryFolder folder("decode");
    ASSERT_TRUE(Images::writeJpeg(folder / "good.jpg", Images::photo(640, 480, 3), 85));
    std::filesystem::copy_file(folder / "good.jpg", folder / "cut.jpg");
    std::filesystem::resize_file(folder / "cut.jpg", 2000);
    std::filesystem::copy_file(folder / "good.jpg", folder / "header-only.jpg");
    // Four bytes are too few to hold the picture's dimensions, so this file fails earlier than
    // cut.jpg does. Together with the empty file, that makes three different points at which
    // decoding can stop.
    std::filesystem::resize_file(folder / "header-only.jpg", 4);
    { std::ofstream empty(folder / "empty.jpg"); }
    std::optional<ImageFingerprint> fresh;
    // Runs on a thread of its own so that the reference comes from a decoder that has read nothing
    // before. The join comes before `fresh` is read, so the two threads do not touch it at once.
    std::thread([&] { fresh = PerceptualHash::fingerprint(folder / "good.jpg"); }).join();
    ASSERT_TRUE(fresh);
    // All five names are read on one thread, and so by one decoder. The good picture follows three
    // damaged ones, and a damaged one comes once more after it, to show that no thumbnail of the
    // good picture is left behind.
    std::thread([&] {
        for (const char* name : {"cut.jpg", "header-only.jpg", "empty.jpg", "good.jpg", "cut.jpg"}) {
            const auto after = PerceptualHash::fingerprint(folder / name);
            if (std::string(name) != "good.jpg") {
                EXPECT_FALSE(after) << name;
                continue;
            }
            ASSERT_TRUE(after);
            // Hashes and metrics must be exactly equal, not just close: the same file goes through
            // the same steps, so any difference would come from state kept in the decoder.
            EXPECT_EQ(after->hashes, fresh->hashes);
            EXPECT_EQ(after->metrics.noise, fresh->metrics.noise);
            EXPECT_EQ(after->metrics.sharpness, fresh->metrics.sharpness);
        }
    }).join();
}

TEST(ImageDecoder, ThumbnailsAreNeverEnlargedAndKeepTheShape) {
    TemporaryFolder folder("decode");
    ASSERT_TRUE(Images::writeJpeg(folder / "big.jpg", Images::photo(2000, 1000, 1), 80));
    ASSERT_TRUE(Images::writeJpeg(folder / "small.jpg", Images::photo(120, 90, 1), 80));
    const auto big = DecoderPool::decode(folder / "big.jpg", 256);
    ASSERT_TRUE(big && big->thumbnail);
    // The limit applies to the longer side: 2000 × 1000 shrinks to 256 × 128. The 120 × 90 picture
    // is already within the limit and keeps its size.
    EXPECT_EQ(big->thumbnail->width, 256);
    EXPECT_EQ(big->thumbnail->height, 128);
    const auto small = DecoderPool::decode(folder / "small.jpg", 256);
    ASSERT_TRUE(small && small->thumbnail);
    EXPECT_EQ(small->thumbnail->width, 120);
    EXPECT_EQ(small->thumbnail->height, 90);
    // A limit of 0 asks for the properties without a thumbnail, so callers must check `thumbnail`
    // before using it.
    const auto propertiesOnly = DecoderPool::decode(folder / "big.jpg", 0);
    ASSERT_TRUE(propertiesOnly);
    EXPECT_FALSE(propertiesOnly->thumbnail);
    EXPECT_EQ(propertiesOnly->properties.width, 2000);
}

TEST(ImageDecoder, EveryOrientationTurnsThePictureUpright) {
    // A 3 x 2 picture whose pixels are numbered, stored under each orientation: the upright
    // form of orientation 1 read back from the stored one.
    ImageDecoder::Gray stored{3, 2, {1, 2, 3, 4, 5, 6}};
    // Pixels are listed row by row in the upright shape. For orientation 6 the stored rows 1 2 3
    // and 4 5 6 are turned clockwise into 4 1, 5 2 and 6 3; for 8 they are turned the other way
    // into 3 6, 2 5 and 1 4.
    const std::vector<std::pair<int, std::vector<std::uint8_t>>> cases{
        {1, {1, 2, 3, 4, 5, 6}}, {2, {3, 2, 1, 6, 5, 4}}, {3, {6, 5, 4, 3, 2, 1}}, {4, {4, 5, 6, 1, 2, 3}},
        {5, {1, 4, 2, 5, 3, 6}}, {6, {4, 1, 5, 2, 6, 3}}, {7, {6, 3, 5, 2, 4, 1}}, {8, {3, 6, 2, 5, 1, 4}}};
    for (const auto& [orientation, expected] : cases) {
        const auto upright = ImageDecoder::upright(stored, orientation);
        EXPECT_EQ(upright.pixels, expected) << orientation;
        // Orientations 5 to 8 swap the sides, so the 3 × 2 picture becomes 2 wide. The pixel list
        // alone would not reveal a wrong width.
        EXPECT_EQ(upright.width, orientation >= 5 ? 2 : 3) << orientation;
    }
}

}  // namespace perceptual_hash_tests
}  // namespace sorvanto
