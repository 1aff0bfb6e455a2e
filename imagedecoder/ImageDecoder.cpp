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
    return width * height > limits.maxPixels ? Refusal::tooManyPixels : Refusal::none;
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

// Warnings are not shown; a picture whose data ends early is filled in grey by the codec, which
// would hash as a different picture, so it counts as unreadable.
void jpegSilent(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(info->err)->truncated = true;
}

// The codec reads straight from the descriptor through one large buffer: fewer reads than the
// codec's own stdio source (4 KB at a time), and its entropy decoder stays on its fast path,
// which it takes only while the data of a whole coding unit is surely in hand.
struct DescriptorSource {
    jpeg_source_mgr manager{};
    int fd = -1;
    bool startOfFile = true;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t{64} * 1024);
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void sourceStart(j_decompress_ptr info) { reinterpret_cast<DescriptorSource*>(info->src)->startOfFile = true; }

boolean sourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<DescriptorSource*>(info->src);
    ssize_t got;
    do {
        got = ::read(source->fd, source->buffer.data(), source->buffer.size());
    } while (got < 0 && errno == EINTR);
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
    while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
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

// Separate from decodeJpeg so that nothing the jump could clobber lives in the frame that set it.
// Reads the header and the EXIF block only: nothing for the picture's pixels is allocated yet.
bool jpegHeader(JpegState& state, int fd, const Limits& limits, Decoded& decoded) {
    jpeg_decompress_struct& info = state.info;
    state.error.truncated = false;
    state.source.fd = fd;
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
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    decoded.properties.width = static_cast<int>(info.image_width);
    decoded.properties.height = static_cast<int>(info.image_height);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            readExif(marker->data, marker->data_length, decoded.properties);
            break;
        }
    }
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
        // A picture whose header was read but whose data is damaged (or that needed more memory
        // than the codec was allowed) keeps its properties and gets no thumbnail.
        state.scaled = Gray{};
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

// --- What a HEIF file will really decode ---
//
// libheif reports the size an image's `ispe` property claims, but decodes a grid or an overlay
// onto the canvas its own item data declares, and an image without `ispe` at whatever size its
// coded stream says. Before libheif reads the file, the container's item boxes are read here to
// learn the canvas it will allocate for the primary image and the sizes of the images it is made
// of.

// Big-endian reads over a byte range; a read past the end leaves `ok` false and yields 0.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool ok = true;
    std::uint64_t read(int count) {
        if (count == 0) return 0;
        if (!ok || size - at < static_cast<std::size_t>(count) || at > size) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k) value = (value << 8) | data[at++];
        return value;
    }
    std::string type() {
        if (!ok || size - at < 4) {
            ok = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(data + at), 4);
        at += 4;
        return text;
    }
    bool left() const { return ok && at < size; }
};

struct Box {
    std::string type;
    Bytes body;  // the box's contents after its header
};

// The next box of `within`; nothing at the end or when the box runs past its container.
std::optional<Box> nextBox(Bytes& within) {
    if (!within.left()) return std::nullopt;
    const std::size_t start = within.at;
    std::uint64_t size = within.read(4);
    std::string type = within.type();
    if (size == 1) size = within.read(8);
    if (size == 0) size = within.size - start;
    const std::size_t header = within.at - start;
    if (!within.ok || size < header || size > within.size - start) return std::nullopt;
    Box box{std::move(type), Bytes{within.data + within.at, static_cast<std::size_t>(size - header)}};
    within.at = start + static_cast<std::size_t>(size);
    return box;
}

struct HeifItem {
    std::string type;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ispe;
    std::vector<std::uint32_t> parts;  // the images it is derived from ('dimg' references)
    // Where its data lies: method 0 in the file, method 1 in the `idat` box.
    int method = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
};

struct HeifItems {
    std::uint32_t primary = 0;
    std::map<std::uint32_t, HeifItem> items;
    Bytes idat;
};

// The items of the file's `meta` box (read into `meta`, at most 4 MB); nothing when there is none
// or it is malformed.
std::optional<HeifItems> heifItems(int fd, std::int64_t fileSize, std::vector<std::uint8_t>& meta) {
    constexpr std::size_t kMaxMeta = std::size_t{4} * 1024 * 1024;
    std::int64_t at = 0;
    for (int boxes = 0; boxes < 64 && at + 8 <= fileSize; ++boxes) {
        std::uint8_t head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, at);
        if (got < 8) return std::nullopt;
        Bytes header{head, static_cast<std::size_t>(got)};
        std::uint64_t size = header.read(4);
        const std::string type = header.type();
        if (size == 1) size = header.read(8);
        if (size == 0) size = static_cast<std::uint64_t>(fileSize - at);
        if (size < 8 || size > static_cast<std::uint64_t>(fileSize - at)) return std::nullopt;
        if (type == "meta") {
            if (size > kMaxMeta) return std::nullopt;
            meta.resize(static_cast<std::size_t>(size));
            std::size_t got = 0;
            while (got < meta.size()) {
                const ssize_t n =
                    ::pread(fd, meta.data() + got, meta.size() - got, at + static_cast<std::int64_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::nullopt;
                got += static_cast<std::size_t>(n);
            }
            break;
        }
        at += static_cast<std::int64_t>(size);
    }
    if (meta.empty()) return std::nullopt;
    Bytes whole{meta.data(), meta.size()};
    auto metaBox = nextBox(whole);
    if (!metaBox) return std::nullopt;
    Bytes body = metaBox->body;
    body.read(4);  // version and flags
    HeifItems found;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> associations;
    std::vector<Box> properties;
    while (auto box = nextBox(body)) {
        Bytes b = box->body;
        if (box->type == "pitm") {
            const auto version = b.read(1);
            b.read(3);
            found.primary = static_cast<std::uint32_t>(b.read(version == 0 ? 2 : 4));
        } else if (box->type == "iinf") {
            const auto version = b.read(1);
            b.read(3);
            b.read(version == 0 ? 2 : 4);
            while (auto entry = nextBox(b)) {
                if (entry->type != "infe") continue;
                Bytes e = entry->body;
                const auto entryVersion = e.read(1);
                e.read(3);
                if (entryVersion < 2) continue;
                const auto id = static_cast<std::uint32_t>(e.read(entryVersion == 2 ? 2 : 4));
                e.read(2);
                const std::string itemType = e.type();
                if (e.ok) found.items[id].type = itemType;
            }
        } else if (box->type == "iloc") {
            const auto version = b.read(1);
            b.read(3);
            const auto sizes = b.read(2);
            const int offsetSize = static_cast<int>(sizes >> 12);
            const int lengthSize = static_cast<int>((sizes >> 8) & 0xF);
            const int baseSize = static_cast<int>((sizes >> 4) & 0xF);
            const int indexSize = (version == 1 || version == 2) ? static_cast<int>(sizes & 0xF) : 0;
            const auto count = b.read(version < 2 ? 2 : 4);
            for (std::uint64_t k = 0; k < count && b.ok; ++k) {
                const auto id = static_cast<std::uint32_t>(b.read(version < 2 ? 2 : 4));
                int method = 0;
                if (version == 1 || version == 2) method = static_cast<int>(b.read(2) & 0xF);
                b.read(2);
                const auto base = b.read(baseSize);
                const auto extents = b.read(2);
                HeifItem& item = found.items[id];
                item.method = method;
                // Extents of no bytes read nothing: past the ones kept, the rest are the same.
                const bool empty = indexSize + offsetSize + lengthSize == 0;
                for (std::uint64_t x = 0; x < extents && b.ok && !(empty && x >= 16); ++x) {
                    b.read(indexSize);
                    const auto offset = b.read(offsetSize);
                    const auto length = b.read(lengthSize);
                    if (item.extents.size() < 16) item.extents.emplace_back(base + offset, length);
                }
            }
        } else if (box->type == "iref") {
            const auto version = b.read(1);
            b.read(3);
            while (auto reference = nextBox(b)) {
                Bytes r = reference->body;
                const auto from = static_cast<std::uint32_t>(r.read(version == 0 ? 2 : 4));
                const auto count = r.read(2);
                std::vector<std::uint32_t> to;
                for (std::uint64_t k = 0; k < count && r.ok; ++k) {
                    to.push_back(static_cast<std::uint32_t>(r.read(version == 0 ? 2 : 4)));
                }
                if (reference->type == "dimg" && r.ok) found.items[from].parts = std::move(to);
            }
        } else if (box->type == "iprp") {
            while (auto child = nextBox(b)) {
                Bytes c = child->body;
                if (child->type == "ipco") {
                    while (auto property = nextBox(c)) properties.push_back(std::move(*property));
                } else if (child->type == "ipma") {
                    const auto version = c.read(1);
                    const auto flags = c.read(3);
                    const auto count = c.read(4);
                    for (std::uint64_t k = 0; k < count && c.ok; ++k) {
                        const auto id = static_cast<std::uint32_t>(c.read(version < 1 ? 2 : 4));
                        const auto n = c.read(1);
                        std::vector<std::uint32_t> indices;
                        for (std::uint64_t x = 0; x < n && c.ok; ++x) {
                            const auto value = c.read((flags & 1) ? 2 : 1);
                            indices.push_back(static_cast<std::uint32_t>(value & ((flags & 1) ? 0x7FFF : 0x7F)));
                        }
                        associations.emplace_back(id, std::move(indices));
                    }
                }
            }
        } else if (box->type == "idat") {
            found.idat = b;
        }
        if (!b.ok) return std::nullopt;
    }
    for (const auto& [id, indices] : associations) {
        for (const auto index : indices) {
            if (index == 0 || index > properties.size() || properties[index - 1].type != "ispe") continue;
            Bytes p = properties[index - 1].body;
            p.read(4);
            const auto width = static_cast<std::uint32_t>(p.read(4));
            const auto height = static_cast<std::uint32_t>(p.read(4));
            if (p.ok) found.items[id].ispe = std::make_pair(width, height);
        }
    }
    return found;
}

// The first bytes (at most 64) of an item's data.
std::vector<std::uint8_t> heifItemHead(int fd, const HeifItems& items, const HeifItem& item) {
    std::vector<std::uint8_t> head;
    for (const auto& [offset, length] : item.extents) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 - head.size()));
        if (item.method == 1) {
            if (offset > items.idat.size || want > items.idat.size - offset) return {};
            head.insert(head.end(), items.idat.data + offset, items.idat.data + offset + want);
        } else if (item.method == 0) {
            const std::size_t at = head.size();
            head.resize(at + want);
            if (::pread(fd, head.data() + at, want, static_cast<off_t>(offset)) != static_cast<ssize_t>(want))
                return {};
        } else {
            return {};
        }
        if (head.size() >= 64) break;
    }
    return head;
}

// What decoding the primary image will allocate: its canvas, the largest image it is made of,
// and the longest side of any of them; a side of 0 when a size is unknown.
struct HeifPlan {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t largestPart = 0;  // pixels
    std::uint64_t longestSide = 0;
    bool composite = false;
};

HeifPlan heifPlan(int fd, const HeifItems& items, std::uint32_t id, int depth = 0) {
    HeifPlan plan;
    const auto found = items.items.find(id);
    if (found == items.items.end() || depth > 4) return plan;
    const HeifItem& item = found->second;
    if (item.type == "grid" || item.type == "iovl") {
        const auto head = heifItemHead(fd, items, item);
        Bytes data{head.data(), head.size()};
        data.read(1);
        const bool wide = data.read(1) & 1;
        if (item.type == "grid") {
            data.read(2);  // rows and columns less one
        } else {
            data.read(8);  // the background colour
        }
        plan.width = data.read(wide ? 4 : 2);
        plan.height = data.read(wide ? 4 : 2);
        if (!data.ok || item.parts.empty()) return HeifPlan{};
        plan.composite = true;
        for (const auto part : item.parts) {
            const auto partPlan = heifPlan(fd, items, part, depth + 1);
            if (partPlan.width == 0 || partPlan.height == 0 || partPlan.composite) return HeifPlan{};
            // A part never needs to be larger than the canvas it is laid on.
            if (partPlan.width > plan.width || partPlan.height > plan.height) {
                plan.width = std::max(plan.width, partPlan.width);
                plan.height = std::max(plan.height, partPlan.height);
            }
            plan.largestPart = std::max(plan.largestPart, partPlan.width * partPlan.height);
            plan.longestSide = std::max(plan.longestSide, partPlan.longestSide);
        }
    } else if (item.type == "iden") {
        if (item.parts.size() != 1) return plan;
        return heifPlan(fd, items, item.parts.front(), depth + 1);
    } else if (item.ispe) {
        plan.width = item.ispe->first;
        plan.height = item.ispe->second;
    }
    plan.longestSide = std::max({plan.longestSide, plan.width, plan.height});
    return plan;
}

// With `colour`, the whole upright picture is handed back there in RGB (RGBA when it has an alpha
// plane) in place of the grey thumbnail.
std::optional<Decoded> decodeHeif(int fd, int maxPixelSize, const Limits& limits, Colour* colour = nullptr) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > limits.maxHeifFile) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> meta;
    const auto items = heifItems(fd, info.st_size, meta);
    if (!items) return std::nullopt;
    const HeifPlan plan = heifPlan(fd, *items, items->primary);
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
    // see larger than what was checked. Its own threads would only multiply the memory of the
    // decodes a scan already runs side by side.
    const auto side = std::clamp<std::uint64_t>(plan.longestSide + 1, 2, 1 << 16);
    heif_context_set_maximum_image_size_limit(heif.context, static_cast<int>(side));
    heif_context_set_max_decoding_threads(heif.context, 1);
    if (heif_context_read_from_reader(heif.context, &reader, &source, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    if (heif_context_get_primary_image_handle(heif.context, &heif.handle).code != heif_error_Ok) return std::nullopt;
    Decoded decoded;
    decoded.properties.width = heif_image_handle_get_width(heif.handle);
    decoded.properties.height = heif_image_handle_get_height(heif.handle);
    const auto primary = items->items.find(items->primary);
    const bool claimAgrees = primary != items->items.end() && primary->second.ispe &&
                             primary->second.ispe->first == plan.width && primary->second.ispe->second == plan.height;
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
    // and the primary image's coded data, which is at most the file.
    const bool alpha = colour && heif_image_handle_has_alpha_channel(heif.handle);
    const int channels = alpha ? 4 : 3;
    // A picture to be shown is copied out in colour instead of being made grey.
    const std::uint64_t memory = plan.width * plan.height * ((plan.composite ? 6 : 5) + (colour ? 4 : 0)) +
                                 plan.largestPart * 3 + static_cast<std::uint64_t>(source.size);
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
    if (!plane || width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) > plan.width + plan.height ||
        static_cast<std::uint64_t>(height) > plan.width + plan.height) {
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
        logging::info(logging::imagedecoder, "not shown as a picture: {} ({} x {}): {}", name, decoded->properties.width,
                      decoded->properties.height, refusalText(decoded->refusal, limits));
    }
    return decoded;
}

}  // namespace sorvanto::ImageDecoder
