#include "modules/clutter/ImageDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <jerror.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>

#include "modules/clutter/ClutterLog.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/Localization.h"

namespace sorvanto::ImageDecoder {

namespace {

enum class Format { jpeg, png, heif, unknown };

// The working memory of the decodes running at once, shared by every thread of the process: a
// decode reserves what its picture's header says it needs before anything is allocated for it,
// and waits while the others hold too much. A reservation larger than the whole budget (which
// the per-decode limit rules out) would wait until it runs alone.
class SharedBudget {
public:
    explicit SharedBudget(std::size_t total) : total_(total) {}
    void acquire(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= total_; });
        used_ += bytes;
    }
    void release(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t total_;
    std::size_t used_ = 0;
};

SharedBudget& sharedBudget() {
    static SharedBudget budget(kSharedDecodeMemory);
    return budget;
}

// A share of the budget held for the length of one decode. It lives in the frames around the
// codecs' error jumps, never inside one, so its release always runs.
class Reservation {
public:
    explicit Reservation(std::size_t bytes) : bytes_(bytes) { sharedBudget().acquire(bytes_); }
    ~Reservation() { sharedBudget().release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    std::size_t bytes_;
};

// Whether a picture of this size may be read at all; the refusal otherwise.
Refusal pixelRefusal(std::uint64_t width, std::uint64_t height, const Limits& limits) {
    if (width == 0 || height == 0) return Refusal::none;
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
struct JpegState {
    jpeg_decompress_struct info{};
    JpegError error{};
    DescriptorSource source;
    bool created = false;
    Gray scaled;
    JpegState() {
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
std::uint64_t jpegMemory(const jpeg_decompress_struct& info, unsigned numerator) {
    const std::uint64_t width = info.image_width;
    const std::uint64_t height = info.image_height;
    std::uint64_t bytes = roundedUp(width * numerator, 8) * roundedUp(height * numerator, 8);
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

bool jpegThumbnail(JpegState& state, unsigned numerator) {
    jpeg_decompress_struct& info = state.info;
    if (setjmp(state.error.jump)) return false;
    info.scale_num = numerator;
    info.scale_denom = 8;
    info.out_color_space = JCS_GRAYSCALE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    Gray& scaled = state.scaled;
    scaled.width = static_cast<int>(info.output_width);
    scaled.height = static_cast<int>(info.output_height);
    scaled.pixels.resize(static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height));
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION r = 0; r < count; ++r) {
            rows[r] = scaled.pixels.data() + static_cast<std::size_t>(first + r) * scaled.width;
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
bool runJpeg(JpegState& state, int fd, int maxPixelSize, const Limits& limits, Decoded& decoded) {
    if (!jpegHeader(state, fd, limits, decoded)) return false;
    if (maxPixelSize <= 0) return true;
    jpeg_decompress_struct& info = state.info;
    // Four-colour pictures have no grey output in the codec; they get no thumbnail.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return true;
    decoded.refusal = pixelRefusal(info.image_width, info.image_height, limits);
    if (decoded.refusal != Refusal::none) return true;
    const unsigned numerator = jpegScale(info, maxPixelSize);
    const std::uint64_t memory = jpegMemory(info, numerator);
    if (memory > limits.memoryPerDecode) {
        decoded.refusal = Refusal::tooMuchMemory;
        return true;
    }
    const Reservation reservation(static_cast<std::size_t>(memory));
    return jpegThumbnail(state, numerator);
}

std::optional<Decoded> decodeJpeg(int fd, int maxPixelSize, const Limits& limits) {
    JpegState& state = threadJpeg();
    Decoded decoded;
    const bool ok = runJpeg(state, fd, maxPixelSize, limits, decoded);
    // Back to the state after creation, whatever happened, with the saved markers' memory freed.
    if (state.created) jpeg_abort_decompress(&state.info);
    state.source.fd = -1;
    if (!ok) {
        // A picture whose header was read but whose data is damaged (or that needed more memory
        // than the codec was allowed) keeps its properties and gets no thumbnail.
        state.scaled = Gray{};
        if (decoded.properties.width <= 0) return std::nullopt;
        decoded.thumbnail.reset();
        return decoded;
    }
    if (maxPixelSize > 0 && state.scaled.width > 0 && !state.scaled.pixels.empty()) {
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

std::optional<Decoded> decodePng(int fd, int maxPixelSize, const Limits& limits) {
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
    const Reservation reservation(static_cast<std::size_t>(pngMemory(width, height)));
    if (!pngPixels(*state)) return std::nullopt;
    if (!state->rgba.empty()) {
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

std::optional<Decoded> decodeHeif(int fd, int maxPixelSize, const Limits& limits) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > limits.maxHeifFile) {
        return std::nullopt;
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
    // The decoder's own bound on a side, beside the pixel count checked below.
    heif_context_set_maximum_image_size_limit(heif.context, 1 << 16);
    if (heif_context_read_from_reader(heif.context, &reader, &source, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    if (heif_context_get_primary_image_handle(heif.context, &heif.handle).code != heif_error_Ok) return std::nullopt;
    Decoded decoded;
    decoded.properties.width = heif_image_handle_get_width(heif.handle);
    decoded.properties.height = heif_image_handle_get_height(heif.handle);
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
    if (maxPixelSize > 0) {
        const auto width = static_cast<std::uint64_t>(std::max(decoded.properties.width, 0));
        const auto height = static_cast<std::uint64_t>(std::max(decoded.properties.height, 0));
        decoded.refusal = pixelRefusal(width, height, limits);
        // The decoder's planes (luma and the chroma it decodes beside it), the grey copy, and the
        // primary image's coded data, which is at most the file.
        const std::uint64_t memory = width * height * 4 + static_cast<std::uint64_t>(source.size);
        if (decoded.refusal == Refusal::none && memory > limits.memoryPerDecode)
            decoded.refusal = Refusal::tooMuchMemory;
        if (decoded.refusal != Refusal::none) return decoded;
    }
    std::optional<Reservation> reservation;
    if (maxPixelSize > 0) {
        reservation.emplace(static_cast<std::size_t>(static_cast<std::uint64_t>(decoded.properties.width) *
                                                         static_cast<std::uint64_t>(decoded.properties.height) * 4 +
                                                     static_cast<std::uint64_t>(source.size)));
        if (heif_decode_image(heif.handle, &heif.image, heif_colorspace_monochrome, heif_chroma_monochrome, nullptr)
                .code == heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_Y, &stride);
            const int width = heif_image_get_width(heif.image, heif_channel_Y);
            const int height = heif_image_get_height(heif.image, heif_channel_Y);
            if (plane && width > 0 && height > 0) {
                Gray full;
                full.width = width;
                full.height = height;
                full.pixels.resize(static_cast<std::size_t>(width) * height);
                for (int y = 0; y < height; ++y) {
                    std::memcpy(full.pixels.data() + static_cast<std::size_t>(y) * width,
                                plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width));
                }
                const auto [w, h] = thumbnailSize(width, height, maxPixelSize);
                decoded.thumbnail = shrunk(full, w, h);
            }
        }
    }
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

Gray upright(Gray image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width;
    const int h = image.height;
    const bool swaps = orientation >= 5;
    Gray out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = 0;
            int sy = 0;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;  // mirrored
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;  // half turn
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;  // mirrored vertically
                case 5:
                    sx = y;
                    sy = x;
                    break;  // transposed
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;  // stored turned left
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;  // transversed
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;  // stored turned right
                default:
                    break;
            }
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                image.pixels[static_cast<std::size_t>(sy) * w + sx];
        }
    }
    return out;
}

Gray shrunk(const Gray& image, int width, int height) {
    if (width == image.width && height == image.height) return image;
    Gray out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // Each output pixel is the rounded mean of its block of source pixels; the blocks' columns
    // are worked out once, and each band of source rows is summed column by column first.
    std::vector<int> firstColumn(static_cast<std::size_t>(width));
    std::vector<int> endColumn(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const int c0 = static_cast<int>(static_cast<long long>(x) * image.width / width);
        firstColumn[static_cast<std::size_t>(x)] = c0;
        endColumn[static_cast<std::size_t>(x)] =
            std::max(c0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width / width));
    }
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(image.width));
    for (int y = 0; y < height; ++y) {
        const int r0 = static_cast<int>(static_cast<long long>(y) * image.height / height);
        const int r1 = std::max(r0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height / height));
        std::fill(columns.begin(), columns.end(), 0u);
        for (int r = r0; r < r1; ++r) {
            const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(r) * image.width;
            for (int c = 0; c < image.width; ++c) columns[static_cast<std::size_t>(c)] += row[c];
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int c0 = firstColumn[static_cast<std::size_t>(x)];
            const int c1 = endColumn[static_cast<std::size_t>(x)];
            std::uint64_t sum = 0;
            for (int c = c0; c < c1; ++c) sum += columns[static_cast<std::size_t>(c)];
            const std::uint64_t count = static_cast<std::uint64_t>(r1 - r0) * static_cast<std::uint64_t>(c1 - c0);
            target[x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return out;
}

std::optional<Decoded> decode(const std::string& path, int maxPixelSize, const Limits& limits) {
    const platform::Descriptor descriptor = platform::BoundedFile::openRegular(path);
    if (!descriptor) return std::nullopt;
    std::optional<Decoded> decoded;
    switch (sniff(descriptor.get())) {
        case Format::jpeg:
            decoded = decodeJpeg(descriptor.get(), maxPixelSize, limits);
            break;
        case Format::png:
            decoded = decodePng(descriptor.get(), maxPixelSize, limits);
            break;
        case Format::heif:
            decoded = decodeHeif(descriptor.get(), maxPixelSize, limits);
            break;
        case Format::unknown:
            break;
    }
    if (decoded && decoded->refusal != Refusal::none) {
        logging::info(logging::clutter, "not read as a picture: {} ({} x {}): {}", path, decoded->properties.width,
                      decoded->properties.height, refusalText(decoded->refusal, limits));
    }
    return decoded;
}

std::string refusalText(Refusal refusal, const Limits& limits) {
    switch (refusal) {
        case Refusal::none:
            return {};
        case Refusal::tooManyPixels: {
            std::string text = tr("It claims more than %1 megapixels.");
            text.replace(text.find("%1"), 2, std::to_string(limits.maxPixels / 1'000'000));
            return text;
        }
        case Refusal::tooMuchMemory:
            return tr("Reading it would take too much memory.");
    }
    return {};
}

}  // namespace sorvanto::ImageDecoder
