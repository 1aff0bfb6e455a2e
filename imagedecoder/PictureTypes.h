#pragma once
// The plain values of picture decoding, shared by the application (which asks the decoder's
// worker processes for pictures) and the decoding engine inside those workers: what a picture
// says of itself, the pixels handed back, why one was refused, and what one decode may cost.
// Nothing here reads a picture or includes a codec header.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::ImageDecoder {

struct Properties {
    int width = 0;                                // stored pixel columns; 0 when unknown
    int height = 0;                               // stored pixel rows; 0 when unknown
    std::optional<std::string> dateTimeOriginal;  // the EXIF text, as stored
    std::optional<std::string> software;          // the TIFF Software tag
    int orientation = 1;                          // EXIF orientation 1 to 8
    std::optional<bool> grey;                     // whether it stores grey pixels only; none when unknown
};

// 8-bit grey pixels, row-major, `width` bytes a row.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Why a picture whose header was read got no thumbnail.
enum class Refusal {
    none,
    tooManyPixels,  // its header claims more pixels than any picture is read at
    tooMuchMemory,  // reading it would take more working memory than one picture may
    unknownSize,    // it does not say how large the picture it holds is
    tooManyScans,   // it is stored in far more passes than any ordinary picture
    tooSlow,        // reading it took longer than any ordinary picture takes
    outOfMemory,    // the worker reading it ran past the memory its share allows
    readerFailed,   // the worker reading it stopped or answered something that is not a picture
    notAsPlanned,   // it decoded to another size than the one its header and plan gave
    tooLarge,       // its file holds far more data than any picture of the size read here
};

struct Decoded {
    Properties properties;
    std::optional<Gray> thumbnail;  // none when it was not asked for or could not be made
    Refusal refusal = Refusal::none;
};

// The working memory of the decodes running at once: a decode reserves what its picture's
// header says it needs before anything is allocated for it, and waits while the others hold too
// much. A reservation larger than the whole budget (which the per-decode limit rules out) waits
// until it runs alone.
class DecodeBudget {
public:
    explicit DecodeBudget(std::size_t total) : total_(total) {}
    virtual ~DecodeBudget() = default;
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;
    // A worker process's budget asks the application for its share here (and lowers its memory
    // limit to it); the application's is this plain one.
    virtual void acquire(std::size_t bytes);
    virtual void release(std::size_t bytes);
    std::size_t inUse() const;
    // How many decodes are waiting for their share.
    int waiting() const;
    // The budget all decodes of the process share.
    static DecodeBudget& shared();

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t total_;
    std::size_t used_ = 0;
    int waiting_ = 0;
};

// The size of the process's shared budget; a decode never reserves more than its limit.
inline constexpr std::size_t kSharedDecodeMemory = std::size_t{1024} * 1024 * 1024;

// What one decode may cost. A header's size is a claim: it is checked before anything is
// allocated for the picture, and the working memory a decode needs (the codec's buffers, the
// rows it hands back) is estimated from it, reserved from the budget (a decode waits while others
// hold it) and, for JPEG, also set as the codec's own limit.
struct Limits {
    std::uint64_t maxPixels = 100'000'000;
    std::size_t memoryPerDecode = std::size_t{512} * 1024 * 1024;
    // HEIF is read whole before it is decoded.
    std::size_t maxHeifFile = std::size_t{128} * 1024 * 1024;
    // The scans of one JPEG. Common encoders write ten for a colour progressive picture and six
    // for a grey one, and even a script that splits every band and refines every bit of every
    // component stays far below this; each scan revisits every coefficient of the picture, so
    // thousands of empty ones cost minutes of work for nothing.
    int maxScans = 100;
    // The time one decode may take once it has its memory; a picture at the pixel cap takes a
    // second or two.
    std::chrono::milliseconds maxDecodeTime{20'000};
    // The clock the time is measured on (the steady clock when empty).
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The budget the decode reserves from (the process's shared one when null).
    DecodeBudget* budget = nullptr;
};

// A picture to be shown, 8-bit, row-major: three bytes a pixel (RGB) or four (RGBA, not
// premultiplied).
struct Colour {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;
};

// The user-facing reason for a refusal ("" for none).
std::string refusalText(Refusal refusal, const Limits& limits = {});

// `image` turned upright for an EXIF orientation (2 to 8; others leave it as it is).
Gray upright(Gray image, int orientation);

// `image` box-averaged down to `width` x `height` (each no larger than the source).
Gray shrunk(const Gray& image, int width, int height);

}  // namespace sorvanto::ImageDecoder
