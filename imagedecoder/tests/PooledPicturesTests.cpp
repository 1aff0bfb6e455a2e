// The hostile pictures as the application meets them: through the pool of worker processes, each
// refused with its reason, quickly, while the application itself and each worker stay small.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "imagedecoder/DecoderPool.h"
#include "platform/BoundedFile.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace pooled_pictures_tests {

namespace Images = testsupport::TestImages;
using ImageDecoder::Refusal;
using testsupport::TemporaryFolder;

// Runs generated picture files one after another through a single DecoderPool and compares a short
// text of the outcome with the one each case expects. Each file is decoded twice, as grey and as
// colour, and the two results are joined into one string. Around those decodes the test measures
// elapsed time and reads resident memory from Linux's /proc, for its own process and for the
// pool's workers. Because the pool is shared by the cases, their order matters: the ordinary photo
// comes last and shows that the pool still works after the refusals.
long statusOf(const std::string& file, const char* field) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);) {
        // The field has to include its colon and stand at the start of the line. atol then skips
        // the blanks and stops at the unit, so "VmHWM:    5120 kB" gives 5120, in KiB.
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // decoder opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string pooledOutcome(DecoderPool::Pool& pool, const std::string& path) {
    const auto describe = [](const std::optional<ImageDecoder::Decoded>& decoded, bool pixels) -> std::string {
        if (!decoded) return "unread";
        // A refusal is reported before pixels are considered, so "no picture" means an answer that
        // carried neither a refusal nor pixels.
        if (decoded->refusal != Refusal::none) return "refused: " + ImageDecoder::refusalText(decoded->refusal);
        return pixels ? "read" : "no picture";
    };
    const platform::Descriptor first = platform::BoundedFile::openRegular(path);
    const auto grey = pool.decode(first.get(), path, 256);
    // Opened afresh because a descriptor passed to another process shares its file offset; the
    // colour decode must not start where the grey one stopped.
    const platform::Descriptor second = platform::BoundedFile::openRegular(path);
    ImageDecoder::Colour colour;
    const auto shown = pool.decodeColour(second.get(), path, 256, colour);
    return describe(grey, grey && grey->thumbnail) + " | " + describe(shown, !colour.pixels.empty());
}

TEST(PooledPictures, EachHostileShapeIsRefusedWithItsReasonAndTheApplicationStaysSmall) {
    DecoderPool::Options options;
    options.program = SORVANTO_TEST_DECODER;
    options.width = 2;
    DecoderPool::Pool pool(options);
    TemporaryFolder folder("pooled-pictures");
    const std::string tooMany = "refused: " + ImageDecoder::refusalText(Refusal::tooManyPixels);
    // Go by the enumerators here: pastBound holds the text of Refusal::tooLarge, while tooLarge
    // below holds that of Refusal::tooMuchMemory.
    const std::string pastBound = "refused: " + ImageDecoder::refusalText(Refusal::tooLarge);
    const std::string tooLarge = "refused: " + ImageDecoder::refusalText(Refusal::tooMuchMemory);
    const std::string photo = folder / "photo.jpg";
    // The last case reads this same path, so its make has nothing to write.
    ASSERT_TRUE(Images::writeJpeg(photo, Images::photo(640, 480, 12), 85));
    std::ifstream in(photo, std::ios::binary);
    const std::string photoBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::string expected;
    } cases[] = {
        {"grid then coded.heic",
         [](const std::string& path) {
             writeFile(path, Images::mismatchedHeif(Images::HeifMismatch::gridThenCoded));
             return true;
         },
         tooMany + " | " + tooMany},
        {"two idat.heic",
         [](const std::string& path) {
             writeFile(path, Images::mismatchedHeif(Images::HeifMismatch::twoIdat));
             return true;
         },
         tooMany + " | " + tooMany},
        {"alpha grid.heic",
         [](const std::string& path) {
             writeFile(path, Images::mismatchedHeif(Images::HeifMismatch::alphaGrid));
             return true;
         },
         tooMany + " | " + tooMany},
        {"grid then coded.avif",
         [](const std::string& path) {
             writeFile(path, Images::mismatchedHeif(Images::HeifMismatch::gridThenCodedAv1));
             return true;
         },
         tooMany + " | " + tooMany},
        {"many items.heic",
         [](const std::string& path) {
             writeFile(path, Images::manyItemsHeif(std::size_t{4} * 1024 * 1024 - 1024));
             return true;
         },
         tooLarge + " | " + tooLarge},
        {"endless segments.jpg",
         [&](const std::string& path) { return Images::writeApp1PaddedJpeg(path, photoBytes, 300u << 20); },
         pastBound + " | " + pastBound},
        {"restarts.jpg",
         [](const std::string& path) {
             writeFile(path, Images::arithmeticRestartJpeg(10000, 10000));
             return true;
         },
         "no picture | no picture"},
        // An ordinary picture after them all: the pool still reads.
        {"photo.jpg", [](const std::string&) { return true; }, "read | read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        ASSERT_TRUE(c.make(path));
        // The application's own peak starts again from what it holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Taken after the file is made, so memory used to build the picture does not count as
        // growth.
        const long before = statusOf("/proc/self/status", "VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pooledOutcome(pool, path), c.expected);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        // Both values are in KiB, so the bound is 32 MiB; reading a larger file whole into this
        // process would break it.
        EXPECT_LT(statusOf("/proc/self/status", "VmHWM:") - before, 32 * 1024)
            << "the application's peak growth in KiB";
        for (const pid_t worker : pool.workers()) {
            // Worker peaks are not reset between cases, so this 256 MiB bound covers a worker's
            // whole life so far.
            EXPECT_LT(statusOf("/proc/" + std::to_string(worker) + "/status", "VmHWM:"), 256 * 1024)
                << "a worker's peak in KiB";
        }
        if (std::string(c.name) != "photo.jpg") std::filesystem::remove(path);
    }
}

}  // namespace pooled_pictures_tests
}  // namespace sorvanto
