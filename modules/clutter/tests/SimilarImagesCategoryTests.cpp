/*
 * Runs the similar-images scan on picture files and checks the groups, tags, texts and progress
 * that come out. Pictures are written into a temporary home, listed by `walked` as file records,
 * and passed to `similarImages` with that home. The fixture writes its large picture set once and
 * its tests only read it, while the other tests build a small home or file list of their own.
 * Progress steps and the confirmation of doubtful pairs are tested with replaced image services,
 * so there the outcome does not depend on real pictures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "imagedecoder/DecoderPool.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/PerceptualHash.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace similar_images_category_tests {

namespace Images = testsupport::TestImages;
using SimilarImageFinder::Pair;
using testsupport::TemporaryFolder;

// The smallest length a file may have to be considered for comparison. It is handed to the image
// writers because small or flat pictures compress to far less and would be left out of the scan.
constexpr std::size_t kPad = 102'400;

// Returns void because ASSERT_TRUE needs that. A failed write ends only this function, so the
// caller carries on and the test is marked as failed.
void write(const std::string& path, const Images::Rgb& image, int quality = 90) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(Images::writeJpeg(path, image, quality, std::nullopt, kPad)) << path;
}

// Builds the records from lstat. Names of one file share device and inode, which is how hard links
// can be told from copies. Flags keep their default value.
std::vector<ClutterWalk::File> walked(const std::string& root) {
    std::vector<ClutterWalk::File> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        ClutterWalk::File file;
        file.path = entry.path().string();
        // st_blocks counts units of 512 bytes whatever the block size of the file system, so this
        // is the space used and not the length.
        file.size = static_cast<std::int64_t>(info.st_blocks) * 512;
        file.logicalSize = info.st_size;
        file.modified = std::chrono::system_clock::from_time_t(info.st_mtime);
        file.accessed = std::chrono::system_clock::from_time_t(info.st_atime);
        file.device = static_cast<std::int64_t>(info.st_dev);
        file.inode = info.st_ino;
        file.linkCount = info.st_nlink;
        files.push_back(file);
    }
    // Directory iteration has no fixed order; sorting by path gives the scan the same input on
    // every run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

// The pointer leads into `group`, so the category must outlive it. It is null if no item has the
// name, which callers check before use.
const CleanItem* itemNamed(const CleanGroup& group, const std::string& name) {
    for (const auto& item : group.items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

// Sorted, so that a check of who belongs to a group does not depend on the order of its items.
std::vector<std::string> namesOf(const CleanGroup& group) {
    std::vector<std::string> names;
    for (const auto& item : group.items) names.push_back(item.name);
    std::sort(names.begin(), names.end());
    return names;
}

// One photograph in five versions, a sharp and a blurred shot of another, unrelated photographs
// with one byte-identical copy, and a thousand blank frames.
class SimilarImagesFixture : public ::testing::Test {
protected:
    // Runs once for the whole suite, as writing more than a thousand pictures for each test would
    // be slow. Tests must therefore leave the folder and the list unchanged.
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder("similar");
        const std::string home = folder_->path();
        const auto a = Images::photo(1600, 1200, 1);
        write(home + "/Pictures/trip/original.jpg", a, 92);
        write(home + "/Pictures/trip/small.jpg", Images::resized(a, 800, 600), 92);
        write(home + "/Pictures/trip/recompressed.jpg", a, 55);
        write(home + "/Pictures/trip/turned.jpg", Images::turned(a, 1), 92);
        // A narrow crop, so that the picture stays close enough to the original to be grouped with
        // it.
        write(home + "/Pictures/trip/cropped.jpg", Images::cropped(a, 0.03), 92);
        const auto b = Images::photo(640, 480, 2);
        write(home + "/Pictures/party/sharp.jpg", b, 92);
        write(home + "/Pictures/party/soft.jpg", Images::blurred(b, 4), 92);
        // Six different seeds give six unrelated photographs, which must not be grouped with each
        // other.
        for (std::uint32_t seed = 10; seed < 16; ++seed) {
            write(home + "/Documents/misc/photo-" + std::to_string(seed) + ".jpg", Images::photo(400, 300, seed));
        }
        std::filesystem::copy_file(home + "/Documents/misc/photo-10.jpg", home + "/Documents/misc/photo-10 copy.jpg");
        // Grey level and width together make each frame unique: 200 levels from 20 to 219, then a
        // width 8 pixels larger. Frames 0 and 200 are both level 20, but 160 and 168 pixels wide.
        // If two frames were byte-identical they could form a group of copies and upset the group
        // counts.
        for (int i = 0; i < 1000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/Movies/frames/frame-%04d.jpg", i);
            // Half of them perfectly flat, half with a little grain; no two byte-identical.
            write(home + name, Images::blank(160 + (i / 200) * 8, 120, static_cast<std::uint8_t>(20 + i % 200),
                                             (i % 2) * 2, static_cast<unsigned>(i)));
        }
        // Must come after the last write, because the tests scan this list and not the folder.
        files_ = new std::vector<ClutterWalk::File>(walked(home));
    }
    static void TearDownTestSuite() {
        delete files_;
        delete folder_;
    }

    // `identical` stays empty when there is no duplicates category, and then byte-identical copies
    // are grouped here. When it is given, the sets in it are left to that category. `updates`, if
    // not null, receives each progress report.
    static std::optional<CleanCategory> scan(
        const std::optional<std::vector<DuplicateFinder::DuplicateSet>>& identical = std::nullopt,
        std::vector<ProgressUpdate>* updates = nullptr) {
        const std::string home = folder_->path();
        std::mutex lock;
        ProgressCallback progress = [&](const ProgressUpdate& update) {
            // Keeps the vector intact if reports arrive from more than one thread.
            std::lock_guard guard(lock);
            if (updates) updates->push_back(update);
        };
        return ClutterScanner::similarImages(*files_, identical, ClutterRules(home, home), home,
                                             CloudLocations{.home = home}, std::nullopt,
                                             SimilarImagePreference::quality, progress);
    }

    static inline TemporaryFolder* folder_ = nullptr;
    static inline std::vector<ClutterWalk::File>* files_ = nullptr;
};

TEST_F(SimilarImagesFixture, GroupsTheVersionsOfAPhotoAndNoBlankFrame) {
    std::vector<ProgressUpdate> updates;
    const auto category = scan(std::nullopt, &updates);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->id, "similarImages");
    EXPECT_EQ(category->title, "Similar Images");
    // Five versions of one photograph, two shots of another and the identical pair. The other five
    // photographs and all blank frames stay out.
    ASSERT_EQ(category->groups.size(), 3u);
    // Largest first: the trip, then the party, then the byte-identical pair.
    EXPECT_EQ(namesOf(category->groups[0]),
              (std::vector<std::string>{"cropped.jpg", "original.jpg", "recompressed.jpg", "small.jpg", "turned.jpg"}));
    EXPECT_EQ(namesOf(category->groups[1]), (std::vector<std::string>{"sharp.jpg", "soft.jpg"}));
    EXPECT_EQ(namesOf(category->groups[2]), (std::vector<std::string>{"photo-10 copy.jpg", "photo-10.jpg"}));
    for (const auto& group : category->groups) {
        for (const auto& item : group.items) {
            EXPECT_EQ(item.name.find("frame-"), std::string::npos);
            // Being alike is no proof that a picture can go, so nothing is preselected even though
            // each item offers removal.
            EXPECT_FALSE(item.selectedByDefault);
            EXPECT_TRUE(std::holds_alternative<ItemActions::Remove>(item.action));
        }
    }
    // The exact comparison of doubles holds because 0.86 is a fixed step and not a computed
    // fraction.
    const bool compared = std::any_of(updates.begin(), updates.end(), [](const ProgressUpdate& u) {
        return u.fraction && *u.fraction == 0.86 && u.detail == std::string("Comparing images");
    });
    EXPECT_TRUE(compared);
}

TEST_F(SimilarImagesFixture, KeepChoiceByQualityWithReasons) {
    const auto category = scan();
    ASSERT_TRUE(category && category->groups.size() == 3u);
    const auto& trip = category->groups[0];
    // The half-size copy can be neither recommended nor also good.
    const CleanItem* small = itemNamed(trip, "small.jpg");
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->tags.count("recommended-keep"));
    EXPECT_FALSE(small->tags.count("also-good"));
    // rfind with position 0 looks only at the start of the text, so the reason has to begin with
    // the dimensions.
    EXPECT_EQ(small->selectionReason->rfind("800 \u00d7 600 \u00b7 Sampled detail: ", 0), 0u);
    EXPECT_NE(small->selectionReason->find("Review this image beside the recommended copy."), std::string::npos);
    // The recommended picture comes first and lends its id to the group, so both change if another
    // one is chosen.
    const CleanItem& recommended = trip.items.front();
    EXPECT_TRUE(recommended.tags.count("recommended-keep"));
    EXPECT_EQ(trip.id, recommended.id);
    EXPECT_EQ(trip.subtitle, "5 similar images");
    EXPECT_NE(recommended.detail->find("~/Pictures/trip \u00b7 Recommended to keep"), std::string::npos);
    EXPECT_NE(recommended.selectionReason->find("Recommended to keep: the best balance of sharpness"),
              std::string::npos);

    const auto& party = category->groups[1];
    EXPECT_EQ(party.items.front().name, "sharp.jpg");
    const CleanItem* soft = itemNamed(party, "soft.jpg");
    ASSERT_TRUE(soft);
    // The tag is for code to read, while the detail carries the wording shown to the user. Both
    // have to name the flaw.
    EXPECT_TRUE(soft->tags.count("flaw:blur"));
    EXPECT_NE(soft->detail->find("Blurry"), std::string::npos);

    // The byte-identical copy is measured through its kept copy, so the smaller path wins; the
    // copy that was not kept says so.
    const auto& pair = category->groups[2];
    const CleanItem* copy = itemNamed(pair, "photo-10 copy.jpg");
    const CleanItem* kept = itemNamed(pair, "photo-10.jpg");
    ASSERT_TRUE(copy && kept);
    EXPECT_TRUE(copy->tags.count("identical"));
    EXPECT_NE(copy->selectionReason->find("Byte-identical to photo-10.jpg."), std::string::npos);
    EXPECT_FALSE(kept->tags.count("identical"));
}

TEST_F(SimilarImagesFixture, WithADuplicatesCategoryIdenticalCopiesStayThere) {
    const std::string misc = folder_->path() + "/Documents/misc/";
    // Names the copied photograph and its copy as a set already found by the duplicates search.
    DuplicateFinder::DuplicateSet set;
    for (const auto* name : {"photo-10 copy.jpg", "photo-10.jpg"}) {
        set.members.push_back({.path = misc + name, .allocated = 110'000, .reclaimable = 110'000});
    }
    const auto category = scan(std::vector<DuplicateFinder::DuplicateSet>{set});
    ASSERT_TRUE(category);
    // Only the trip and the party are left; the identical pair would otherwise be the third group.
    EXPECT_EQ(category->groups.size(), 2u);
}

// Two names of one picture are one picture, not two alike.
TEST(SimilarImages, TheNamesOfOneFileAreOnePicture) {
    TemporaryFolder folder("similar-links");
    const std::string home = folder.path();
    write(home + "/Pictures/beach.jpg", Images::photo(800, 600, 3));
    std::filesystem::create_directories(home + "/Pictures/Album");
    std::filesystem::create_hard_link(home + "/Pictures/beach.jpg", home + "/Pictures/Album/beach.jpg");
    const auto files = walked(home);
    // Makes sure that both names were listed. Without this the empty result below could simply
    // come from a walk that found one file.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(ClutterScanner::similarImages(files, std::nullopt, ClutterRules(home, home), home,
                                               CloudLocations{.home = home}, std::nullopt,
                                               SimilarImagePreference::quality, {}));
}

// A phone's HEIC photo and a resized copy of it, in the Pictures folder of a Linux home: both are
// read into grey thumbnails and fingerprinted, and the two form one set.
TEST(SimilarImages, HeicPhotosAreComparedLikeAnyOther) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    const std::string pictures = linux.folder(home + "/Pictures/Phone");
    const auto photo = Images::photo(1600, 1200, 21);
    // The two names differ in the case of their extension, and both must be recognised.
    ASSERT_TRUE(Images::writeHeic(pictures + "/IMG_0001.HEIC", photo, 90, kPad));
    ASSERT_TRUE(Images::writeHeic(pictures + "/IMG_0001 small.heic", Images::resized(photo, 1200, 900), 90, kPad));
    for (const char* name : {"IMG_0001.HEIC", "IMG_0001 small.heic"}) {
        SCOPED_TRACE(name);
        const auto decoded = DecoderPool::decode(pictures + "/" + name, 256);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->refusal, ImageDecoder::Refusal::none);
        ASSERT_TRUE(decoded->thumbnail);
        // Both pictures are 4:3, so fitting them into 256 pixels gives 256 × 192 from 1600 × 1200
        // as well as from 1200 × 900.
        EXPECT_EQ(decoded->thumbnail->width, 256);
        EXPECT_EQ(decoded->thumbnail->height, 192);
        const auto fingerprint = PerceptualHash::fingerprint(pictures + "/" + name);
        ASSERT_TRUE(fingerprint);
        // The picture's own hash and one for each of the three quarter turns.
        EXPECT_EQ(fingerprint->hashes.size(), 4u);
    }
    // A grid whose canvas its tiles fill, as cameras write them, is read too.
    const std::string grid =
        linux.file(home + "/Documents/grid.heif", Images::lyingHeif({64, 64, std::make_pair(64u, 64u)}));
    const auto tiled = DecoderPool::decode(grid, 256);
    ASSERT_TRUE(tiled && tiled->thumbnail);
    // Smaller than the 256 asked for: a thumbnail is not enlarged.
    EXPECT_EQ(tiled->thumbnail->width, 64);

    const auto category =
        ClutterScanner::similarImages(walked(home), std::nullopt, ClutterRules(home, home), home,
                                      CloudLocations{.home = home}, std::nullopt, SimilarImagePreference::quality, {});
    ASSERT_TRUE(category);
    // The grid file lies in the same home and is walked too, but joins no group.
    ASSERT_EQ(category->groups.size(), 1u);
    EXPECT_EQ(namesOf(category->groups[0]), (std::vector<std::string>{"IMG_0001 small.heic", "IMG_0001.HEIC"}));
}

// A single picture has nothing to be compared with, so the scan ends before its first report and
// returns no category.
TEST(SimilarImages, TooFewCandidatesGiveNothingAndNoProgress) {
    TemporaryFolder folder("similar");
    write(folder / "one.jpg", Images::photo(400, 300, 1));
    bool reported = false;
    const auto category =
        ClutterScanner::similarImages(walked(folder.path()), std::nullopt, ClutterRules(folder.path(), folder.path()),
                                      folder.path(), CloudLocations{.home = folder.path()}, std::nullopt,
                                      SimilarImagePreference::quality, [&](const ProgressUpdate&) { reported = true; });
    EXPECT_FALSE(category);
    EXPECT_FALSE(reported);
}

TEST(SimilarImages, ProgressEveryTwentyFifthFingerprint) {
    TemporaryFolder folder("similar");
    std::vector<ClutterWalk::File> files;
    for (int i = 0; i < 60; ++i) {
        ClutterWalk::File file;
        file.path = folder / ("p" + std::to_string(100 + i) + ".jpg");
        // Above the minimum length and with space used on disk, so all sixty records qualify
        // although no such files are written.
        file.size = file.logicalSize = 200'000;
        files.push_back(file);
    }
    auto services = ClutterScanner::ImageServices::live();
    // Finds no fingerprint for any file. Progress has to count the attempts, not the successes,
    // for the fractions below to come out.
    services.fingerprint = [](const std::string&) { return std::optional<ImageFingerprint>(); };
    // Reports each path as present and local, which the live service could not do for files that
    // do not exist.
    services.flags = [](const std::string&) { return std::optional<std::uint32_t>(0); };
    std::mutex lock;
    std::vector<double> fractions;
    ClutterScanner::similarImages(
        files, std::vector<DuplicateFinder::DuplicateSet>{}, ClutterRules(folder.path(), {}), folder.path(),
        CloudLocations{.home = folder.path()}, std::nullopt, SimilarImagePreference::quality,
        [&](const ProgressUpdate& update) {
            std::lock_guard guard(lock);
            if (update.fraction) fractions.push_back(*update.fraction);
        },
        services);
    // Fingerprinting fills the range from 0.65 to 0.85. Of 60 files the 25th and 50th report,
    // about 0.733 and 0.817, and then 0.86 opens the comparison. The sums are written out because
    // the doubles are compared exactly, and rounding could differ with another order of
    // operations.
    EXPECT_EQ(fractions, (std::vector<double>{0.65 + 0.2 * 25 / 60.0, 0.65 + 0.2 * 50 / 60.0, 0.86}));
}

// The second opinion on doubtful pairs.
struct Prints {
    // Counts attempts to make a print, failed ones included. Atomic, as is `cancel`, so that the
    // callbacks may run on several threads.
    std::atomic<int> made{0};
    std::atomic<bool> cancel{false};
    // Starts from the live services and replaces the four that confirmation depends on. The
    // callbacks hold `this`, so the object must outlive the services it returns.
    ClutterScanner::ImageServices services() {
        auto services = ClutterScanner::ImageServices::live();
        services.flags = [](const std::string& path) -> std::optional<std::uint32_t> {
            return path.find("cloud") != std::string::npos ? ClutterRules::kDatalessFlag : 0u;
        };
        // Takes the number that follows the slash and one letter: "/p/x0.3799" gives 0.3799 and
        // "/p/x-1" gives -1. The distance of two pictures can thus be read off their names.
        services.featurePrint = [this](const std::string& path,
                                       int size) -> std::optional<ClutterScanner::FeaturePrint> {
            EXPECT_EQ(size, 1024);
            ++made;
            if (path.find("unreadable") != std::string::npos) return std::nullopt;
            // The print is the number in the name.
            return ClutterScanner::FeaturePrint{{std::stof(path.substr(path.find_last_of('/') + 2))}};
        };
        services.distance = [](const ClutterScanner::FeaturePrint& a,
                               const ClutterScanner::FeaturePrint& b) -> std::optional<float> {
            if (a.values[0] < 0 || b.values[0] < 0) return std::nullopt;  // a failed computation
            return std::abs(a.values[0] - b.values[0]);
        };
        services.isCancelled = [this] { return cancel.load(); };
        return services;
    }
};

TEST(SimilarImagesConfirmation, PairsAreJudgedOncePerPictureInInputOrder) {
    Prints prints;
    // Measured from x0, the distances are 0.3799, just close enough, and 0.38, which is already
    // too far. The other three stand for a distance that cannot be computed, a file whose content
    // is not on disk, and one that cannot be read.
    const std::vector<std::string> paths{"/p/x0",  "/p/x0.3799",  "/p/x0.38",
                                         "/p/x-1", "/p/cloud/x0", "/p/unreadable/x0"};
    EXPECT_TRUE(ClutterScanner::confirmWithVision({}, paths, prints.services()).empty());
    EXPECT_EQ(prints.made, 0);
    // Picture 0 occurs in five pairs but may be printed only once. The pair {1, 0} has to come
    // back as it was given, not turned round.
    const std::vector<Pair> pairs{{0, 2}, {1, 0}, {0, 3}, {0, 4}, {0, 5}, {1, 2}};
    const auto confirmed = ClutterScanner::confirmWithVision(pairs, paths, prints.services());
    // {1, 2} passes with a distance of 0.0001, although {0, 2} fails. A pair without a usable
    // print or distance counts as not confirmed and does not stop the others.
    EXPECT_EQ(confirmed, (std::vector<Pair>{{1, 0}, {1, 2}}));
    EXPECT_EQ(prints.made, 5);  // one print a picture; the cloud-only one is never opened
}

TEST(SimilarImagesConfirmation, StopsOnCancellation) {
    Prints prints;
    std::vector<std::string> paths;
    std::vector<Pair> pairs;
    for (int i = 0; i < 40; ++i) {
        paths.push_back("/p/x0");
        // Pairs picture 0 with each of the other 39. All have the same print, so without
        // cancellation each pair would be confirmed.
        if (i) pairs.push_back({0, i});
    }
    prints.cancel = true;
    // Cancelling throws instead of returning a short list, which could be mistaken for a finished
    // one. The flag is set beforehand, so not a single print may be made.
    EXPECT_THROW(ClutterScanner::confirmWithVision(pairs, paths, prints.services()), concurrency::CancellationError);
    EXPECT_EQ(prints.made, 0);
}

}  // namespace similar_images_category_tests
}  // namespace sorvanto
