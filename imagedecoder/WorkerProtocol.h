#pragma once
// What the application and a picture decoder worker (SorvantoImageDecoder) say to each other over
// their Unix socket pair. Every message is a fixed-size record; an answer is followed by exactly
// the bytes its lengths give (the two texts, then the pixels). The picture's descriptor travels
// beside a request (SCM_RIGHTS). Both sides are built together: the version only guards against a
// worker left over from another build.
//
//   worker -> application   Message{hello}                  once, when its limits and filter are set
//   application -> worker   Request + the picture's descriptor
//   worker -> application   Message{reserve, bytes}          when its header says what the decode needs
//   application -> worker   Grant                            once the budget holds that share
//   worker -> application   Message{release, bytes}          when the decode gave that share back
//   worker -> application   Message{answer, ...} + texts + pixels

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "imagedecoder/PictureTypes.h"

namespace sorvanto::ImageDecoder::Wire {

inline constexpr std::uint32_t kMagic = 0x31444953;  // "SID1"
inline constexpr std::uint32_t kVersion = 1;
// The longest text of a picture's properties that crosses (an EXIF date is 19 bytes).
inline constexpr std::uint32_t kMaxText = 256;
// The descriptor the application hands the worker its end of the socket pair at.
inline constexpr int kSocketDescriptor = 3;

enum class Job : std::uint32_t {
    properties = 1,  // the properties only; no pixels are decoded
    grey = 2,        // the properties and an upright grey thumbnail
    colour = 3,      // the properties and the picture in colour, as stored
    format = 4,      // only whether it is in a format read here
    // Test builds only (SORVANTO_DECODER_TEST_JOBS): reserves `testBytes`, then allocates and
    // touches that much, as a picture whose decode takes more than its header said would.
    testAllocate = 100,
};

struct Request {
    std::uint32_t magic = kMagic;
    std::uint32_t version = kVersion;
    Job job = Job::properties;
    std::int32_t maxPixelSize = 0;
    std::uint64_t maxPixels = 0;
    std::uint64_t memoryPerDecode = 0;
    std::uint64_t maxHeifFile = 0;
    std::int32_t maxScans = 0;
    std::int32_t reserved = 0;
    std::int64_t maxDecodeTimeMilliseconds = 0;
    std::uint64_t testBytes = 0;
};

struct Grant {
    std::uint32_t magic = kMagic;
    std::uint32_t granted = 1;
};

enum class Kind : std::uint32_t { hello = 1, reserve = 2, answer = 3, release = 4 };

struct Message {
    std::uint32_t magic = kMagic;
    Kind kind = Kind::answer;
    // hello
    std::uint32_t version = kVersion;
    std::uint32_t sandboxed = 0;  // 1 when its system-call filter is in place
    // reserve, release
    std::uint64_t reserveBytes = 0;
    // answer
    std::uint32_t decoded = 0;  // 0: not read as a picture; 1: properties (and pixels) follow
    std::uint32_t refusal = 0;  // a Refusal
    std::uint32_t readsFormat = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t orientation = 1;
    std::int32_t grey = -1;                     // -1 unknown, 0 colour, 1 grey
    std::uint32_t dateLength = 0xFFFFFFFF;      // 0xFFFFFFFF: absent
    std::uint32_t softwareLength = 0xFFFFFFFF;  // 0xFFFFFFFF: absent
    std::int32_t pixelWidth = 0;
    std::int32_t pixelHeight = 0;
    std::int32_t channels = 0;  // 0: no pixels; 1 grey; 3 RGB; 4 RGBA
    std::uint64_t pixelBytes = 0;
};

static_assert(std::is_trivially_copyable_v<Request> && sizeof(Request) == 64);
static_assert(std::is_trivially_copyable_v<Grant> && sizeof(Grant) == 8);
static_assert(std::is_trivially_copyable_v<Message> && sizeof(Message) == 80);

inline constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

// The limits a request carries (the clock and the budget stay with the application).
Request requestFor(Job job, int maxPixelSize, const Limits& limits);
Limits limitsOf(const Request& request);

// Whether a request is well formed; a worker ends on one that is not.
bool valid(const Request& request);

// What the application accepts of an answer's record before it reads what follows: the refusal
// known, the texts bounded, the pixels no larger than asked and exactly width x height x channels
// bytes. `job`, `maxPixelSize` and `limits` are what was asked.
bool acceptable(const Message& answer, Job job, int maxPixelSize, const Limits& limits);

// Whole-record I/O on a socket. Sending never raises SIGPIPE. Each returns false on failure
// (errno says why; 0 at the end of the stream).
bool sendAll(int socket, const void* data, std::size_t length);
bool sendWithDescriptor(int socket, const void* data, std::size_t length, int descriptor);
// Reads exactly `length` bytes, or a record of `length` bytes and the one descriptor beside it
// (`descriptor` -1 when none came; any more are closed).
bool receiveAll(int socket, void* data, std::size_t length);
bool receiveWithDescriptor(int socket, void* data, std::size_t length, int& descriptor);

}  // namespace sorvanto::ImageDecoder::Wire
