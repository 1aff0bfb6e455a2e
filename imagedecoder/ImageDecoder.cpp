#include "imagedecoder/ImageDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <jerror.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>

#include "imagedecoder/HeifBoxes.h"
#include "imagedecoder/ImageDecoderLog.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ImageDecoder {

namespace {

enum class Format { jpeg, png, heif, unknown };

// A share of the budget held for the length of one decode. It lives in the frames around the
// codecs' error jumps, never inside one, so its release always runs.
class Reservation {
public:
    Reservation(const Limits& limits, std::size_t bytes)
        : budget_(limits.budget ? *limits.budget : DecodeBudget::shared()), bytes_(bytes) {
        budget_.acquire(bytes_);
    }
    ~Reservation() { budget_.release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    DecodeBudget& budget_;
    std::size_t bytes_;
};

using Clock = std::chrono::steady_clock;

Clock::time_point now(const Limits& limits) { return limits.clock ? limits.clock() : Clock::now(); }

// Whether a picture of this size may be read at all; the refusal otherwise.
Refusal pixelRefusal(std::uint64_t width, std::uint64_t height, const Limits& limits) {
    if (width == 0 || height == 0) return Refusal::unknownSize;
    std::uint64_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return Refusal::tooManyPixels;
    return pixels > limits.maxPixels ? Refusal::tooManyPixels : Refusal::none;
}

Format sniff(int fd) {
    unsigned char head[16] = {};
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::jpeg;
    if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
    if (got >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0) {
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
        for (const char* brand : brands) {
            if (std::memcmp(head + 8, brand, 4) == 0) return Format::heif;
        }
    }
    return Format::unknown;
}

// The output size of a thumbnail: the longer side at most `maxPixelSize`, never enlarged.
std::pair<int, int> thumbnailSize(int width, int height, int maxPixelSize) {
    const int longer = std::max(width, height);
    if (longer <= maxPixelSize) return {width, height};
    const double scale = static_cast<double>(maxPixelSize) / longer;
    return {std::max(1, static_cast<int>(width * scale + 0.5)), std::max(1, static_cast<int>(height * scale + 0.5))};
}

std::string exifText(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size == 0) return {};
    std::string text(reinterpret_cast<const char*>(entry->data), entry->size);
    const auto end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// --- JPEG -----------------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated;
};

void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

// Warnings are not shown. A picture whose data ends early would be filled in by the codec (grey,
// or for arithmetic coding decoded from zeros, restart interval by restart interval, which for
// one of a coding unit each costs seconds): it would hash as a different picture, so it counts as
// unreadable and its decode ends where its data does. A restart marker found to be the end of
// the picture is such an end too.
void jpegSilent(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || (code == JWRN_MUST_RESYNC && info->err->msg_parm.i[0] == JPEG_EOI)) {
        auto* error = reinterpret_cast<JpegError*>(info->err);
        error->truncated = true;
        std::longjmp(error->jump, 1);
    }
}

// The most of a JPEG file read: far more than any photograph at the pixel cap holds, so that a
// file of endless segments before its picture costs a bounded read.
constexpr std::uint64_t kMaxJpegInput = std::uint64_t{256} * 1024 * 1024;

// The codec reads straight from the descriptor through one large buffer: fewer reads than the
// codec's own stdio source (4 KB at a time), and its entropy decoder stays on its fast path,
// which it takes only while the data of a whole coding unit is surely in hand.
struct DescriptorSource {
    jpeg_source_mgr manager{};
    int fd = -1;
    bool startOfFile = true;
    std::uint64_t consumed = 0;  // bytes handed to the codec or skipped
    std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t{64} * 1024);
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void sourceStart(j_decompress_ptr info) { reinterpret_cast<DescriptorSource*>(info->src)->startOfFile = true; }

boolean sourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<DescriptorSource*>(info->src);
    ssize_t got = 0;
    // Past the bound the file reads as ended.
    const std::uint64_t room = kMaxJpegInput - std::min(source->consumed, kMaxJpegInput);
    if (room > 0) {
        do {
            got = ::read(source->fd, source->buffer.data(),
                         static_cast<std::size_t>(std::min<std::uint64_t>(source->buffer.size(), room)));
        } while (got < 0 && errno == EINTR);
    }
    if (got > 0) source->consumed += static_cast<std::uint64_t>(got);
    if (got <= 0) {
        if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        // As the codec's own sources do: a warning, then an end-of-image marker.
        WARNMS(info, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kEndOfImage;
        source->manager.bytes_in_buffer = sizeof kEndOfImage;
    } else {
        source->manager.next_input_byte = source->buffer.data();
        source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    }
    source->startOfFile = false;
    return TRUE;
}

void sourceSkip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<DescriptorSource*>(info->src);
    if (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        // Segments skipped past the buffer are passed over in the file, not read.
        const auto beyond = static_cast<std::uint64_t>(count) - source->manager.bytes_in_buffer;
        source->manager.bytes_in_buffer = 0;
        count = 0;
        if (source->consumed + beyond <= kMaxJpegInput &&
            ::lseek(source->fd, static_cast<off_t>(beyond), SEEK_CUR) != static_cast<off_t>(-1)) {
            source->consumed += beyond;
            return;
        }
        // A skip past the bound (or on a descriptor that cannot seek) ends the file.
        source->consumed = kMaxJpegInput;
        sourceFill(info);
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void sourceTerminate(j_decompress_ptr) {}

// One decompressor per thread, made once and reset between pictures, with its read buffer and
// the scaled picture's rows: a scan fingerprints thousands of pictures on a few threads.
// The codec's progress hook, called for each band of rows it reads or writes: it ends the decode
// of a picture of too many scans, of one that runs past its time, and of one whose task was
// cancelled, by the codec's own error jump.
struct JpegWatch {
    jpeg_progress_mgr manager{};
    const Limits* limits = nullptr;
    Clock::time_point deadline;
    Refusal refusal = Refusal::none;
    bool cancelled = false;
};

void jpegProgress(j_common_ptr common) {
    auto* watch = reinterpret_cast<JpegWatch*>(common->progress);
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > watch->limits->maxScans) {
        watch->refusal = Refusal::tooManyScans;
    } else if (concurrency::isCancelled()) {
        watch->cancelled = true;
    } else if (now(*watch->limits) > watch->deadline) {
        watch->refusal = Refusal::tooSlow;
    } else {
        return;
    }
    std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
}

struct JpegState {
    jpeg_decompress_struct info{};
    JpegError error{};
    DescriptorSource source;
    JpegWatch watch;
    bool created = false;
    Gray scaled;
    // The picture's first EXIF segment; the other APP1 segments are passed over unread.
    std::vector<std::uint8_t> exif;
    bool exifFound = false;
    JpegState() {
        watch.manager.progress_monitor = jpegProgress;
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jpegFail;
        error.manager.emit_message = jpegSilent;
        source.manager.init_source = sourceStart;
        source.manager.fill_input_buffer = sourceFill;
        source.manager.skip_input_data = sourceSkip;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = sourceTerminate;
    }
    JpegState(const JpegState&) = delete;
    JpegState& operator=(const JpegState&) = delete;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// The next byte of a segment (the descriptor source never suspends).
unsigned segmentByte(j_decompress_ptr info) {
    jpeg_source_mgr* source = info->src;
    if (source->bytes_in_buffer == 0) source->fill_input_buffer(info);
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// Each APP1 segment: the first that holds EXIF is kept (at most one segment's 64 KiB), the rest are
// skipped, so that a file of endless segments costs no memory (the codec's own saving of markers
// lies outside its memory limit).
boolean readApp1(j_decompress_ptr info) {
    auto* state = static_cast<JpegState*>(info->client_data);
    unsigned length = segmentByte(info) << 8;
    length += segmentByte(info);
    if (length < 2) return TRUE;
    length -= 2;
    static constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!state->exifFound && length > sizeof kExifHeader) {
        unsigned char head[sizeof kExifHeader];
        for (auto& byte : head) byte = static_cast<unsigned char>(segmentByte(info));
        length -= sizeof kExifHeader;
        if (std::memcmp(head, kExifHeader, sizeof kExifHeader) == 0) {
            state->exif.assign(head, head + sizeof head);
            while (length > 0) {
                if (info->src->bytes_in_buffer == 0) info->src->fill_input_buffer(info);
                const std::size_t take = std::min<std::size_t>(length, info->src->bytes_in_buffer);
                state->exif.insert(state->exif.end(), info->src->next_input_byte, info->src->next_input_byte + take);
                info->src->next_input_byte += take;
                info->src->bytes_in_buffer -= take;
                length -= static_cast<unsigned>(take);
            }
            state->exifFound = true;
            return TRUE;
        }
    }
    if (length > 0) info->src->skip_input_data(info, static_cast<long>(length));
    return TRUE;
}

// Separate from decodeJpeg so that nothing the jump could clobber lives in the frame that set it.
// Reads the header and the EXIF block only: nothing for the picture's pixels is allocated yet.
bool jpegHeader(JpegState& state, int fd, const Limits& limits, Decoded& decoded) {
    jpeg_decompress_struct& info = state.info;
    state.error.truncated = false;
    state.source.fd = fd;
    state.source.consumed = 0;
    state.exif.clear();
    state.exifFound = false;
    if (setjmp(state.error.jump)) return false;
    if (!state.created) {
        jpeg_create_decompress(&info);
        state.created = true;
    }
    // The codec's own bound: buffers past it fail the decode instead of growing.
    info.mem->max_memory_to_use = static_cast<long>(limits.memoryPerDecode);
    info.src = &state.source.manager;
    state.source.manager.bytes_in_buffer = 0;
    state.source.manager.next_input_byte = nullptr;
    info.client_data = &state;
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, readApp1);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    decoded.properties.width = static_cast<int>(info.image_width);
    decoded.properties.height = static_cast<int>(info.image_height);
    decoded.properties.grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (state.exifFound) readExif(state.exif.data(), state.exif.size(), decoded.properties);
    return true;
}

// The smallest of the codec's eighths that still gives at least the target size. At an eighth
// each 8 x 8 block becomes one pixel from its mean alone; grey output leaves the colour planes
// undecoded beyond their entropy coding.
unsigned jpegScale(const jpeg_decompress_struct& info, int maxPixelSize) {
    const long long longer = std::max(info.image_width, info.image_height);
    const long long target = std::min<long long>(longer, maxPixelSize);
    unsigned numerator = 1;
    while (numerator < 8 && (longer * numerator + 7) / 8 < target) ++numerator;
    return numerator;
}

std::uint64_t roundedUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit; }

// The working memory of a scaled grey decode: the rows handed back, and for a picture of several
// scans (progressive ones) the whole picture's coefficients, which the codec keeps until the
// last scan, two bytes for each of every component's samples whatever the output's scale.
std::uint64_t jpegMemory(const jpeg_decompress_struct& info, unsigned numerator, int channels) {
    const std::uint64_t width = info.image_width;
    const std::uint64_t height = info.image_height;
    std::uint64_t bytes =
        roundedUp(width * numerator, 8) * roundedUp(height * numerator, 8) * static_cast<std::uint64_t>(channels);
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
        maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
    }
    const bool buffered = info.progressive_mode || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info));
    for (int c = 0; c < info.num_components; ++c) {
        const std::uint64_t blocksWide = roundedUp(roundedUp(width * info.comp_info[c].h_samp_factor, maxH), 8) + 1;
        const std::uint64_t blocksHigh = roundedUp(roundedUp(height * info.comp_info[c].v_samp_factor, maxV), 8) + 1;
        // Each component's sample rows for one band of blocks, and its coefficients when buffered.
        bytes += blocksWide * 8 * 8 * static_cast<std::uint64_t>(maxV) * 2;
        if (buffered) bytes += blocksWide * blocksHigh * 64 * sizeof(JCOEF);
    }
    return bytes + 1024 * 1024;
}

bool jpegThumbnail(JpegState& state, unsigned numerator, int channels) {
    jpeg_decompress_struct& info = state.info;
    if (setjmp(state.error.jump)) return false;
    info.progress = &state.watch.manager;
    info.scale_num = numerator;
    info.scale_denom = 8;
    info.out_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    Gray& scaled = state.scaled;
    scaled.width = static_cast<int>(info.output_width);
    scaled.height = static_cast<int>(info.output_height);
    const std::size_t rowBytes = static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(channels);
    scaled.pixels.resize(rowBytes * static_cast<std::size_t>(scaled.height));
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION r = 0; r < count; ++r) {
            rows[r] = scaled.pixels.data() + static_cast<std::size_t>(first + r) * rowBytes;
        }
        if (jpeg_read_scanlines(&info, rows, count) == 0) return false;
    }
    jpeg_finish_decompress(&info);
    return !state.error.truncated;
}

JpegState& threadJpeg() {
    thread_local JpegState state;
    return state;
}

// Whether the header allows a thumbnail, and the thumbnail if so; false when the data is damaged.
bool runJpeg(JpegState& state, int fd, int maxPixelSize, const Limits& limits, int channels, Decoded& decoded) {
    if (!jpegHeader(state, fd, limits, decoded)) return false;
    if (maxPixelSize <= 0) return true;
    jpeg_decompress_struct& info = state.info;
    // Four-colour pictures have no grey output in the codec; they get no thumbnail.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return true;
    decoded.refusal = pixelRefusal(info.image_width, info.image_height, limits);
    if (decoded.refusal != Refusal::none) return true;
    const unsigned numerator = jpegScale(info, maxPixelSize);
    const std::uint64_t memory = jpegMemory(info, numerator, channels);
    if (memory > limits.memoryPerDecode) {
        decoded.refusal = Refusal::tooMuchMemory;
        return true;
    }
    const Reservation reservation(limits, static_cast<std::size_t>(memory));
    state.watch.limits = &limits;
    state.watch.deadline = now(limits) + limits.maxDecodeTime;
    state.watch.refusal = Refusal::none;
    state.watch.cancelled = false;
    const bool read = jpegThumbnail(state, numerator, channels);
    decoded.refusal = state.watch.refusal;
    return read;
}

// With `colour`, the picture is handed back there in RGB at the codec's scale, as stored, in place
// of the grey thumbnail.
std::optional<Decoded> decodeJpeg(int fd, int maxPixelSize, const Limits& limits, Colour* colour = nullptr) {
    JpegState& state = threadJpeg();
    Decoded decoded;
    const bool ok = runJpeg(state, fd, maxPixelSize, limits, colour ? 3 : 1, decoded);
    // Back to the state after creation, whatever happened, with the saved markers' memory freed.
    if (state.created) jpeg_abort_decompress(&state.info);
    state.info.progress = nullptr;
    state.source.fd = -1;
    if (state.watch.cancelled) {
        state.watch.cancelled = false;
        state.scaled = Gray{};
        throw concurrency::CancellationError();
    }
    if (!ok) {
        state.scaled = Gray{};
        // A file that ran on past the most read of any JPEG (endless segments before or inside
        // its picture) is refused as such, with or without a header read.
        if (state.source.consumed >= kMaxJpegInput) {
            decoded.thumbnail.reset();
            decoded.refusal = Refusal::tooLarge;
            return decoded;
        }
        // A picture whose header was read but whose data is damaged (or that needed more memory
        // than the codec was allowed) keeps its properties and gets no thumbnail.
        if (decoded.properties.width <= 0) return std::nullopt;
        decoded.thumbnail.reset();
        return decoded;
    }
    if (colour && maxPixelSize > 0 && state.scaled.width > 0 && !state.scaled.pixels.empty()) {
        colour->width = state.scaled.width;
        colour->height = state.scaled.height;
        colour->channels = 3;
        colour->pixels = std::move(state.scaled.pixels);
        state.scaled.pixels = {};
    } else if (maxPixelSize > 0 && state.scaled.width > 0 && !state.scaled.pixels.empty()) {
        const auto [width, height] = thumbnailSize(state.scaled.width, state.scaled.height, maxPixelSize);
        Gray thumbnail = shrunk(state.scaled, width, height);
        decoded.thumbnail = upright(std::move(thumbnail), decoded.properties.orientation);
    }
    state.scaled.width = 0;
    state.scaled.height = 0;
    // A large picture's rows are not kept for the next one.
    if (state.scaled.pixels.capacity() > std::size_t{4} * 1024 * 1024) state.scaled.pixels = {};
    return decoded;
}

// --- PNG ------------------------------------------------------------------------------------

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd = -1;
    Decoded decoded;
    std::vector<std::uint8_t> rgba;
    std::vector<png_bytep> rows;
    ~PngState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngSilent(png_structp, png_const_charp) {}

// The codec reads from the descriptor already opened, so the path is not looked up again.
void pngRead(png_structp png, png_bytep into, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t got = ::read(state->fd, into, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) png_error(png, "the file ends early");
        into += got;
        length -= static_cast<png_size_t>(got);
    }
}

bool pngHeader(PngState& state) {
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngSilent);
    if (!state.png) return false;
    state.info = png_create_info_struct(state.png);
    if (!state.info) return false;
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, pngRead);
    png_read_info(state.png, state.info);
    state.decoded.properties.width = static_cast<int>(png_get_image_width(state.png, state.info));
    state.decoded.properties.height = static_cast<int>(png_get_image_height(state.png, state.info));
    state.decoded.properties.grey = (png_get_color_type(state.png, state.info) & PNG_COLOR_MASK_COLOR) == 0;
    return true;
}

// Whole pictures are read into RGBA (PNG has no scaled decode): four bytes a pixel, and the grey
// picture made from them.
std::uint64_t pngMemory(std::uint64_t width, std::uint64_t height) {
    return width * height * 5 + height * sizeof(png_bytep) + 1024 * 1024;
}

bool pngPixels(PngState& state) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    const auto width = png_get_image_width(state.png, state.info);
    const auto height = png_get_image_height(state.png, state.info);
    png_set_expand(state.png);
    png_set_strip_16(state.png);
    png_set_gray_to_rgb(state.png);
    png_set_add_alpha(state.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    state.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    state.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = state.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(state.png, state.rows.data());
    return true;
}

// With `colour`, the whole picture is handed back there in RGBA in place of the grey thumbnail.
std::optional<Decoded> decodePng(int fd, int maxPixelSize, const Limits& limits, Colour* colour = nullptr) {
    auto state = std::make_unique<PngState>();
    state->fd = fd;
    if (!pngHeader(*state)) return std::nullopt;
    if (maxPixelSize <= 0) return std::move(state->decoded);
    const auto width = static_cast<std::uint64_t>(state->decoded.properties.width);
    const auto height = static_cast<std::uint64_t>(state->decoded.properties.height);
    state->decoded.refusal = pixelRefusal(width, height, limits);
    if (state->decoded.refusal == Refusal::none && pngMemory(width, height) > limits.memoryPerDecode) {
        state->decoded.refusal = Refusal::tooMuchMemory;
    }
    if (state->decoded.refusal != Refusal::none) return std::move(state->decoded);
    const Reservation reservation(limits, static_cast<std::size_t>(pngMemory(width, height)));
    if (!pngPixels(*state)) return std::nullopt;
    if (colour && !state->rgba.empty()) {
        colour->width = state->decoded.properties.width;
        colour->height = state->decoded.properties.height;
        colour->channels = 4;
        colour->pixels = std::move(state->rgba);
    } else if (!state->rgba.empty()) {
        Gray full;
        full.width = state->decoded.properties.width;
        full.height = state->decoded.properties.height;
        full.pixels.resize(static_cast<std::size_t>(full.width) * full.height);
        for (std::size_t i = 0; i < full.pixels.size(); ++i) {
            const std::uint8_t* p = state->rgba.data() + i * 4;
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double alpha = p[3] / 255.0;
            // Laid over white.
            full.pixels[i] =
                static_cast<std::uint8_t>(std::clamp(luma * alpha + 255.0 * (1.0 - alpha) + 0.5, 0.0, 255.0));
        }
        state->rgba = {};
        const auto [w, h] = thumbnailSize(full.width, full.height, maxPixelSize);
        state->decoded.thumbnail = shrunk(full, w, h);
    }
    return std::move(state->decoded);
}

// --- HEIF -----------------------------------------------------------------------------------

struct HeifContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~HeifContext() {
        if (image) heif_image_release(image);
        if (handle) heif_image_handle_release(handle);
        if (context) heif_context_free(context);
    }
};

// libheif reads the container through the descriptor already opened (so the path is not looked
// up again), a box at a time: only the primary image's data is held, not the whole file.
struct HeifSource {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t position = 0;
};

std::int64_t heifPosition(void* userdata) { return static_cast<HeifSource*>(userdata)->position; }

int heifRead(void* data, size_t size, void* userdata) {
    auto* source = static_cast<HeifSource*>(userdata);
    auto* into = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(source->fd, into, size, source->position);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 1;
        into += got;
        size -= static_cast<std::size_t>(got);
        source->position += got;
    }
    return 0;
}

int heifSeek(std::int64_t position, void* userdata) {
    auto* source = static_cast<HeifSource*>(userdata);
    if (position < 0 || position > source->size) return 1;
    source->position = position;
    return 0;
}

heif_reader_grow_status heifGrow(std::int64_t target, void* userdata) {
    return target <= static_cast<HeifSource*>(userdata)->size ? heif_reader_grow_status_size_reached
                                                              : heif_reader_grow_status_size_beyond_eof;
}

// How far a coded picture may be padded past its size, to whole coding blocks.
constexpr std::uint64_t kCodingBlockRoom = 128;

// The metadata of one HEIF file (a camera's EXIF block is tens of kilobytes, an XMP packet a few
// hundred).
constexpr std::uint64_t kMaxHeifMetadata = std::uint64_t{32} * 1024 * 1024;

// With `colour`, the whole upright picture is handed back there in RGB (RGBA when it has an alpha
// plane) in place of the grey thumbnail.
std::optional<Decoded> decodeHeif(int fd, int maxPixelSize, const Limits& limits, Colour* colour = nullptr) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > limits.maxHeifFile) {
        return std::nullopt;
    }
    Decoded decoded;
    HeifBoxes::Plan plan;
    bool claimAgrees = false;
    {
        // The container's own lists are read first; the boxes are let go before the decode.
        std::vector<std::uint8_t> meta;
        const auto items = HeifBoxes::readItems(fd, info.st_size, meta);
        if (!items) return std::nullopt;
        // The decoder reads every EXIF and XMP item whole as it opens the file.
        if (items->tooMany || items->metadataBytes > kMaxHeifMetadata) {
            logging::info(logging::imagedecoder,
                          "a HEIF container lists more items or metadata than any picture holds");
            decoded.refusal = Refusal::tooMuchMemory;
            return decoded;
        }
        plan = HeifBoxes::plan(fd, *items);
        const auto primary = items->items.find(items->primary);
        claimAgrees = primary != items->items.end() && primary->second.ispe &&
                      primary->second.ispe->first == plan.width && primary->second.ispe->second == plan.height;
    }
    HeifSource source{fd, static_cast<std::int64_t>(info.st_size), 0};
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = heifPosition;
    reader.read = heifRead;
    reader.seek = heifSeek;
    reader.wait_for_file_size = heifGrow;
    HeifContext heif;
    if (!heif.context) return std::nullopt;
    // The decoder's own bound is on each side of every image and canvas it meets (it has none on
    // their pixel count): the longest side checked here, so that it refuses whatever it would
    // see larger than what was checked, with room for the coding blocks a coded picture is padded
    // to (up to 64 pixels in HEVC, 128 in AV1) before it is cropped to its size. Its own threads
    // would only multiply the memory of the decodes a scan already runs side by side.
    const auto side = std::clamp<std::uint64_t>(plan.longestSide + kCodingBlockRoom + 1, 2, 1 << 16);
    heif_context_set_maximum_image_size_limit(heif.context, static_cast<int>(side));
    heif_context_set_max_decoding_threads(heif.context, 1);
    if (heif_context_read_from_reader(heif.context, &reader, &source, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    if (heif_context_get_primary_image_handle(heif.context, &heif.handle).code != heif_error_Ok) return std::nullopt;
    decoded.properties.width = heif_image_handle_get_width(heif.handle);
    decoded.properties.height = heif_image_handle_get_height(heif.handle);
    if (!claimAgrees) {
        // The size it will be decoded at, not the one its property claims.
        decoded.properties.width = static_cast<int>(std::min<std::uint64_t>(plan.width, 1u << 30));
        decoded.properties.height = static_cast<int>(std::min<std::uint64_t>(plan.height, 1u << 30));
    }
    heif_item_id exifID = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(heif.handle, "Exif", &exifID, 1) == 1) {
        const std::size_t size = heif_image_handle_get_metadata_size(heif.handle, exifID);
        std::vector<std::uint8_t> exif(size);
        if (size > 4 && heif_image_handle_get_metadata(heif.handle, exifID, exif.data()).code == heif_error_Ok) {
            // A four-byte offset to the TIFF header comes first.
            std::uint32_t offset = (std::uint32_t{exif[0]} << 24) | (std::uint32_t{exif[1]} << 16) |
                                   (std::uint32_t{exif[2]} << 8) | exif[3];
            if (offset < size - 4) {
                std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
                block.insert(block.end(), exif.begin() + 4 + offset, exif.end());
                readExif(block.data(), block.size(), decoded.properties);
            }
        }
    }
    // The container's own rotation is applied by the decoder; the EXIF tag repeats it.
    decoded.properties.orientation = 1;
    if (maxPixelSize <= 0) return decoded;
    decoded.refusal = pixelRefusal(plan.width, plan.height, limits);
    // The decoded planes (a composite's canvas in three full planes, a coded picture's luma and
    // chroma), the picture turned into RGB beside them, one part being decoded onto the canvas,
    // the alpha planes decoded with it, and the largest coded data gathered for one image.
    const bool alpha = colour && heif_image_handle_has_alpha_channel(heif.handle);
    const int channels = alpha ? 4 : 3;
    // A picture to be shown is copied out in colour instead of being made grey.
    const std::uint64_t padded = (plan.width + kCodingBlockRoom) * (plan.height + kCodingBlockRoom);
    const std::uint64_t memory = padded * ((plan.composite ? 6 : 5) + (colour ? 4 : 0)) + plan.largestPart * 3 +
                                 plan.alphaPixels * 3 + plan.largestData;
    if (decoded.refusal == Refusal::none && plan.largestCanvas > limits.maxPixels)
        decoded.refusal = Refusal::tooManyPixels;
    if (decoded.refusal == Refusal::none && memory > limits.memoryPerDecode) decoded.refusal = Refusal::tooMuchMemory;
    if (decoded.refusal != Refusal::none) return decoded;
    const Reservation reservation(limits, static_cast<std::size_t>(memory));
    // This platform's decoder turns every picture into RGB but not all of them into grey: the
    // grey picture is taken from the RGB one.
    if (heif_decode_image(heif.handle, &heif.image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        logging::debug(logging::imagedecoder, "a HEIF picture could not be decoded");
        return decoded;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(heif.image, heif_channel_interleaved);
    const int height = heif_image_get_height(heif.image, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) return decoded;
    if (!HeifBoxes::asPlanned(plan, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        // What the decoder made is not the picture the container describes (and was planned for).
        decoded.refusal = Refusal::notAsPlanned;
        return decoded;
    }
    if (colour) {
        const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
        colour->width = width;
        colour->height = height;
        colour->channels = channels;
        colour->pixels.resize(rowBytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(colour->pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                        plane + static_cast<std::size_t>(y) * stride, rowBytes);
        }
        return decoded;
    }
    Gray full;
    full.width = width;
    full.height = height;
    full.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = plane + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = full.pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 3) {
            // Rec. 601 luma in fixed point, as the JPEG decoder's grey output weighs it.
            out[x] = static_cast<std::uint8_t>((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
        }
    }
    heif_image_release(heif.image);
    heif.image = nullptr;
    const auto [w, h] = thumbnailSize(width, height, maxPixelSize);
    decoded.thumbnail = shrunk(full, w, h);
    return decoded;
}

}  // namespace

void readExif(const std::uint8_t* data, std::size_t length, Properties& into) {
    ExifData* exif = exif_data_new_from_data(data, static_cast<unsigned int>(length));
    if (!exif) return;
    if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
            const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
            if (value >= 1 && value <= 8) into.orientation = value;
        }
    }
    if (auto text = exifText(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL); !text.empty()) {
        into.dateTimeOriginal = text;
    }
    if (auto text = exifText(exif, EXIF_IFD_0, EXIF_TAG_SOFTWARE); !text.empty()) into.software = text;
    exif_data_unref(exif);
}

std::optional<Decoded> decode(const std::string& path, int maxPixelSize, const Limits& limits) {
    const platform::Descriptor descriptor = platform::BoundedFile::openRegular(path);
    if (!descriptor) return std::nullopt;
    return decode(descriptor.get(), path, maxPixelSize, limits);
}

std::optional<Decoded> decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits) {
    std::optional<Decoded> decoded;
    switch (sniff(fd)) {
        case Format::jpeg:
            decoded = decodeJpeg(fd, maxPixelSize, limits);
            break;
        case Format::png:
            decoded = decodePng(fd, maxPixelSize, limits);
            break;
        case Format::heif:
            decoded = decodeHeif(fd, maxPixelSize, limits);
            break;
        case Format::unknown:
            break;
    }
    if (decoded && decoded->refusal != Refusal::none) {
        logging::info(logging::imagedecoder, "not read as a picture: {} ({} x {}): {}", name, decoded->properties.width,
                      decoded->properties.height, refusalText(decoded->refusal, limits));
    }
    return decoded;
}

bool readsFormat(int fd) { return sniff(fd) != Format::unknown; }

std::optional<Decoded> decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                    const Limits& limits) {
    picture = Colour{};
    if (maxPixelSize <= 0) return std::nullopt;
    std::optional<Decoded> decoded;
    switch (sniff(fd)) {
        case Format::jpeg:
            decoded = decodeJpeg(fd, maxPixelSize, limits, &picture);
            break;
        case Format::png:
            decoded = decodePng(fd, maxPixelSize, limits, &picture);
            break;
        case Format::heif:
            decoded = decodeHeif(fd, maxPixelSize, limits, &picture);
            break;
        case Format::unknown:
            break;
    }
    if (decoded && decoded->refusal != Refusal::none) {
        picture = Colour{};
        logging::info(logging::imagedecoder, "not shown as a picture: {} ({} x {}): {}", name,
                      decoded->properties.width, decoded->properties.height, refusalText(decoded->refusal, limits));
    }
    return decoded;
}

}  // namespace sorvanto::ImageDecoder
