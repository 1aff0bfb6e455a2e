// Pictures whose containers say one thing to a reader and another to the codec behind it: each
// is read by the engine in a child process under an address-space ceiling, which must refuse it
// with its reason, quickly, and without its memory growing past a few tens of megabytes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "imagedecoder/HeifBoxes.h"
#include "imagedecoder/ImageDecoder.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace hostile_pictures_tests {

namespace Images = testsupport::TestImages;
using ImageDecoder::Refusal;
using testsupport::TemporaryFolder;

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A baseline or progressive JPEG of the picture.
std::string encodedJpeg(const Images::Rgb& image) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.pixels.data() + std::size_t{info.next_scanline} * image.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

struct BoundedRun {
    bool finished = false;   // the child ended on its own with status 0
    std::string report;      // what the work said
    long peakGrowthKiB = 0;  // its peak resident memory above what it held before the work
    double seconds = 0;
};

// Runs `work` in a child process whose address space may grow by at most `ceiling` bytes and that
// an alarm ends after two minutes (so the old faults fail a test instead of taking the machine).
BoundedRun runBounded(const std::function<std::string()>& work, std::size_t ceiling = std::size_t{1} << 30) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(channel[0]);
        const auto size = static_cast<std::size_t>(statusKiB("VmSize:")) * 1024;
        const rlimit cap{size + ceiling, size + ceiling};
        ::setrlimit(RLIMIT_AS, &cap);
        ::alarm(120);
        // The peak starts again from what the child holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const std::string said = work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string report =
            std::to_string(statusKiB("VmHWM:") - before) + " " + std::to_string(seconds) + "\n" + said;
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    BoundedRun run;
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(out);
    lines >> run.peakGrowthKiB >> run.seconds;
    lines.ignore();
    std::getline(lines, run.report, '\0');
    return run;
}

// What the engine made of a picture, for both of its ways of reading one: the thumbnail of the
// similar-images scan and the colour picture the manager shows.
std::string outcome(const std::string& path) {
    const auto describe = [](const std::optional<ImageDecoder::Decoded>& decoded, bool pixels) -> std::string {
        if (!decoded) return "unread";
        if (decoded->refusal != Refusal::none) return "refused: " + ImageDecoder::refusalText(decoded->refusal);
        return pixels ? "read" : "no picture";
    };
    const auto grey = ImageDecoder::decode(path, 256);
    ImageDecoder::Colour colour;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto shown = ImageDecoder::decodeColour(fd, path, 256, colour);
    ::close(fd);
    return describe(grey, grey && grey->thumbnail) + " | " + describe(shown, !colour.pixels.empty());
}

// Every hostile shape: a HEIF read one way by a reader keeping the last of two boxes (or leaving
// out the alpha plane) and another by the decoder, whose canvas is 20000 x 20000; a `meta` box of
// hundreds of thousands of items; endless APP1 segments before a JPEG's picture; an arithmetic-
// coded JPEG of one coding unit a restart interval whose data ends at once.
TEST(HostilePictures, EachShapeIsRefusedWithItsReasonQuicklyAndSmall) {
    TemporaryFolder folder("hostile-pictures");
    const std::string tooMany = "refused: " + ImageDecoder::refusalText(Refusal::tooManyPixels);
    const std::string pastBound = "refused: " + ImageDecoder::refusalText(Refusal::tooLarge);
    const std::string tooLarge = "refused: " + ImageDecoder::refusalText(Refusal::tooMuchMemory);
    const std::string photo = encodedJpeg(Images::photo(640, 480, 11));
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::string expected;
    } cases[] = {
        {"grid then coded.heic",
         [](const std::string& path) {
             writeBytes(path, Images::mismatchedHeif(Images::HeifMismatch::gridThenCoded));
             return true;
         },
         tooMany + " | " + tooMany},
        {"two idat.heic",
         [](const std::string& path) {
             writeBytes(path, Images::mismatchedHeif(Images::HeifMismatch::twoIdat));
             return true;
         },
         tooMany + " | " + tooMany},
        {"alpha grid.heic",
         [](const std::string& path) {
             writeBytes(path, Images::mismatchedHeif(Images::HeifMismatch::alphaGrid));
             return true;
         },
         tooMany + " | " + tooMany},
        {"grid then coded.avif",
         [](const std::string& path) {
             writeBytes(path, Images::mismatchedHeif(Images::HeifMismatch::gridThenCodedAv1));
             return true;
         },
         tooMany + " | " + tooMany},
        // Just under the `meta` box's cap: read, and refused for the items it lists.
        {"many items.heic",
         [](const std::string& path) {
             writeBytes(path, Images::manyItemsHeif(ImageDecoder::HeifBoxes::kMaxMeta - 1024));
             return true;
         },
         tooLarge + " | " + tooLarge},
        // Past the cap: not read at all.
        {"meta past its cap.heic",
         [](const std::string& path) {
             writeBytes(path, Images::manyItemsHeif(ImageDecoder::HeifBoxes::kMaxMeta + 1024));
             return true;
         },
         "unread | unread"},
        // 300 MiB of segments (19 MB on disk): past the most of a JPEG that is read.
        {"endless segments.jpg",
         [&](const std::string& path) { return Images::writeApp1PaddedJpeg(path, photo, 300u << 20); },
         pastBound + " | " + pastBound},
        // 96 MiB of segments before an ordinary picture: read, none of them kept.
        {"many segments.jpg",
         [&](const std::string& path) { return Images::writeApp1PaddedJpeg(path, photo, 96u << 20); }, "read | read"},
        // Its data ends in the first of 1.5 million restart intervals: a damaged picture, known as
        // such at once rather than after decoding zeros interval by interval.
        {"restarts.jpg",
         [](const std::string& path) {
             writeBytes(path, Images::arithmeticRestartJpeg(10000, 10000));
             return true;
         },
         "no picture | no picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        ASSERT_TRUE(c.make(path));
        const BoundedRun run = runBounded([&] { return outcome(path); });
        ASSERT_TRUE(run.finished) << "the read ran out of memory or time";
        EXPECT_EQ(run.report, c.expected);
        EXPECT_LT(run.peakGrowthKiB, 48 * 1024) << "peak memory growth in KiB";
        EXPECT_LT(run.seconds, 10.0);
        std::filesystem::remove(path);
    }
}

// A HEIF whose item locations list 65535 items of 65535 extents each, every field of no bytes:
// the list is read within its own few hundred kilobytes and answered at once, not item by extent
// (billions of steps, seconds even with the extents of each item cut short).
TEST(HostilePictures, ItemLocationsOfEmptyExtentsAreAnsweredWithinTheirBound) {
    TemporaryFolder folder("hostile-pictures");
    const auto bigEndian = [](std::uint64_t value, int bytes) {
        std::string text;
        for (int k = bytes - 1; k >= 0; --k) text += static_cast<char>((value >> (8 * k)) & 0xFF);
        return text;
    };
    const auto box = [&](const std::string& type, const std::string& body) {
        return bigEndian(body.size() + 8, 4) + type + body;
    };
    std::string items;
    for (std::uint64_t id = 1; id <= 0xFFFF; ++id) items += bigEndian(id, 2) + bigEndian(0, 2) + bigEndian(0xFFFF, 2);
    const std::string iloc = box("iloc", bigEndian(0, 4) + bigEndian(0, 2) + bigEndian(0xFFFF, 2) + items);
    const std::string path = folder / "locations.heic";
    writeBytes(path,
               box("ftyp", std::string("mif1") + bigEndian(0, 4) + "mif1heic") + box("meta", bigEndian(0, 4) + iloc));
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = ImageDecoder::decode(path, 256);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(decoded && decoded->thumbnail);
    // Read extent by extent, even the items kept alone take seconds.
    EXPECT_LT(seconds, 1.0);
}

// After decoding, a picture is refused unless it is the very canvas planned: a coded picture of
// 64 x 64 whose size property says 64 x 32 once passed as "no wider than its sides added".
TEST(HostilePictures, APictureDecodedAtAnotherSizeThanPlannedIsRefused) {
    TemporaryFolder folder("hostile-pictures");
    const std::string path = folder / "smaller claim.heic";
    writeBytes(path, Images::lyingHeif({0, 0, std::make_pair(64u, 32u), 0}));
    const auto decoded = ImageDecoder::decode(path, 256);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->thumbnail);
    EXPECT_EQ(decoded->refusal, Refusal::notAsPlanned);
    ImageDecoder::Colour colour;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto shown = ImageDecoder::decodeColour(fd, path, 256, colour);
    ::close(fd);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->refusal, Refusal::notAsPlanned);
    EXPECT_TRUE(colour.pixels.empty());
}

// A budget that holds one decode's share but not two: the second decode waits until the first is
// done; one that holds two lets both run at once.
TEST(HostilePictures, ABudgetOfLessThanTwoSharesRunsTwoDecodesOneAfterTheOther) {
    TemporaryFolder folder("hostile-pictures");
    writeBytes(folder / "first.jpg", encodedJpeg(Images::photo(640, 480, 8)));
    writeBytes(folder / "second.jpg", encodedJpeg(Images::photo(640, 480, 9)));
    // One decode's share, seen while it is held.
    ImageDecoder::DecodeBudget measuring(ImageDecoder::kSharedDecodeMemory);
    std::size_t share = 0;
    ImageDecoder::Limits measure{.budget = &measuring};
    measure.clock = [&] {
        share = std::max(share, measuring.inUse());
        return std::chrono::steady_clock::now();
    };
    ASSERT_TRUE(ImageDecoder::decode(folder / "first.jpg", 256, measure));
    ASSERT_GT(share, 0u);

    for (const bool roomForTwo : {false, true}) {
        SCOPED_TRACE(roomForTwo ? "two shares" : "one and a half shares");
        ImageDecoder::DecodeBudget budget(roomForTwo ? 2 * share : share + share / 2);
        std::promise<void> holding;
        std::promise<void> done;
        auto letGo = done.get_future().share();
        std::atomic<bool> firstLooked{false};
        ImageDecoder::Limits first{.budget = &budget};
        first.clock = [&] {
            if (!firstLooked.exchange(true)) {
                holding.set_value();
                letGo.wait();
            }
            return std::chrono::steady_clock::now();
        };
        std::promise<void> secondStarted;
        auto secondRunning = secondStarted.get_future();
        // The second decode holds its share until it has been looked at: a small picture is read
        // in a moment, and on a loaded machine the look could come after its share is back.
        std::promise<void> looked;
        auto secondMayGoOn = looked.get_future().share();
        std::atomic<bool> secondLooked{false};
        ImageDecoder::Limits second{.budget = &budget};
        second.clock = [&] {
            if (!secondLooked.exchange(true)) {
                secondStarted.set_value();
                secondMayGoOn.wait();
            }
            return std::chrono::steady_clock::now();
        };
        auto firstRead =
            std::async(std::launch::async, [&] { return ImageDecoder::decode(folder / "first.jpg", 256, first); });
        holding.get_future().wait();
        EXPECT_EQ(budget.inUse(), share);
        auto secondRead =
            std::async(std::launch::async, [&] { return ImageDecoder::decode(folder / "second.jpg", 256, second); });
        if (roomForTwo) {
            // The second decode starts while the first still holds its share.
            secondRunning.wait();
            EXPECT_EQ(budget.inUse(), 2 * share);
        } else {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (budget.waiting() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
            EXPECT_EQ(budget.waiting(), 1) << "the second decode waits for its share";
            EXPECT_FALSE(secondLooked);
        }
        looked.set_value();
        done.set_value();
        const auto firstResult = firstRead.get();
        const auto secondResult = secondRead.get();
        EXPECT_TRUE(firstResult && firstResult->thumbnail);
        EXPECT_TRUE(secondResult && secondResult->thumbnail);
        EXPECT_EQ(budget.inUse(), 0u);
    }
}

}  // namespace hostile_pictures_tests
}  // namespace sorvanto
