// Files whose contents make claims: pictures whose headers claim sizes no thumbnail needs, and
// pipes put where a reader expects a file. Whatever they claim, a read costs a bounded amount of
// memory and never waits for a writer.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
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
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "imagedecoder/DecoderPool.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/DownloadSources.h"
#include "modules/clutter/PerceptualHash.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace hostile_files_tests {

namespace Images = testsupport::TestImages;
using testsupport::TemporaryFolder;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A JPEG of the picture, progressive (every scan kept until the last) or baseline.
std::string jpegBytes(const Images::Rgb& image, bool progressive) {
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
    jpeg_set_quality(&info, 85, TRUE);
    if (progressive) jpeg_simple_progression(&info);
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

// The JPEG with its frame header claiming another size, and comment segments after its start
// marker until it is at least `padTo` bytes long (so that a scan takes it as a photograph).
std::string claiming(std::string jpeg, int width, int height, std::size_t padTo = 0) {
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 0xFF);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 0xFF);
            break;
        }
        at += 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]));
    }
    std::string padding;
    while (jpeg.size() + padding.size() < padTo) {
        const std::size_t length = std::min<std::size_t>(60'000, padTo - jpeg.size() - padding.size()) + 2;
        padding += "\xFF\xFE";
        padding += static_cast<char>(length >> 8);
        padding += static_cast<char>(length & 0xFF);
        padding += std::string(length - 2, 'x');
    }
    return jpeg.substr(0, 2) + padding + jpeg.substr(2);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG header claiming a size, with a token of image data.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
}

// A picture that claims far more pixels than the cap is refused from its header alone, whatever
// its format: its size stays known, it gets no thumbnail, and the reason says why. A HEIF grid is
// decoded onto the canvas its grid declares, whatever its size property says or whether it has
// one; a HEIF picture that says no size at all is refused too.
TEST(HostilePictures, HeadersClaimingHugeSizesAreRefusedBeforeAnythingIsAllocated) {
    TemporaryFolder folder("hostile");
    const auto small = Images::photo(64, 48, 7);
    const auto tooMany = ImageDecoder::Refusal::tooManyPixels;
    struct Case {
        const char* name;
        std::string bytes;
        ImageDecoder::Refusal refusal = ImageDecoder::Refusal::tooManyPixels;
        int width = 40000;
    } cases[] = {
        {"progressive.jpg", claiming(jpegBytes(small, true), 40000, 40000)},
        {"baseline.jpg", claiming(jpegBytes(small, false), 40000, 40000)},
        {"wide.png", pngClaiming(40000, 40000)},
        {"beyond.png", pngClaiming(1'000'000, 1'000'000)},
        {"grid.heic", Images::lyingHeif({40000, 40000, std::make_pair(100u, 100u), 110'000}), tooMany},
        {"grid without size.avif", Images::lyingHeif({40000, 40000, std::nullopt, 110'000}), tooMany},
        {"sizeless.heic", Images::lyingHeif({0, 0, std::nullopt, 110'000}), ImageDecoder::Refusal::unknownSize, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        writeAll(path, c.bytes);
        const auto decoded = DecoderPool::decode(path, 256);
        ASSERT_TRUE(decoded);
        EXPECT_GE(decoded->properties.width, c.width);
        EXPECT_FALSE(decoded->thumbnail);
        EXPECT_EQ(decoded->refusal, c.refusal);
        const auto fingerprint = PerceptualHash::fingerprint(path);
        ASSERT_TRUE(fingerprint);
        EXPECT_TRUE(fingerprint->hashes.empty());
        EXPECT_EQ(fingerprint->refusal, c.refusal);
    }
    EXPECT_EQ(ImageDecoder::refusalText(ImageDecoder::Refusal::tooManyPixels), "It claims more than 100 megapixels.");
    EXPECT_EQ(ImageDecoder::refusalText(ImageDecoder::Refusal::unknownSize), "It does not say how large it is.");
}

// A HEIF whose item locations list 65535 items of 65535 extents each, every field of no bytes:
// the list is read within its few hundred kilobytes, not item by extent (billions of steps).
TEST(HostilePictures, ItemLocationsOfEmptyExtentsAreReadInTheirOwnBytes) {
    TemporaryFolder folder("hostile");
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
    writeAll(path,
             box("ftyp", std::string("mif1") + bigEndian(0, 4) + "mif1heic") + box("meta", bigEndian(0, 4) + iloc));
    const auto decoded = DecoderPool::decode(path, 256);
    EXPECT_FALSE(decoded && decoded->thumbnail);
}

// A progressive JPEG at the pixel cap made of thousands of empty refinement scans: each scan
// revisits every coefficient, so the decode stops at the scan bound and says why.
TEST(HostilePictures, AJpegOfManyScansIsRefusedWithItsReason) {
    TemporaryFolder folder("hostile");
    const std::string path = folder / "scans.jpg";
    writeAll(path, Images::manyScansJpeg(4000, 4000, 1500));
    const auto decoded = DecoderPool::decode(path, 256);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->properties.width, 4000);
    EXPECT_FALSE(decoded->thumbnail);
    EXPECT_EQ(decoded->refusal, ImageDecoder::Refusal::tooManyScans);
    EXPECT_EQ(ImageDecoder::refusalText(decoded->refusal), "It is stored in more than 100 scans.");
}

// A decode that runs past its time is refused with its reason, and a decode asked for by a task
// already stopped (the scan's Stop) throws its cancellation; the next decode reads the same picture
// whole. (The pool's tests stop a worker in the middle of a picture.)
TEST(HostilePictures, ADecodePastItsTimeIsRefusedAndStopEndsADecode) {
    TemporaryFolder folder("hostile");
    const std::string path = folder / "progressive.jpg";
    writeAll(path, jpegBytes(Images::photo(3000, 2000, 6), true));
    const ImageDecoder::Limits slow{.maxDecodeTime = std::chrono::milliseconds(1)};
    const auto late = DecoderPool::decode(path, 256, slow);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->thumbnail);
    EXPECT_EQ(late->refusal, ImageDecoder::Refusal::tooSlow);
    EXPECT_EQ(ImageDecoder::refusalText(late->refusal, ImageDecoder::Limits{.maxDecodeTime = std::chrono::seconds(5)}),
              "Reading it took longer than 5 seconds.");

    std::stop_source stop;
    stop.request_stop();
    {
        concurrency::TaskScope task(concurrency::TaskContext{stop.get_token(), nullptr});
        EXPECT_THROW(DecoderPool::decode(path, 256), concurrency::CancellationError);
    }
    const auto again = DecoderPool::decode(path, 256);
    ASSERT_TRUE(again && again->thumbnail);
    EXPECT_EQ(again->refusal, ImageDecoder::Refusal::none);
}

// Under the pixel cap, a decode's working memory is estimated from the header before it starts:
// a progressive picture keeps every coefficient of the whole picture until its last scan, a
// baseline one only a band of rows, so under a small limit only the baseline one is read.
TEST(HostilePictures, AProgressivePictureNeedingMoreThanTheMemoryLimitIsRefused) {
    TemporaryFolder folder("hostile");
    const auto photo = Images::photo(1200, 900, 3);
    writeAll(folder / "progressive.jpg", jpegBytes(photo, true));
    writeAll(folder / "baseline.jpg", jpegBytes(photo, false));
    const ImageDecoder::Limits tight{.memoryPerDecode = 2 * 1024 * 1024};

    const auto refused = DecoderPool::decode(folder / "progressive.jpg", 256, tight);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->properties.width, 1200);
    EXPECT_FALSE(refused->thumbnail);
    EXPECT_EQ(refused->refusal, ImageDecoder::Refusal::tooMuchMemory);
    for (const char* name : {"progressive.jpg", "baseline.jpg"}) {
        SCOPED_TRACE(name);
        const auto read = DecoderPool::decode(folder / name, 256,
                                              std::string(name) == "baseline.jpg" ? tight : ImageDecoder::Limits{});
        ASSERT_TRUE(read && read->thumbnail);
        EXPECT_EQ(read->refusal, ImageDecoder::Refusal::none);
        EXPECT_EQ(read->thumbnail->width, 256);
    }
}

// The workers' decodes reserve their shares from the application's budget: under a budget
// smaller than one share, two pictures read at once are read one after the other, and every share
// goes back.
TEST(HostilePictures, TheSharedBudgetHoldsADecodeBackWhileAnotherHoldsIt) {
    TemporaryFolder folder("hostile");
    writeAll(folder / "first.jpg", jpegBytes(Images::photo(640, 480, 8), false));
    writeAll(folder / "second.jpg", jpegBytes(Images::photo(640, 480, 9), false));
    struct Watched : ImageDecoder::DecodeBudget {
        Watched() : DecodeBudget(1) {}
        void acquire(std::size_t bytes) override {
            DecodeBudget::acquire(bytes);
            mostHolders = std::max(mostHolders.load(), ++holders);
            ++shares;
        }
        void release(std::size_t bytes) override {
            --holders;
            DecodeBudget::release(bytes);
        }
        std::atomic<int> holders{0};
        std::atomic<int> mostHolders{0};
        std::atomic<int> shares{0};
    } budget;
    const ImageDecoder::Limits limits{.budget = &budget};
    auto firstRead =
        std::async(std::launch::async, [&] { return DecoderPool::decode(folder / "first.jpg", 256, limits); });
    auto secondRead =
        std::async(std::launch::async, [&] { return DecoderPool::decode(folder / "second.jpg", 256, limits); });
    const auto firstResult = firstRead.get();
    const auto secondResult = secondRead.get();
    EXPECT_TRUE(firstResult && firstResult->thumbnail);
    EXPECT_TRUE(secondResult && secondResult->thumbnail);
    EXPECT_EQ(budget.shares, 2);
    EXPECT_EQ(budget.mostHolders, 1);
    EXPECT_EQ(budget.inUse(), 0u);
}

// A similar-images scan over two ordinary photographs, five pictures claiming 40000 x 40000 and
// one of too many scans groups the photographs, names the pictures it left out and why, and stays
// small while doing it: the scan runs in a child whose address space is capped far below what
// decoding the claims would take.
TEST(HostilePictures, ASimilarImagesScanSkipsPicturesClaimingHugeSizesAndSaysWhy) {
    TemporaryFolder folder("hostile");
    const std::string home = folder.path();
    std::filesystem::create_directories(home + "/Pictures");
    const auto photo = Images::photo(1600, 1200, 4);
    ASSERT_TRUE(Images::writeJpeg(home + "/Pictures/beach.jpg", photo, 92, std::nullopt, 102'400));
    ASSERT_TRUE(Images::writeJpeg(home + "/Pictures/beach again.jpg", photo, 60, std::nullopt, 102'400));
    for (int i = 1; i <= 4; ++i) {
        // Four different files (no two byte-identical) of about 120 KB.
        writeAll(home + "/Pictures/huge-" + std::to_string(i) + ".jpg",
                 claiming(jpegBytes(Images::photo(64, 48, 5), true), 40000, 40000, 120'000 + 1000 * i));
    }
    // A HEIF grid whose size property says 100 x 100 on a 40000 x 40000 canvas, and a JPEG of
    // thousands of empty scans.
    writeAll(home + "/Pictures/grid.heic", Images::lyingHeif({40000, 40000, std::make_pair(100u, 100u), 110'000}));
    writeAll(home + "/Pictures/scans.jpg", Images::manyScansJpeg(4000, 4000, 11'000));
    auto files = ClutterWalk::run(home + "/Pictures", ClutterRules(home, home), ScanAccess::unrestricted(), {},
                                  {.minimumSize = 0})
                     .files;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        // Decoding one claim whole would take gigabytes; the scan must not come near.
        const rlimit cap{std::size_t{1536} * 1024 * 1024, std::size_t{1536} * 1024 * 1024};
        ::setrlimit(RLIMIT_AS, &cap);
        const auto category = ClutterScanner::similarImages(files, std::nullopt, ClutterRules(home, home), home,
                                                            CloudLocations{.home = home}, std::nullopt,
                                                            SimilarImagePreference::quality, {});
        std::string report;
        if (category) {
            report = std::to_string(category->groups.size()) + "\n" + category->note.value_or("");
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        report = std::to_string(usage.ru_maxrss) + "\n" + report;
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scan ran out of memory";
    std::istringstream lines(report);
    std::string peak, groups, note;
    std::getline(lines, peak);
    std::getline(lines, groups);
    std::getline(lines, note);
    EXPECT_LT(std::stol(peak), 512L * 1024) << "peak resident kilobytes";
    EXPECT_EQ(groups, "1");
    EXPECT_NE(note.find("5 pictures were not compared (grid.heic, huge-1.jpg, huge-2.jpg, \u2026): It claims more "
                        "than 100 megapixels. 1 picture was not compared (scans.jpg): It is stored in more than 100 "
                        "scans."),
              std::string::npos)
        << note;
}

// --- Pipes in a file's place ---

// Runs `read` on a thread and waits a bounded time for it. A reader that blocks opening the pipe
// for reading is set free by opening the pipe's other end once the wait is over (the test then
// fails instead of hanging).
bool finishesBeforeAWriter(const std::string& fifo, const std::function<void()>& read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    done.wait();
    return false;
}

TEST(HostileFiles, APipeInAFilesPlaceIsNeverWaitedOn) {
    TemporaryFolder folder("fifo");
    const std::string fifo = folder / "in-place.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(finishesBeforeAWriter(fifo, [&] { EXPECT_FALSE(DecoderPool::decode(fifo, 256)); }));
    EXPECT_TRUE(finishesBeforeAWriter(fifo, [&] { EXPECT_TRUE(DownloadSources::profileNames(fifo).empty()); }));
    EXPECT_TRUE(finishesBeforeAWriter(fifo, [&] { EXPECT_TRUE(SQLiteSnapshot::query(fifo, "SELECT 1", 1).empty()); }));
}

}  // namespace hostile_files_tests
}  // namespace sorvanto
