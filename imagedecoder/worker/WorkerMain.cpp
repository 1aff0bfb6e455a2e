// SorvantoImageDecoder: one picture decoder worker. The application starts it with its end of a
// socket pair at descriptor 3 and nothing else; it confines itself (worker/WorkerSandbox.h), says
// hello, then reads the pictures whose descriptors arrive, one at a time, until the socket ends or
// it has been idle for a minute. See imagedecoder/WorkerProtocol.h for what crosses.

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "imagedecoder/ImageDecoder.h"
#include "imagedecoder/WorkerProtocol.h"
#include "imagedecoder/worker/WorkerSandbox.h"
#include "platform/Descriptor.h"

namespace {

// Whether an allocation failed since the flag was last cleared: the decode ran into its limit.
std::atomic<bool> allocationRefused{false};

}  // namespace

// Every allocation of the worker and its libraries passes here on its way to the C library's, so
// that a decode that ran out of its share is told apart from a damaged picture.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);

void* malloc(std::size_t size) {
    void* got = __libc_malloc(size);
    if (!got && size) allocationRefused.store(true, std::memory_order_relaxed);
    return got;
}

void* calloc(std::size_t count, std::size_t size) {
    void* got = __libc_calloc(count, size);
    if (!got && count && size) allocationRefused.store(true, std::memory_order_relaxed);
    return got;
}

void* realloc(void* old, std::size_t size) {
    void* got = __libc_realloc(old, size);
    if (!got && size) allocationRefused.store(true, std::memory_order_relaxed);
    return got;
}
}
#endif

namespace {

using namespace sorvanto;
using namespace sorvanto::ImageDecoder;
namespace Sandbox = ImageDecoder::WorkerSandbox;

constexpr int kSocket = Wire::kSocketDescriptor;
// The most one picture's decode may reserve (Limits::memoryPerDecode's default) and the working
// memory of the libraries beyond what a decode reserves: the decoder threads' stacks and arenas,
// the codecs' own tables and buffers, the rows handed back. The hard ceiling is their sum above
// what the worker maps once its libraries are loaded.
constexpr std::size_t kMostShare = std::size_t{512} * 1024 * 1024;
constexpr std::size_t kAllowance = std::size_t{192} * 1024 * 1024;
constexpr int kIdleMilliseconds = 60'000;

// The budget inside the worker: a decode's share is asked of the application, whose budget
// all workers share, and the memory limit follows it.
class WorkerBudget : public DecodeBudget {
public:
    WorkerBudget() : DecodeBudget(0) {}
    void acquire(std::size_t bytes) override {
        Wire::Message reserve;
        reserve.kind = Wire::Kind::reserve;
        reserve.reserveBytes = bytes;
        Wire::Grant grant;
        if (!Wire::sendAll(kSocket, &reserve, sizeof reserve) || !Wire::receiveAll(kSocket, &grant, sizeof grant) ||
            grant.magic != Wire::kMagic || grant.granted != 1) {
            std::_Exit(3);
        }
        Sandbox::limitTo(bytes + kAllowance);
    }
    void release(std::size_t bytes) override {
        Wire::Message release;
        release.kind = Wire::Kind::release;
        release.reserveBytes = bytes;
        if (!Wire::sendAll(kSocket, &release, sizeof release)) std::_Exit(3);
    }
};

// A colour picture box-averaged down to at most `most` pixels on its longer side.
void fitColour(Colour& picture, int most) {
    const int longer = std::max(picture.width, picture.height);
    if (longer <= most || most <= 0) return;
    const double scale = static_cast<double>(most) / longer;
    const int width = std::clamp(static_cast<int>(picture.width * scale + 0.5), 1, most);
    const int height = std::clamp(static_cast<int>(picture.height * scale + 0.5), 1, most);
    const int channels = picture.channels;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        const int r0 = static_cast<int>(static_cast<long long>(y) * picture.height / height);
        const int r1 = std::max(r0 + 1, static_cast<int>(static_cast<long long>(y + 1) * picture.height / height));
        for (int x = 0; x < width; ++x) {
            const int c0 = static_cast<int>(static_cast<long long>(x) * picture.width / width);
            const int c1 = std::max(c0 + 1, static_cast<int>(static_cast<long long>(x + 1) * picture.width / width));
            for (int k = 0; k < channels; ++k) {
                std::uint64_t sum = 0;
                for (int r = r0; r < r1; ++r) {
                    const std::uint8_t* row =
                        picture.pixels.data() + static_cast<std::size_t>(r) * picture.width * channels;
                    for (int c = c0; c < c1; ++c) sum += row[static_cast<std::size_t>(c) * channels + k];
                }
                const std::uint64_t count = static_cast<std::uint64_t>(r1 - r0) * static_cast<std::uint64_t>(c1 - c0);
                out[(static_cast<std::size_t>(y) * width + x) * channels + k] =
                    static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    picture = Colour{width, height, channels, std::move(out)};
}

bool sendAnswer(const Wire::Message& answer, const Properties& properties, const std::uint8_t* pixels) {
    if (!Wire::sendAll(kSocket, &answer, sizeof answer)) return false;
    if (answer.dateLength != Wire::kAbsent &&
        !Wire::sendAll(kSocket, properties.dateTimeOriginal->data(), answer.dateLength)) {
        return false;
    }
    if (answer.softwareLength != Wire::kAbsent &&
        !Wire::sendAll(kSocket, properties.software->data(), answer.softwareLength)) {
        return false;
    }
    return answer.pixelBytes == 0 || Wire::sendAll(kSocket, pixels, answer.pixelBytes);
}

// Reads one picture and answers; false when the worker should end after it.
bool serve(const Wire::Request& request, platform::Descriptor picture, WorkerBudget& budget) {
    const int fd = picture.get();
    Limits limits = Wire::limitsOf(request);
    limits.memoryPerDecode = std::min(limits.memoryPerDecode, kMostShare);
    limits.budget = &budget;
    Wire::Message answer;
    std::optional<Decoded> decoded;
    Colour colour;
    allocationRefused.store(false);
    Sandbox::limitTo(kAllowance);
    bool outOfMemory = false;
    try {
        switch (request.job) {
            case Wire::Job::format:
                answer.readsFormat = readsFormat(fd) ? 1 : 0;
                break;
            case Wire::Job::properties:
                decoded = decode(fd, {}, 0, limits);
                if (!decoded) {
                    // Qt's readers tell the stored colour model by the channels of a picture
                    // they give no pixels.
                    decoded = decodeWithReaders(fd, {}, 0, colour, limits);
                    if (decoded && !decoded->properties.grey && colour.channels > 0) {
                        decoded->properties.grey = colour.channels == 1;
                    }
                    colour = Colour{};
                }
                break;
            case Wire::Job::grey:
                decoded = decode(fd, {}, request.maxPixelSize, limits);
                break;
            case Wire::Job::colour:
                decoded = decodeColour(fd, {}, request.maxPixelSize, colour, limits);
                if (!decoded) decoded = decodeWithReaders(fd, {}, request.maxPixelSize, colour, limits);
                if (decoded && decoded->refusal == Refusal::none) fitColour(colour, request.maxPixelSize);
                break;
            case Wire::Job::testAllocate:
#ifdef SORVANTO_DECODER_TEST_JOBS
            {
                // What a header might claim, then what the decode really takes.
                budget.acquire(static_cast<std::size_t>(request.testBytes / 4));
                std::vector<std::uint8_t> taken(static_cast<std::size_t>(request.testBytes));
                for (std::size_t at = 0; at < taken.size(); at += 4096) taken[at] = 1;
                decoded = Decoded{};
                break;
            }
#else
                return false;
#endif
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::length_error&) {
        outOfMemory = true;
    }
    // A decode that ran into its limit and came back with nothing it was asked for.
    const bool wanted = request.job == Wire::Job::grey || request.job == Wire::Job::colour;
    const bool complete =
        decoded && decoded->refusal == Refusal::none &&
        (!wanted || (request.job == Wire::Job::grey ? decoded->thumbnail.has_value() : !colour.pixels.empty()));
    if (allocationRefused.load() && !complete) outOfMemory = true;
    Sandbox::limitTo(kAllowance + kMostShare);
    if (outOfMemory) decoded = Decoded{.refusal = Refusal::outOfMemory};

    Properties properties;
    const std::uint8_t* pixels = nullptr;
    if (decoded) {
        properties = decoded->properties;
        answer.decoded = 1;
        answer.refusal = static_cast<std::uint32_t>(decoded->refusal);
        answer.width = std::max(0, properties.width);
        answer.height = std::max(0, properties.height);
        answer.orientation = properties.orientation;
        answer.grey = properties.grey ? (*properties.grey ? 1 : 0) : -1;
        for (auto* text : {&properties.dateTimeOriginal, &properties.software}) {
            if (*text && (*text)->size() > Wire::kMaxText) (*text)->resize(Wire::kMaxText);
        }
        if (properties.dateTimeOriginal) {
            answer.dateLength = static_cast<std::uint32_t>(properties.dateTimeOriginal->size());
        }
        if (properties.software) answer.softwareLength = static_cast<std::uint32_t>(properties.software->size());
        if (decoded->refusal == Refusal::none && request.job == Wire::Job::grey && decoded->thumbnail) {
            const Gray& grey = *decoded->thumbnail;
            answer.channels = 1;
            answer.pixelWidth = grey.width;
            answer.pixelHeight = grey.height;
            answer.pixelBytes = grey.pixels.size();
            pixels = grey.pixels.data();
        } else if (decoded->refusal == Refusal::none && request.job == Wire::Job::colour && !colour.pixels.empty()) {
            answer.channels = colour.channels;
            answer.pixelWidth = colour.width;
            answer.pixelHeight = colour.height;
            answer.pixelBytes = colour.pixels.size();
            pixels = colour.pixels.data();
        }
    }
    // Nothing of the picture is kept once it is answered.
    picture.reset();
    if (!sendAnswer(answer, properties, pixels)) return false;
    return !outOfMemory;
}

}  // namespace

int main() {
    // Nothing is read of a picture before all of this is in place.
    if (!Sandbox::shed(kSocket)) return 2;
    ::mallopt(M_ARENA_MAX, 2);
    ImageDecoder::prepareForSandbox();
    if (!Sandbox::setCeiling(kMostShare + kAllowance)) return 2;
    Wire::Message hello;
    hello.kind = Wire::Kind::hello;
    hello.sandboxed = Sandbox::installFilter() ? 1 : 0;
    if (!Wire::sendAll(kSocket, &hello, sizeof hello)) return 0;

    WorkerBudget budget;
    for (;;) {
        pollfd entry{kSocket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kIdleMilliseconds);
        if (ready == 0) return 0;
        if (ready < 0) continue;
        Wire::Request request;
        int fd = -1;
        if (!Wire::receiveWithDescriptor(kSocket, &request, sizeof request, fd)) return 0;
        platform::Descriptor picture(fd);
        if (!Wire::valid(request) || !picture) return 2;
        if (!serve(request, std::move(picture), budget)) return 0;
        ::malloc_trim(0);
    }
}
