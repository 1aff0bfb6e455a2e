// The picture decoder's workers as the application sees them: confined before they read a
// byte, held to the memory their picture's share allows, killed past their time or on Stop, and
// never trusted: whatever a worker answers or however it ends costs only its picture.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "imagedecoder/DecoderPool.h"
#include "platform/BoundedFile.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace {

using ImageDecoder::Refusal;
using testsupport::TemporaryFolder;
namespace Images = testsupport::TestImages;

DecoderPool::Options testWorkers(std::string program = SORVANTO_TEST_DECODER) {
    DecoderPool::Options options;
    options.program = std::move(program);
    options.width = 2;
    return options;
}

// A fake worker that misbehaves as `mode` says (tests/fake/FakeDecoderWorker.cpp).
std::string fakeWorker(const TemporaryFolder& folder, const std::string& mode) {
    const std::string script = folder / ("worker-" + mode);
    std::ofstream(script) << "#!/bin/sh\nexec '" << SORVANTO_FAKE_DECODER << "' " << mode << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value after "Name:" in a /proc status file.
std::string statusField(const std::string& status, const std::string& name) {
    const auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return {};
    auto begin = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(begin, status.find('\n', begin) - begin);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Picture {
    TemporaryFolder folder{"decoderpool"};
    std::string path = folder / "photo.jpg";
    Picture() { Images::writeJpeg(path, Images::photo(640, 480, 5), 85); }
    platform::Descriptor open() const { return platform::BoundedFile::openRegular(path); }
};

// A running worker has shed what it inherited and sits under its filter and its ceiling before
// the first picture reaches it, and reads that picture.
TEST(DecoderPool, AWorkerReadsUnderItsFilterAndLimits) {
    Picture picture;
    DecoderPool::Pool pool(testWorkers());
    const auto decoded = pool.decode(picture.open().get(), picture.path, 256);
    ASSERT_TRUE(decoded && decoded->thumbnail);
    EXPECT_EQ(decoded->refusal, Refusal::none);
    EXPECT_EQ(decoded->thumbnail->width, 256);
    EXPECT_EQ(decoded->properties.width, 640);

    const auto workers = pool.workers();
    ASSERT_EQ(workers.size(), 1u);
    const pid_t pid = workers.front();
    const std::string status = procFile(pid, "status");
    EXPECT_EQ(statusField(status, "Seccomp"), "2") << "the system-call filter is in place";
    EXPECT_EQ(statusField(status, "NoNewPrivs"), "1");
    // Never root: run as root, it is nobody.
    std::istringstream uids(statusField(status, "Uid"));
    uid_t real = 0;
    uid_t effective = 0;
    uids >> real >> effective;
    EXPECT_EQ(effective, ::geteuid() == 0 ? 65534u : ::geteuid());
    EXPECT_NE(real, 0u);
    // A hard address-space ceiling, and no core file.
    std::istringstream limits(procFile(pid, "limits"));
    std::string line;
    bool sawCeiling = false;
    while (std::getline(limits, line)) {
        std::istringstream words(line.substr(26));
        std::string soft;
        std::string hard;
        words >> soft >> hard;
        if (line.rfind("Max address space", 0) == 0) {
            sawCeiling = true;
            EXPECT_NE(hard, "unlimited");
            EXPECT_LT(std::stoull(hard), 2ull << 30) << "libraries, the largest share and an allowance";
            EXPECT_LE(std::stoull(soft), std::stoull(hard));
        }
        if (line.rfind("Max core file size", 0) == 0) {
            EXPECT_EQ(hard, "0");
        }
    }
    EXPECT_TRUE(sawCeiling);
    EXPECT_TRUE(procFile(pid, "environ").empty()) << "no environment";
    // Standard input, output and error, its socket, and its own memory figures: nothing else
    // of the application's.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        EXPECT_LE(std::stoi(entry.path().filename().string()), 4) << std::filesystem::read_symlink(entry.path());
    }
}

// A decode that takes more than its share runs into the worker's limit: that picture is refused
// for its memory, the worker is replaced, the share goes back, and the next picture is read.
TEST(DecoderPool, AWorkerPastItsMemoryLimitIsReplacedAndTheNextPictureIsRead) {
    Picture picture;
    DecoderPool::Pool pool(testWorkers());
    ImageDecoder::DecodeBudget budget(std::size_t{1} << 30);
    ImageDecoder::Limits limits;
    limits.budget = &budget;
    ASSERT_TRUE(pool.decode(picture.open().get(), picture.path, 64, limits));
    const pid_t first = pool.workers().front();

    // It reserves a quarter of what it then takes: far past its share and the allowance.
    const auto greedy = pool.allocateForTest(std::size_t{1} << 30, limits);
    ASSERT_TRUE(greedy);
    EXPECT_EQ(greedy->refusal, Refusal::outOfMemory);
    EXPECT_EQ(ImageDecoder::refusalText(greedy->refusal), "It needs more memory than a picture may take.");
    EXPECT_EQ(budget.inUse(), 0u);
    EXPECT_FALSE(alive(first)) << "the worker that ran out is gone";

    const auto next = pool.decode(picture.open().get(), picture.path, 64, limits);
    ASSERT_TRUE(next && next->thumbnail);
    EXPECT_EQ(next->refusal, Refusal::none);
    EXPECT_EQ(pool.started(), 2);
}

// Whatever a worker answers that is not a well formed answer no larger than asked, and a worker
// that ends without one, refuses only that picture: nothing of the claimed size is allocated
// here, the worker is replaced, and the pool goes on.
TEST(DecoderPool, AMalformedAnswerOrADeadWorkerRefusesOnlyThatPicture) {
    Picture picture;
    TemporaryFolder scripts("fakeworkers");
    const long before = peakKilobytes();
    for (const char* mode : {"oversized", "garbage", "lying", "dies"}) {
        SCOPED_TRACE(mode);
        DecoderPool::Pool pool(testWorkers(fakeWorker(scripts, mode)));
        for (int round = 1; round <= 2; ++round) {
            const auto decoded = pool.decode(picture.open().get(), picture.path, 256);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->refusal, Refusal::readerFailed);
            EXPECT_FALSE(decoded->thumbnail);
            EXPECT_EQ(pool.started(), round) << "a new worker for the next picture";
        }
        EXPECT_TRUE(pool.workers().empty());
    }
    EXPECT_LT(peakKilobytes() - before, 64 * 1024) << "the application never grew for a worker's claim";
}

// An icon drawn from a vector file (this application's own) is read within the filter too: the
// vector reader's event loop makes its wake-up pipe there.
TEST(DecoderPool, AVectorIconIsDrawnInAWorker) {
    const platform::Descriptor icon = platform::BoundedFile::openRegular(SORVANTO_APPLICATION_ICON);
    ASSERT_TRUE(icon);
    DecoderPool::Pool pool(testWorkers());
    ImageDecoder::Colour colour;
    const auto decoded = pool.decodeColour(icon.get(), SORVANTO_APPLICATION_ICON, 64, colour);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->refusal, Refusal::none);
    EXPECT_EQ(colour.width, 64);
    EXPECT_EQ(colour.height, 64);
    EXPECT_EQ(colour.pixels.size(), std::size_t{64} * 64 * static_cast<std::size_t>(colour.channels));
}

// Past its time the worker is killed and reaped, and the picture is refused as too slow.
TEST(DecoderPool, AWorkerPastThePicturesDeadlineIsKilled) {
    Picture picture;
    TemporaryFolder scripts("fakeworkers");
    auto options = testWorkers(fakeWorker(scripts, "hang"));
    options.grace = std::chrono::milliseconds(200);
    DecoderPool::Pool pool(options);
    ImageDecoder::Limits limits;
    limits.maxDecodeTime = std::chrono::milliseconds(300);
    const auto decoded = pool.decode(picture.open().get(), picture.path, 256, limits);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->refusal, Refusal::tooSlow);
    EXPECT_TRUE(pool.workers().empty()) << "killed and reaped";
}

// Stop ends a decode in progress at once: the worker reading for the task is killed, its share
// goes back, and the decode throws the cancellation.
TEST(DecoderPool, StopEndsADecodeInProgressWithinASecond) {
    Picture picture;
    TemporaryFolder scripts("fakeworkers");
    DecoderPool::Pool pool(testWorkers(fakeWorker(scripts, "reserve")));
    ImageDecoder::DecodeBudget budget(std::size_t{1} << 30);
    ImageDecoder::Limits limits;
    limits.budget = &budget;
    limits.maxDecodeTime = std::chrono::minutes(10);
    std::stop_source stop;
    const auto descriptor = picture.open();
    auto reading = std::async(std::launch::async, [&] {
        concurrency::TaskScope task(concurrency::TaskContext{stop.get_token(), nullptr});
        pool.decode(descriptor.get(), picture.path, 256, limits);
    });
    // The worker holds its share: the picture is being read.
    while (budget.inUse() == 0) {
        ASSERT_NE(reading.wait_for(std::chrono::milliseconds(10)), std::future_status::ready);
    }
    const pid_t pid = pool.workers().front();
    const auto pressed = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_THROW(reading.get(), concurrency::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    EXPECT_EQ(budget.inUse(), 0u);
    EXPECT_FALSE(alive(pid));
}

}  // namespace
}  // namespace sorvanto
