/*
 * Checks how pictures in a similar group are measured, compared and explained, and how the stored
 * preference is read. Measuring turns grey pixels into sharpness, noise and range figures, and
 * names or metadata into a version hint; ranking then takes these figures and gives an order, a
 * reason, the other good copies and the flaws. Most tests feed one of these steps by hand, so a
 * failure points at that step. Only the analysis test writes pictures, and the preference test
 * uses a settings file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "modules/clutter/ImageQualityPolicy.h"
#include "platform/UserDefaults.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace image_quality_policy_tests {

namespace Policy = ImageQualityPolicy;
namespace Images = testsupport::TestImages;
using testsupport::TemporaryFolder;

// Noise and range may be left out, which stands for a figure that could not be measured. The
// version hint is passed in and not worked out from the path, so ranking tests control it
// directly.
Policy::Metrics member(std::string path, int width, int height, std::optional<double> sharpness,
                       std::optional<double> noise = std::nullopt, std::optional<double> range = std::nullopt,
                       Policy::VersionHint version = Policy::VersionHint::unknown) {
    Policy::Metrics m;
    m.path = std::move(path);
    m.width = width;
    m.height = height;
    m.sharpness = sharpness;
    m.noise = noise;
    m.dynamicRange = range;
    m.version = version;
    return m;
}

TEST(ImageQualityPolicy, VersionHintsFromNamesAndSoftware) {
    // The marker has to stand as a word of its own: "photo-raw" is an original, but "photo.raw"
    // and "Editedphoto" say nothing. The camera-style "IMG_E" prefix counts as edited without any
    // such word.
    const std::vector<std::pair<std::string, Policy::VersionHint>> cases{
        {"/p/photo-edited.jpg", Policy::VersionHint::edited},    {"/p/photo_crop.png", Policy::VersionHint::edited},
        {"/p/IMG_E0042.HEIC", Policy::VersionHint::edited},      {"/p/photo.raw.jpg", Policy::VersionHint::unknown},
        {"/p/photo-raw.jpg", Policy::VersionHint::original},     {"/p/Editedphoto.jpg", Policy::VersionHint::unknown},
        {"/p/Original copy.jpg", Policy::VersionHint::original}, {"/p/retouched.tif", Policy::VersionHint::edited},
    };
    for (const auto& [path, hint] : cases) EXPECT_EQ(Policy::versionHint(path, {}).hint, hint) << path;
    ImageDecoder::Properties properties;
    // The mixed capitals check that the software name is matched whatever its case.
    properties.software = "Adobe LIGHTROOM Classic";
    const auto bySoftware = Policy::versionHint("/p/IMG_1.jpg", properties);
    EXPECT_EQ(bySoftware.hint, Policy::VersionHint::edited);
    EXPECT_EQ(bySoftware.evidence, "Metadata names photo-editing software");
    // The name and the metadata disagree here, and the name wins.
    EXPECT_EQ(Policy::versionHint("/p/a-original.jpg", properties).hint, Policy::VersionHint::original);
}

TEST(ImageQualityPolicy, SamplersOnKnownPixels) {
    // A flat picture: no detail, no noise, no range.
    std::vector<std::uint8_t> flat(9, 100);
    // A 3 x 3 picture is the smallest with an inner pixel, the only kind whose neighbours are all
    // present.
    EXPECT_EQ(Policy::sampledSharpness(flat, 3, 3), 0.0);
    EXPECT_EQ(Policy::sampledNoise(flat, 3, 3), 0.0);
    EXPECT_NEAR(*Policy::dynamicRange(flat), 0.0, 1e-12);
    // One bright centre pixel: L = -4 * 255 / 255 over one interior pixel, variance 0.
    std::vector<std::uint8_t> dot(9, 0);
    dot[4] = 255;
    EXPECT_EQ(Policy::sampledSharpness(dot, 3, 3), 0.0);
    EXPECT_NEAR(*Policy::sampledNoise(dot, 3, 3), 1.0, 1e-12);  // the centre against a median of 0
    // Half black, half white: 20 log10(256 / 1).
    std::vector<std::uint8_t> halves(100, 0);
    std::fill(halves.begin() + 50, halves.end(), 255);
    // The ratio is finite although the dark half is 0: levels 255 and 0 count as 256 to 1, about
    // 48.2.
    EXPECT_NEAR(*Policy::dynamicRange(halves), 20 * std::log10(256.0), 1e-9);
    // Input that cannot be measured gives no value instead of 0, which would read as a flat
    // picture: 2 x 2 has no inner pixel, 8 bytes are too few for 3 x 3, and an empty buffer has no
    // levels.
    EXPECT_FALSE(Policy::sampledSharpness(std::vector<std::uint8_t>(4), 2, 2));
    EXPECT_FALSE(Policy::sampledNoise(std::vector<std::uint8_t>(8), 3, 3));
    EXPECT_FALSE(Policy::dynamicRange({}));
}

// The noise figure against its definition, window by window: the mean distance of each inner
// pixel from the median of its 3 x 3 window, on pictures whose windows hold ties, steps and noise.
TEST(ImageQualityPolicy, NoiseIsTheMeanDistanceFromEachWindowsMedian) {
    // A slow reference worked straight from the definition, to hold the real sampler to. It needs
    // at least 3 pixels each way, or it would divide by a count of zero.
    const auto direct = [](const std::vector<std::uint8_t>& pixels, int width, int height) {
        double total = 0;
        int count = 0;
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                std::vector<int> window;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) window.push_back(pixels[(y + dy) * width + x + dx]);
                }
                std::sort(window.begin(), window.end());
                // With nine sorted values the median is at index 4. Dividing by 255 puts the
                // distance on a scale from 0 to 1.
                total += std::abs(pixels[y * width + x] - window[4]) / 255.0;
                ++count;
            }
        }
        return total / count;
    };
    // A fixed seed gives the same pixels in every run. The cases share this state, so adding or
    // moving one that draws from it changes the pixels of those after it.
    std::uint32_t state = 7;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    struct Case {
        const char* name;
        int width;
        int height;
        std::function<std::uint8_t(int, int)> pixel;
    };
    // Each case strains the median differently. "few levels" has just 0, 80, 160 and 240, so its
    // windows are full of ties. The ramp reaches at most 19 * 10 + 4 = 194, so it never wraps and
    // a speck of 255 stands out. "three by three" has one window, whose centre 47 is its own
    // median, so the noise is 0.
    const std::vector<Case> cases{
        {"random", 37, 23, [&](int, int) { return static_cast<std::uint8_t>(next() >> 24); }},
        {"few levels", 16, 16, [&](int, int) { return static_cast<std::uint8_t>((next() >> 30) * 80); }},
        {"stripes", 9, 31, [](int x, int y) { return static_cast<std::uint8_t>(((x + 2 * y) % 3) * 100); }},
        {"ramp with specks", 20, 5,
         [&](int x, int y) { return static_cast<std::uint8_t>((next() % 13 == 0) ? 255 : x * 10 + y); }},
        {"three by three", 3, 3, [](int x, int y) { return static_cast<std::uint8_t>(x * 40 + y * 7); }},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y) {
            // Rows are filled one after another, the layout both the sampler and the reference
            // read.
            for (int x = 0; x < c.width; ++x) pixels[static_cast<std::size_t>(y) * c.width + x] = c.pixel(x, y);
        }
        const auto noise = Policy::sampledNoise(pixels, c.width, c.height);
        ASSERT_TRUE(noise) << c.name;
        // The tolerance allows for rounding when the sums are added up in another way, but not for
        // a median that is one level off: even in the 37 x 23 case that shifts the mean by about
        // 5e-6.
        EXPECT_NEAR(*noise, direct(pixels, c.width, c.height), 1e-12) << c.name;
    }
}

TEST(ImageQualityPolicy, SummaryTexts) {
    auto m = member("/p/a.jpg", 4032, 3024, 0.1234);
    EXPECT_EQ(m.summary(), "4032 \u00d7 3024 \u00b7 Sampled detail: 0.12");
    m.versionEvidence = "Filename suggests an edited version";
    EXPECT_EQ(m.summary(), "4032 \u00d7 3024 \u00b7 Sampled detail: 0.12 \u00b7 Filename suggests an edited version");
    EXPECT_EQ(Policy::Metrics::empty("/p/b.jpg").summary(), "Resolution unavailable \u00b7 Sampled detail unavailable");
    // One zero side makes the whole resolution unavailable, and a sharpness that is not a number
    // is treated like a missing one, so neither reaches the text.
    EXPECT_EQ(member("/p/c.jpg", 10, 0, std::nan("")).summary(),
              "Resolution unavailable \u00b7 Sampled detail unavailable");
}

TEST(ImageQualityPolicy, RankingByScoreResolutionAndPath) {
    // Two identical copies: the first path is recommended, the other is also good.
    auto ranking =
        Policy::rank({member("/p/b.jpg", 100, 100, 0.5, 0.1, 30), member("/p/a.jpg", 100, 100, 0.5, 0.1, 30)},
                     SimilarImagePreference::quality);
    ASSERT_TRUE(ranking);
    // The copies tie on every figure and b was passed in first, so only the path can put a ahead.
    EXPECT_EQ(ranking->ordered.front().path, "/p/a.jpg");
    EXPECT_EQ(ranking->alsoGood, (std::set<std::string>{"/p/b.jpg"}));
    // A quarter of the pixels is below the 0.6 line: never recommended nor also good, however sharp.
    ranking = Policy::rank(
        {member("/p/small.jpg", 2000, 1500, 0.9, 0.0, 40), member("/p/large.jpg", 4000, 3000, 0.1, 0.2, 20)},
        SimilarImagePreference::quality);
    // The small picture has 3 of the large one's 12 million pixels, a share of 0.25. It is better
    // on sharpness, noise and range, so resolution alone holds it back.
    EXPECT_EQ(ranking->ordered.front().path, "/p/large.jpg");
    EXPECT_TRUE(ranking->alsoGood.empty());
    // A sharper copy of the same size wins and the soft one is blurry.
    ranking =
        Policy::rank({member("/p/soft.jpg", 100, 100, 0.1, 0.05, 30), member("/p/sharp.jpg", 100, 100, 0.5, 0.05, 30)},
                     SimilarImagePreference::quality);
    EXPECT_EQ(ranking->ordered.front().path, "/p/sharp.jpg");
    // Size, noise and range are equal, so blur has to be the only flaw listed.
    EXPECT_EQ(ranking->flaws.at("/p/soft.jpg"), (std::set<Policy::Flaw>{Policy::Flaw::blur}));
    // An empty group has nothing to recommend, so there is no ranking at all.
    EXPECT_FALSE(Policy::rank({}, SimilarImagePreference::quality));
    // A group of one: first, nothing else, no flaws.
    ranking = Policy::rank({member("/p/one.jpg", 10, 10, 0.2)}, SimilarImagePreference::quality);
    EXPECT_TRUE(ranking->alsoGood.empty());
    EXPECT_TRUE(ranking->flaws.empty());
}

TEST(ImageQualityPolicy, PreferenceChoosesTheMarkedVersionWhenThereIsOne) {
    // The edited version is worse on every measured figure and equal in size, so only the
    // preference can bring it to the front.
    const std::vector<Policy::Metrics> group{
        member("/p/IMG_1234.JPG", 100, 100, 0.9, 0.0, 40),
        member("/p/IMG_E1234.JPG", 100, 100, 0.1, 0.3, 10, Policy::VersionHint::edited)};
    auto ranking = Policy::rank(group, SimilarImagePreference::edited);
    EXPECT_EQ(ranking->ordered.front().path, "/p/IMG_E1234.JPG");
    EXPECT_EQ(ranking->reason,
              "Recommended to keep because you prefer edited versions and its filename or metadata has an editing "
              "indicator.");
    // Nobody carries the original hint: the quality ranking and reason hold.
    ranking = Policy::rank(group, SimilarImagePreference::original);
    EXPECT_EQ(ranking->ordered.front().path, "/p/IMG_1234.JPG");
    // Searching backwards from position 0 matches only at the start, so this checks the opening
    // words and leaves the rest of the sentence free.
    EXPECT_EQ(ranking->reason.rfind("Recommended to keep: the best balance", 0), 0u);
}

TEST(ImageQualityPolicy, NoiseIsFlaggedAgainstTheOthers) {
    // Sharpness is equal throughout, which leaves noise as the only difference. At 0.05, c is more
    // than twice as noisy as the next, b at 0.021. But b is also more than twice d's 0.009 and
    // must pass, so a picture is not flagged just for being noisier than the quietest one.
    const auto ranking = Policy::rank({member("/p/a.jpg", 10, 10, 0.2, 0.02), member("/p/b.jpg", 10, 10, 0.2, 0.021),
                                       member("/p/c.jpg", 10, 10, 0.2, 0.05), member("/p/d.jpg", 10, 10, 0.2, 0.009)},
                                      SimilarImagePreference::quality);
    EXPECT_EQ(ranking->flaws.size(), 1u);
    EXPECT_EQ(ranking->flaws.at("/p/c.jpg"), (std::set<Policy::Flaw>{Policy::Flaw::noise}));
}

TEST(ImageQualityPolicy, AnalyzeReadsAFileAndRefusesWhatIsNotAPicture) {
    TemporaryFolder folder("quality");
    const auto sharp = Images::photo(800, 600, 9);
    ASSERT_TRUE(Images::writeJpeg(folder / "sharp.jpg", sharp, 92));
    // Shrinking and then blurring the same scene takes away fine detail, so the sharpness figures
    // can be compared without fixing a value that depends on the JPEG encoder.
    ASSERT_TRUE(Images::writeJpeg(folder / "soft.jpg", Images::blurred(Images::resized(sharp, 400, 300), 3), 92));
    const auto a = Policy::analyze(folder / "sharp.jpg");
    const auto b = Policy::analyze(folder / "soft.jpg");
    // Both results are checked before they are read, since analysis gives nothing for a file it
    // cannot read, as the missing one below shows.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width, 800);
    EXPECT_GT(*a->sharpness, *b->sharpness);
    EXPECT_FALSE(Policy::analyze(folder / "missing.jpg"));
}

TEST(SimilarImagePreference, StoredValuesReadExactly) {
    TemporaryFolder folder("prefs");
    // The settings live in a file inside the temporary folder, so the test does not depend on
    // preferences already stored on the machine.
    platform::UserDefaults defaults(folder / "prefs.plist");
    SimilarImagePreferences::registerDefault(defaults);
    // Nothing has been stored yet, so this reads the registered default.
    EXPECT_EQ(SimilarImagePreferences::load(defaults), SimilarImagePreference::quality);
    const std::vector<std::pair<std::string, SimilarImagePreference>> cases{
        {"original", SimilarImagePreference::original},
        {"edited", SimilarImagePreference::edited},
        {"Edited", SimilarImagePreference::quality},
        {"quality", SimilarImagePreference::quality},
        {"", SimilarImagePreference::quality}};
    // Each round overwrites the same key. "Edited" comes right after "edited" and must give
    // quality, which shows that case matters and that an unknown value falls back to the default
    // instead of keeping the previous choice.
    for (const auto& [stored, expected] : cases) {
        defaults.setString(kSimilarImagePreferenceKey, stored);
        EXPECT_EQ(SimilarImagePreferences::load(defaults), expected) << stored;
    }
    EXPECT_EQ(title(SimilarImagePreference::original), "Prefer original versions");
}

}  // namespace image_quality_policy_tests
}  // namespace sorvanto
