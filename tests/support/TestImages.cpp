/*
 * Produces pictures for tests and writes them as JPEG or HEIF, both well-formed files and ones
 * whose headers contradict their contents. Pictures are rows of three-byte pixels without gaps, so
 * pixel (x, y) starts at (y * width + x) * 3, and the transforms return a new picture and leave
 * their input alone. Real encoding goes through libjpeg and libheif; the contradictory files are
 * put together byte by byte from nested boxes or marker segments, borrowing one small encoded tile
 * where coded data is needed. Exif numbers are little-endian here, while box and JPEG marker
 * numbers are big-endian.
 */
#include "tests/support/TestImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <libheif/heif.h>

namespace sorvanto::testsupport::TestImages {

namespace {

std::uint8_t clampByte(double value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); }

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// Overwrites four bytes already in the vector, so `at + 3` must lie inside it. exifBlock uses it
// to fill in offsets that were unknown when their place was written.
void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// Builds the picture in layers: a two-colour gradient, twelve soft ellipses, then grain. One
// generator feeds them all in a fixed order, so the same arguments give the same picture with a
// given standard library; adding or moving a draw changes what every seed produces from that point
// on.
Rgb photo(int width, int height, std::uint32_t seed, double grain) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Rgb image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // A lit gradient whose direction and colours depend on the seed.
    const double angle = unit(random) * 2 * M_PI;
    const double gx = std::cos(angle);
    const double gy = std::sin(angle);
    double top[3];
    double bottom[3];
    for (int c = 0; c < 3; ++c) {
        top[c] = 40 + 200 * unit(random);
        bottom[c] = 40 + 200 * unit(random);
    }
    struct Shape {
        double cx, cy, rx, ry, colour[3];
    };
    // Centres and radii are fractions of the picture's sides, so the scene keeps its layout at
    // another size. With the same seed, only the sampling and the grain differ between a small and
    // a large picture.
    std::vector<Shape> shapes(12);
    for (auto& s : shapes) {
        s.cx = unit(random);
        s.cy = unit(random);
        s.rx = 0.05 + 0.25 * unit(random);
        s.ry = 0.05 + 0.25 * unit(random);
        for (double& c : s.colour) c = 255 * unit(random);
    }
    // The deviation of a normal distribution must be positive, so 1.0 stands in when there is no
    // grain; the distribution is then not drawn from.
    std::normal_distribution<double> noise(0.0, grain > 0 ? grain : 1.0);
    for (int y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            // Projects the pixel's distance from the centre onto the gradient's direction. With
            // the angle at 0, t runs from 0.15 at the left edge to about 0.85 at the right; along
            // a diagonal it comes close to 0 and 1.
            const double t = std::clamp(0.5 + 0.5 * ((u - 0.5) * gx + (v - 0.5) * gy) * 1.4, 0.0, 1.0);
            double colour[3];
            for (int c = 0; c < 3; ++c) colour[c] = top[c] * (1 - t) + bottom[c] * t;
            for (const auto& s : shapes) {
                const double dx = (u - s.cx) / s.rx;
                const double dy = (v - s.cy) / s.ry;
                const double d = dx * dx + dy * dy;
                if (d < 1.0) {
                    // Fades the ellipse's rim into what lies beneath: d is 0 at the centre and 1
                    // on the outline. Up to d = 0.875 the shape's colour covers fully, and at d =
                    // 0.9375 the mix is half and half. Later shapes are painted over earlier ones.
                    const double edge = std::min(1.0, (1.0 - d) * 8.0);
                    for (int c = 0; c < 3; ++c) colour[c] = colour[c] * (1 - edge) + s.colour[c] * edge;
                }
            }
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // One draw serves the three channels of a pixel, so the grain changes brightness and,
            // short of clamping, leaves the differences between channels as they were.
            const double n = grain > 0 ? noise(random) : 0.0;
            for (int c = 0; c < 3; ++c) p[c] = clampByte(colour[c] + n);
        }
    }
    return image;
}

// Starts from a uniform grey. Noise is drawn for each byte, from -grain to grain inclusive, so the
// channels of one pixel drift apart, unlike the grain of `photo`. Without grain the seed has no
// effect.
Rgb blank(int width, int height, std::uint8_t level, int grain, std::uint32_t seed) {
    Rgb image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, level)};
    if (grain > 0) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> noise(-grain, grain);
        for (auto& p : image.pixels) p = clampByte(p + noise(random));
    }
    return image;
}

// Bilinear scaling: each target pixel mixes the four source pixels around its mapped position.
// When shrinking by more than two, source pixels between the sampled ones do not contribute. The
// source must have at least one pixel in each direction, or the clamps below get an upper bound of
// -1.
Rgb resized(const Rgb& image, int width, int height) {
    Rgb out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // Maps pixel centres, not corners, hence the halves. From 4 rows to 2, target row 0 lands
        // at 0.5 * 4 / 2 - 0.5 = 0.5, midway between source rows 0 and 1. From 2 rows to 4 it
        // lands at -0.25; the clamps turn that into row 0 with weight 0, so the edge row is
        // repeated.
        const double sy = (y + 0.5) * image.height / height - 0.5;
        const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, image.height - 1);
        const int y1 = std::min(y0 + 1, image.height - 1);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * image.width / width - 0.5;
            const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, image.width - 1);
            const int x1 = std::min(x0 + 1, image.width - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int px, int py) {
                    return static_cast<double>(image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3 + c]);
                };
                const double value = at(x0, y0) * (1 - fx) * (1 - fy) + at(x1, y0) * fx * (1 - fy) +
                                     at(x0, y1) * (1 - fx) * fy + at(x1, y1) * fx * fy;
                out.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = clampByte(value);
            }
        }
    }
    return out;
}

Rgb turned(const Rgb& image, int quarterTurns) {
    Rgb out = image;
    // Brings the count into 0 to 3, negative ones included: -1 gives (-1 + 4) % 4 = 3, so one turn
    // back is three turns clockwise. Width and height swap on each pass.
    for (int turn = 0; turn < ((quarterTurns % 4) + 4) % 4; ++turn) {
        Rgb next{out.height, out.width, std::vector<std::uint8_t>(out.pixels.size())};
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // Clockwise: (x, y) goes to (height - 1 - y, x).
                const int nx = out.height - 1 - y;
                const int ny = x;
                for (int c = 0; c < 3; ++c) {
                    next.pixels[(static_cast<std::size_t>(ny) * next.width + nx) * 3 + c] =
                        out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3 + c];
                }
            }
        }
        out = std::move(next);
    }
    return out;
}

// Cuts the fraction off each of the four sides, not off the total: 100 by 50 with 0.1 loses 10
// columns left and right and 5 rows above and below, leaving 80 by 40. The cut is rounded down, so
// a small picture may lose nothing. The fraction must stay below one half for anything to remain.
Rgb cropped(const Rgb& image, double fraction) {
    const int dx = static_cast<int>(image.width * fraction);
    const int dy = static_cast<int>(image.height * fraction);
    Rgb out{image.width - 2 * dx, image.height - 2 * dy, {}};
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = dy; y < image.height - dy; ++y) {
        const auto* row = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + dx) * 3;
        out.pixels.insert(out.pixels.end(), row, row + static_cast<std::size_t>(out.width) * 3);
    }
    return out;
}

// Box blur: each byte becomes the mean of the square of side 2 * radius + 1 around it. Sums are
// read from `image` while results go to `out`, so blurred values do not feed into their
// neighbours. The work grows with the square of that side; radius 0 gives back the same picture.
Rgb blurred(const Rgb& image, int radius) {
    Rgb out = image;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int count = 0;
                for (int dy = -radius; dy <= radius; ++dy) {
                    for (int dx = -radius; dx <= radius; ++dx) {
                        // Positions outside the picture take the nearest edge pixel, so `count` is
                        // the same everywhere (9 for radius 1) and borders do not darken.
                        const int px = std::clamp(x + dx, 0, image.width - 1);
                        const int py = std::clamp(y + dy, 0, image.height - 1);
                        sum += image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3 + c];
                        ++count;
                    }
                }
                out.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] = clampByte(sum / count);
            }
        }
    }
    return out;
}

// The amplitude must not be negative, since the distribution needs its lower bound no higher than
// its upper one. Each byte gets its own draw, so colours shift as well as brightness.
Rgb grainy(const Rgb& image, int amplitude, std::uint32_t seed) {
    Rgb out = image;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (auto& p : out.pixels) p = clampByte(p + noise(random));
    return out;
}

std::vector<std::uint8_t> exifBlock(const Exif& exif) {
    // "Exif\0\0", then a little-endian TIFF header, IFD0 (orientation, software, a link to the
    // EXIF IFD) and the EXIF IFD (original date), with the texts after each directory.
    std::vector<std::uint8_t> tiff{'I', 'I', 42, 0};
    // The offset of IFD0, which follows this 8-byte header directly. Offsets count from the start
    // of the TIFF header, that is, from index 0 of `tiff`; this is why the 6-byte "Exif" prefix is
    // joined on only at the end.
    put32(tiff, 8);
    struct Entry {
        unsigned tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> data;  // text or value
    };
    std::vector<Entry> ifd0;
    if (exif.orientation) {
        std::vector<std::uint8_t> value;
        put16(value, static_cast<unsigned>(*exif.orientation));
        // Type 3 is a 16-bit number, type 2 is text whose count includes its closing zero, and
        // type 4 is a 32-bit number.
        ifd0.push_back({0x0112, 3, 1, value});
    }
    if (exif.software) {
        std::vector<std::uint8_t> text(exif.software->begin(), exif.software->end());
        text.push_back(0);
        ifd0.push_back({0x0131, 2, static_cast<std::uint32_t>(text.size()), text});
    }
    const bool hasExifIfd = exif.dateTimeOriginal.has_value();
    // The link's four zero bytes are a placeholder, overwritten once the position of the EXIF IFD
    // is known.
    if (hasExifIfd) ifd0.push_back({0x8769, 4, 1, {0, 0, 0, 0}});
    // Appends one directory: an entry count, 12 bytes per entry, a zero for "no next directory",
    // then the data too long for an entry. Returns where the value of the 0x8769 link sits, or 0
    // when there is none. With an orientation and a date, IFD0 takes 8 + 2 + 24 + 4 = 38 bytes
    // including the header; its link value sits at 30 and gets the value 38.
    const auto writeIfd = [&](std::vector<Entry>& entries) -> std::size_t {
        // TIFF requires the entries of a directory in ascending order of tag. The sort has to come
        // before `later` is filled, because that list keeps pointers to the entries.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::size_t start = tiff.size();
        put16(tiff, static_cast<unsigned>(entries.size()));
        std::vector<std::pair<std::size_t, const Entry*>> later;
        std::size_t linkAt = 0;
        for (const auto& e : entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            if (e.tag == 0x8769) linkAt = tiff.size();
            // Up to four bytes sit in the entry itself, padded at the end with zeros; anything
            // longer needs an offset. A date of 19 characters and its zero is 20 bytes, so it goes
            // after the directory.
            if (e.data.size() <= 4) {
                auto value = e.data;
                value.resize(4, 0);
                tiff.insert(tiff.end(), value.begin(), value.end());
            } else {
                later.emplace_back(tiff.size(), &e);
                put32(tiff, 0);
            }
        }
        put32(tiff, 0);
        for (const auto& [at, e] : later) {
            set32(tiff, at, static_cast<std::uint32_t>(tiff.size()));
            tiff.insert(tiff.end(), e->data.begin(), e->data.end());
            // Keeps the next value or directory on an even offset, as TIFF asks.
            if (tiff.size() % 2) tiff.push_back(0);
        }
        (void)start;
        return linkAt;
    };
    const std::size_t linkAt = writeIfd(ifd0);
    if (hasExifIfd) {
        set32(tiff, linkAt, static_cast<std::uint32_t>(tiff.size()));
        std::vector<std::uint8_t> text(exif.dateTimeOriginal->begin(), exif.dateTimeOriginal->end());
        text.push_back(0);
        std::vector<Entry> exifIfd{{0x9003, 2, static_cast<std::uint32_t>(text.size()), text}};
        writeIfd(exifIfd);
    }
    std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
}

// Encodes with libjpeg and brings the file to at least `padTo` bytes, 0 meaning no padding. A file
// that is larger already keeps its size. The false results here come from opening and closing the
// file: libjpeg's standard error handler ends the process on a fatal error instead of returning.
bool writeJpeg(const std::string& path, const Rgb& image, int quality, const std::optional<Exif>& exif,
               std::size_t padTo) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Extra markers have to be written between jpeg_start_compress and the first scanline.
    if (exif) {
        const auto block = exifBlock(*exif);
        jpeg_write_marker(&info, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
    }
    // Padding: comment segments of up to 65,533 bytes each. The estimate of the encoded size is
    // rough, so the padding is topped up after the first pass if needed.
    std::size_t padded = 0;
    // Assumes one byte per 20 pixels. For 640 by 480 that is 15,360, so a `padTo` of 1,000,000
    // asks for 984,640 bytes of comments: fifteen full segments and a short one.
    const std::size_t estimate = static_cast<std::size_t>(image.width) * image.height / 20;
    while (padTo > 0 && padded + estimate < padTo) {
        const std::size_t chunk = std::min<std::size_t>(65'533, padTo - padded - estimate);
        const std::vector<std::uint8_t> filler(std::max<std::size_t>(chunk, 1), ' ');
        jpeg_write_marker(&info, JPEG_COM, filler.data(), static_cast<unsigned>(filler.size()));
        // The 4 is the marker and the length field. The length counts its own two bytes but not
        // the marker, so 65,533 bytes of text reach its limit of 65,535.
        padded += filler.size() + 4;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
    while (info.next_scanline < info.image_height) {
        const auto* source = image.pixels.data() + static_cast<std::size_t>(info.next_scanline) * image.width * 3;
        std::copy(source, source + row.size(), row.begin());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffered data may reach the disk only at this point, so a failed close means an incomplete
    // file.
    const bool ok = std::fclose(file) == 0;
    if (!ok) return false;
    if (padTo > 0) {
        // Top up with bytes after the end marker, which readers ignore.
        std::FILE* again = std::fopen(path.c_str(), "ab");
        if (!again) return false;
        std::fseek(again, 0, SEEK_END);
        const long size = std::ftell(again);
        if (size >= 0 && static_cast<std::size_t>(size) < padTo) {
            const std::vector<char> zeros(padTo - static_cast<std::size_t>(size), 0);
            std::fwrite(zeros.data(), 1, zeros.size(), again);
        }
        return std::fclose(again) == 0;
    }
    return true;
}

namespace {

// Writes the lowest `bytes` bytes of the value, highest first: bigEndian(0x1234, 2) gives 12 34.
// Higher bits are dropped without notice, so the caller picks a width the value fits.
std::string bigEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
}

// The size field counts its own 8-byte header: a payload of 12 bytes makes a box of size 20.
// `type` must be exactly four characters, or the fields after it shift.
std::string box(const std::string& type, const std::string& payload) {
    return bigEndian(payload.size() + 8, 4) + type + payload;
}

// A box whose payload begins with one version byte and three bytes of flags, which makes the
// header 12 bytes in all.
std::string fullBox(const std::string& type, int version, std::uint32_t flags, const std::string& payload) {
    return box(type, bigEndian(static_cast<std::uint64_t>(version), 1) + bigEndian(flags, 3) + payload);
}

// Returns a filler box that brings `have` bytes up to `padTo`: from 100 to 200 it is 100 bytes, 92
// of them payload. A box cannot be smaller than 8 bytes, so a gap under that is overshot: from 195
// to 200 the result is 203. When nothing is lacking the string is empty.
std::string freeBox(std::size_t have, std::size_t padTo) {
    if (have + 8 > padTo) return have < padTo ? box("free", "") : "";
    return box("free", std::string(padTo - have - 8, '\0'));
}

}  // namespace

// Encodes the picture as HEVC and, when asked, appends a filler box at the top level of the file.
// The steps are chained, so the first failure skips the rest; false also covers a machine without
// an HEVC encoder. The pointers start as null so that the clean-up releases just what was created.
bool writeHeic(const std::string& path, const Rgb& image, int quality, std::size_t padTo) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    bool written = false;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture).code ==
            heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        for (int y = 0; y < image.height; ++y) {
            // Rows are copied one at a time because the library's `stride` may be longer than
            // width * 3.
            std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3, image.width * 3,
                        plane + static_cast<std::size_t>(y) * stride);
        }
        heif_encoder_set_lossy_quality(encoder, quality);
        heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
        written = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok &&
                  heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    if (picture) heif_image_release(picture);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    if (written && padTo > 0) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const auto size = static_cast<std::size_t>(in.tellg());
        std::ofstream(path, std::ios::binary | std::ios::app) << freeBox(size, padTo);
    }
    return written;
}

namespace {

// A 64 x 64 picture coded by the HEVC (or AV1) encoder: its configuration box and its coded data,
// taken from the single-picture file the encoder writes; none without an encoder.
std::pair<std::string, std::string> codedTile(heif_compression_format compression = heif_compression_HEVC) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    std::string file;
    if (heif_context_get_encoder_for_format(context, compression, &encoder).code == heif_error_Ok &&
        heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture).code == heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, 64, 64, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        for (int y = 0; y < 64; ++y) {
            // A fixed pattern, so the encoder's input is the same in each run.
            for (int x = 0; x < 64 * 3; ++x)
                plane[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(x ^ y);
        }
        if (compression == heif_compression_HEVC)
            heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
        else
            heif_encoder_set_parameter_integer(encoder, "speed", 9);
        heif_writer writer{};
        writer.writer_api_version = 1;
        // Appends what it is handed to `file`, which keeps the encoded file in memory and needs no
        // temporary file on disk.
        writer.write = [](heif_context*, const void* data, size_t size, void* into) {
            static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
        };
        if (heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok) {
            heif_context_write(context, &writer, &file);
        }
    }
    if (picture) heif_image_release(picture);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    // Finds a box by the first occurrence of its four letters instead of walking the box tree,
    // then reads the size from the four bytes before them. A size under 8, or one that runs past
    // the end of the file, counts as not found. The result includes the box's header.
    const auto boxAt = [&](const char* type) -> std::string {
        const auto at = file.find(type);
        if (at == std::string::npos || at < 4) return {};
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at - 4);
        const std::size_t size =
            (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        return size >= 8 && at - 4 + size <= file.size() ? file.substr(at - 4, size) : std::string();
    };
    const std::string configuration = boxAt(compression == heif_compression_HEVC ? "hvcC" : "av1C");
    const std::string mdat = boxAt("mdat");
    // An `mdat` of 8 bytes is a bare header. The header is cut off because the callers wrap the
    // data in an `mdat` box of their own.
    if (configuration.empty() || mdat.size() <= 8) return {};
    return {configuration, mdat.substr(8)};
}

}  // namespace

// Builds a HEIF file whose claimed size is independent of its coded picture, which stays 64 by 64.
// A canvas size above 0 in either direction makes the primary item a grid over one hidden coded
// tile; otherwise the coded image is the primary item itself. The property numbers, item ids and
// locations below must agree with each other, since they are plain positions and numbers.
std::string lyingHeif(const HeifLie& lie) {
    const bool grid = lie.canvasWidth > 0 || lie.canvasHeight > 0;
    const std::string ftyp = box("ftyp", std::string("mif1") + bigEndian(0, 4) + "mif1heic");
    const std::string hdlr = fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + std::string(12, '\0') + '\0');
    const std::string pitm = fullBox("pitm", 0, 0, bigEndian(1, 2));
    // Flag 1 marks the item as hidden, so the tile of a grid is not offered as a picture in its
    // own right.
    const auto infe = [](int id, const char* type, bool hidden) {
        return fullBox("infe", 2, hidden ? 1 : 0,
                       bigEndian(static_cast<std::uint64_t>(id), 2) + bigEndian(0, 2) + type + '\0');
    };
    std::string iinf = grid ? fullBox("iinf", 0, 0, bigEndian(2, 2) + infe(1, "grid", false) + infe(2, "hvc1", true))
                            : fullBox("iinf", 0, 0, bigEndian(1, 2) + infe(1, "hvc1", false));
    const std::string iref =
        grid ? fullBox("iref", 0, 0, box("dimg", bigEndian(1, 2) + bigEndian(1, 2) + bigEndian(2, 2))) : std::string();
    const auto ispe = [](std::uint32_t w, std::uint32_t h) {
        return fullBox("ispe", 0, 0, bigEndian(w, 4) + bigEndian(h, 4));
    };
    // Properties: 1 the primary image's claim (when it has one), 2 the coded image's size, 3 its
    // coding configuration, 4 bit depths.
    static const auto tile = codedTile();
    // Properties are addressed by their position in `ipco`, counted from 1. Without a claim, a 1
    // by 1 size that no item refers to holds place 1, so the numbers 2 to 4 stay valid.
    std::string ipco = lie.claimed ? ispe(lie.claimed->first, lie.claimed->second) : ispe(1, 1);
    ipco += ispe(64, 64) + tile.first + fullBox("pixi", 0, 0, std::string("\x03\x08\x08\x08", 4));
    std::string associations;
    int entries = 0;
    if (grid) {
        // Every image has some property: without a claim, the grid has its bit depths (4).
        associations += bigEndian(1, 2) + bigEndian(1, 1) + bigEndian(lie.claimed ? 0x81 : 0x84, 1);
        ++entries;
        associations += bigEndian(2, 2) + bigEndian(2, 1) + bigEndian(0x82, 1) + bigEndian(0x83, 1);
        ++entries;
    } else {
        // Without a claim the coded image is tied to its coding configuration alone and states no
        // size.
        associations += bigEndian(1, 2) + (lie.claimed ? bigEndian(2, 1) + bigEndian(0x81, 1) : bigEndian(1, 1)) +
                        bigEndian(0x83, 1);
        ++entries;
    }
    const std::string iprp =
        box("iprp", box("ipco", ipco) +
                        fullBox("ipma", 0, 0, bigEndian(static_cast<std::uint64_t>(entries), 4) + associations));
    // The grid's description, 12 bytes: version 0, flag 1 for 32-bit sizes, then rows and columns,
    // each stored as one less than its value, so 0 and 0 mean a single tile. The canvas may thus
    // be far larger than the 64 by 64 tile that has to fill it.
    const std::string gridData = bigEndian(0, 1) + bigEndian(1, 1) + bigEndian(0, 1) + bigEndian(0, 1) +
                                 bigEndian(lie.canvasWidth, 4) + bigEndian(lie.canvasHeight, 4);
    const std::string idat = grid ? box("idat", gridData) : std::string();
    const std::string coded = tile.second;
    // Locations: the grid's data in `idat`, the coded image's in `mdat`, whose offset follows the
    // `meta` box; its size depends on nothing below, so it is worked out with a placeholder first.
    const auto ilocWith = [&](std::uint64_t mdatData) {
        std::string items;
        int count = 0;
        if (grid) {
            // An item's fields: id, where its data lies (1 for `idat`, 0 for a position in the
            // file), data reference, number of extents, then offset and length. The 0x44 below
            // sets those last two to 4 bytes each.
            items += bigEndian(1, 2) + bigEndian(1, 2) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(0, 4) +
                     bigEndian(gridData.size(), 4);
            ++count;
        }
        items += bigEndian(grid ? 2 : 1, 2) + bigEndian(0, 2) + bigEndian(0, 2) + bigEndian(1, 2) +
                 bigEndian(mdatData, 4) + bigEndian(coded.size(), 4);
        ++count;
        return fullBox("iloc", 1, 0,
                       bigEndian(0x44, 1) + bigEndian(0, 1) + bigEndian(static_cast<std::uint64_t>(count), 2) + items);
    };
    const auto metaWith = [&](std::uint64_t mdatData) {
        return fullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + ilocWith(mdatData) + idat);
    };
    // metaWith(0) has the same length as the final box because the offset takes 4 bytes whatever
    // its value. The 8 skips the header of `mdat`, so the offset points at the coded data itself.
    const std::uint64_t mdatData = ftyp.size() + metaWith(0).size() + 8;
    std::string file = ftyp + metaWith(mdatData) + box("mdat", coded);
    return file + freeBox(file.size(), lie.padTo);
}

// Builds files in which two statements about the same image disagree, one per shape. In the two
// shapes with a primary grid, the size property says `side` by 1 and the grid says `side` by
// `side`: for 1000 that is 1,000 pixels against 1,000,000. In the third, the primary image is an
// honest 64 by 64 and the large canvas belongs to its alpha plane.
std::string mismatchedHeif(HeifMismatch shape, std::uint32_t side) {
    const bool av1 = shape == HeifMismatch::gridThenCodedAv1;
    // Both tiles are encoded on the first call, whichever shape is asked for, and kept for later
    // ones.
    static const auto hevcTile = codedTile();
    static const auto av1Tile = codedTile(heif_compression_AV1);
    const auto& tile = av1 ? av1Tile : hevcTile;
    const char* coded = av1 ? "av01" : "hvc1";
    const std::string ftyp = box("ftyp", std::string("mif1") + bigEndian(0, 4) + (av1 ? "mif1avif" : "mif1heic"));
    const std::string hdlr = fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + std::string(12, '\0') + '\0');
    const std::string pitm = fullBox("pitm", 0, 0, bigEndian(1, 2));
    const auto infe = [](int id, const char* type, bool hidden) {
        return fullBox("infe", 2, hidden ? 1 : 0,
                       bigEndian(static_cast<std::uint64_t>(id), 2) + bigEndian(0, 2) + type + '\0');
    };
    const auto ispe = [](std::uint32_t w, std::uint32_t h) {
        return fullBox("ispe", 0, 0, bigEndian(w, 4) + bigEndian(h, 4));
    };
    const auto reference = [](const char* type, int from, int to) {
        return box(type, bigEndian(static_cast<std::uint64_t>(from), 2) + bigEndian(1, 2) +
                             bigEndian(static_cast<std::uint64_t>(to), 2));
    };
    // An association entry: the item and its property indices (essential ones marked).
    const auto entry = [](int id, std::initializer_list<int> indices) {
        std::string text = bigEndian(static_cast<std::uint64_t>(id), 2) + bigEndian(indices.size(), 1);
        for (const int index : indices) text += bigEndian(static_cast<std::uint64_t>(index), 1);
        return text;
    };
    const auto gridData = [](std::uint32_t width, std::uint32_t height) {
        return bigEndian(0, 1) + bigEndian(1, 1) + bigEndian(0, 1) + bigEndian(0, 1) + bigEndian(width, 4) +
               bigEndian(height, 4);
    };
    // The closing zero is added by hand, because the conversion from a literal to std::string
    // drops it.
    const auto alphaType = std::string("urn:mpeg:hevc:2015:auxid:1") + '\0';
    std::string iinf;
    std::string iref;
    std::string ipco;
    std::string ipma;
    std::string idat;
    int gridItem = 1;
    int tileItem = 2;
    int primaryCoded = 0;  // the primary image's coded item, when it has one
    switch (shape) {
        case HeifMismatch::gridThenCoded:
        case HeifMismatch::gridThenCodedAv1:
            // Item 1 is listed twice, first as a grid and then as a coded image, so its type
            // depends on which entry a reader goes by. The count of 3 covers entries, not distinct
            // items. There is one location for item 1, and it leads to the grid's data.
            iinf = fullBox("iinf", 0, 0,
                           bigEndian(3, 2) + infe(1, "grid", false) + infe(1, coded, false) + infe(2, coded, true));
            iref = fullBox("iref", 0, 0, reference("dimg", 1, 2));
            // 1 the primary's claim, 2 the tile's size, 3 its coding configuration.
            ipco = ispe(side, 1) + ispe(64, 64) + tile.first;
            ipma = fullBox("ipma", 0, 0, bigEndian(2, 4) + entry(1, {1}) + entry(2, {2, 0x83}));
            idat = box("idat", gridData(side, side));
            break;
        case HeifMismatch::twoIdat:
            iinf = fullBox("iinf", 0, 0, bigEndian(2, 2) + infe(1, "grid", false) + infe(2, coded, true));
            iref = fullBox("iref", 0, 0, reference("dimg", 1, 2));
            ipco = ispe(side, 1) + ispe(64, 64) + tile.first;
            ipma = fullBox("ipma", 0, 0, bigEndian(2, 4) + entry(1, {1}) + entry(2, {2, 0x83}));
            // Two `idat` boxes, where the item's location names just an offset and a length. The
            // first holds the large canvas, and the second a canvas of `side` by 1 that agrees
            // with the size property.
            idat = box("idat", gridData(side, side)) + box("idat", gridData(side, 1));
            break;
        case HeifMismatch::alphaGrid:
            // 1 the primary: coded; 2 its alpha plane: a hidden grid of 3, a coded tile.
            iinf = fullBox("iinf", 0, 0,
                           bigEndian(3, 2) + infe(1, coded, false) + infe(2, "grid", true) + infe(3, coded, true));
            // Item 2 is tied to item 1 as its auxiliary image and draws its pixels from item 3.
            // Its size property says 64 by 64 like the others, against the canvas in `idat`.
            iref = fullBox("iref", 0, 0, reference("auxl", 2, 1) + reference("dimg", 2, 3));
            // 1 the 64 x 64 size, 2 the coding configuration, 3 the alpha plane's kind.
            ipco = ispe(64, 64) + tile.first + fullBox("auxC", 0, 0, alphaType);
            ipma = fullBox("ipma", 0, 0,
                           bigEndian(3, 4) + entry(1, {1, 0x82}) + entry(2, {1, 0x83}) + entry(3, {1, 0x82}));
            idat = box("idat", gridData(side, side));
            gridItem = 2;
            tileItem = 3;
            primaryCoded = 1;
            break;
    }
    // `ipco` has to come before `ipma`, whose numbers refer to the properties in it.
    const std::string iprp = box("iprp", box("ipco", ipco) + ipma);
    const std::string& data = tile.second;
    // Locations: the grid's data at the start of the (first) `idat`, the coded items' in `mdat`,
    // whose offset follows the `meta` box; its size depends on nothing below, so it is worked out
    // with a placeholder first.
    const auto ilocWith = [&](std::uint64_t mdatData) {
        const auto codedAt = [&](int id) {
            return bigEndian(static_cast<std::uint64_t>(id), 2) + bigEndian(0, 2) + bigEndian(0, 2) + bigEndian(1, 2) +
                   bigEndian(mdatData, 4) + bigEndian(data.size(), 4);
        };
        std::string items = bigEndian(static_cast<std::uint64_t>(gridItem), 2) + bigEndian(1, 2) + bigEndian(0, 2) +
                            bigEndian(1, 2) + bigEndian(0, 4) + bigEndian(12, 4);
        items += codedAt(tileItem);
        // The primary image and the alpha tile share the same bytes in `mdat`, so the coded data
        // is stored once.
        if (primaryCoded) items += codedAt(primaryCoded);
        // The item count must match the entries above: three with a coded primary image, two
        // without.
        return fullBox("iloc", 1, 0, bigEndian(0x44, 1) + bigEndian(0, 1) + bigEndian(primaryCoded ? 3 : 2, 2) + items);
    };
    const auto metaWith = [&](std::uint64_t mdatData) {
        return fullBox("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + ilocWith(mdatData) + idat);
    };
    const std::uint64_t mdatData = ftyp.size() + metaWith(0).size() + 8;
    return ftyp + metaWith(mdatData) + box("mdat", data);
}

// Builds a file whose `meta` box is close to `metaBytes` long and consists almost wholly of item
// locations. With field sizes of 0, an extent takes no bytes, so ten bytes of file declare sixteen
// extents.
std::string manyItemsHeif(std::size_t metaBytes) {
    const std::string ftyp = box("ftyp", std::string("mif1") + bigEndian(0, 4) + "mif1heic");
    const std::string hdlr = fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + std::string(12, '\0') + '\0');
    const std::string pitm = fullBox("pitm", 0, 0, bigEndian(1, 2));
    // Item locations of version 2 with every field size 0: an item is its id, its construction
    // method, its data reference and its count of 16 extents, ten bytes.
    const std::size_t fixed = 8 + 4 + hdlr.size() + pitm.size() + 8 + 4 + 2 + 4;
    // `fixed` is what the box needs without items, 77 bytes here: for 1,077 that leaves 100 items
    // and a box of exactly 1,077. A remainder under ten bytes is not filled. The min keeps the
    // unsigned subtraction from wrapping when `metaBytes` is below `fixed`, which gives no items
    // and a box of 77 bytes.
    const std::size_t items = (metaBytes - std::min(metaBytes, fixed)) / 10;
    std::string entries;
    entries.reserve(items * 10);
    for (std::size_t id = 1; id <= items; ++id) {
        entries += bigEndian(id, 4) + bigEndian(0, 2) + bigEndian(0, 2) + bigEndian(16, 2);
    }
    const std::string iloc = fullBox("iloc", 2, 0, bigEndian(0, 2) + bigEndian(items, 4) + entries);
    return ftyp + fullBox("meta", 0, 0, hdlr + pitm + iloc);
}

// Copies `jpeg` with APP1 segments inserted right after its two-byte start marker, where a reader
// has to step over them to reach the picture. Padding is rounded down to whole segments: 200,000
// gives three, 196,611 bytes. With less than one segment the file equals the input.
bool writeApp1PaddedJpeg(const std::string& path, const std::string& jpeg, std::uint64_t padding) {
    if (jpeg.size() < 2) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(jpeg.data(), 1, 2, file) == 2;
    // Each segment: its marker and a length of 65535, then 65533 bytes left as a hole.
    constexpr std::uint64_t kSegment = 65537;
    const std::uint64_t segments = padding / kSegment;
    for (std::uint64_t k = 0; k < segments && ok; ++k) {
        // Seeking past the end and writing there leaves the skipped bytes reading as zeros, and a
        // file system with sparse files stores little for them. A large file is thus made with
        // four bytes written per segment.
        ok = std::fseek(file, static_cast<long>(2 + k * kSegment), SEEK_SET) == 0 &&
             std::fwrite("\xFF\xE1\xFF\xFF", 1, 4, file) == 4;
    }
    ok = ok && std::fseek(file, static_cast<long>(2 + segments * kSegment), SEEK_SET) == 0 &&
         std::fwrite(jpeg.data() + 2, 1, jpeg.size() - 2, file) == jpeg.size() - 2;
    // The close stands first so that the file is closed even when an earlier step failed.
    return std::fclose(file) == 0 && ok;
}

// Builds a JPEG whose header promises width by height pixels while its scan holds four bytes of
// data and no restart markers. The file is 106 bytes long whatever the size claimed. Width and
// height go into 16-bit fields, so they must not exceed 65,535.
std::string arithmeticRestartJpeg(int width, int height) {
    std::string jpeg("\xFF\xD8", 2);
    // Literals with zero bytes need their length given, or std::string would stop at the first
    // zero. The segment length 0x43 is 67: two bytes for itself, one for the table number and 64
    // for the values.
    jpeg += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    // Sequential arithmetic-coded frame, one component, no subsampling, table 0.
    jpeg += std::string("\xFF\xC9\x00\x0B\x08", 5) + bigEndian(static_cast<std::uint64_t>(height), 2) +
            bigEndian(static_cast<std::uint64_t>(width), 2) + std::string("\x01\x01\x11\x00", 4);
    // A restart interval of one coding unit.
    jpeg += std::string("\xFF\xDD\x00\x04\x00\x01", 6);
    // One scan over coefficients 0 to 63 (0x3F) of the single component.
    jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    jpeg += std::string("\x12\x34\x56\x78", 4);
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

// Builds a progressive JPEG that is small on disk but asks for many passes: each refinement adds
// ten bytes, so the file is 136 + 10 * refinements bytes long, 10,136 for 1,000. A progressive
// decoder goes over the frame once per scan, so its work grows with the number of scans times the
// area claimed.
std::string manyScansJpeg(int width, int height, int refinements) {
    std::string jpeg("\xFF\xD8", 2);
    // One quantisation table of ones.
    jpeg += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    // Progressive frame, one component, no subsampling, table 0.
    jpeg += std::string("\xFF\xC2\x00\x0B\x08", 5) + bigEndian(static_cast<std::uint64_t>(height), 2) +
            bigEndian(static_cast<std::uint64_t>(width), 2) + std::string("\x01\x01\x11\x00", 4);
    // A DC and an AC Huffman table, each one code of one bit.
    const std::string oneCode = std::string("\x01", 1) + std::string(15, '\0') + std::string("\x00", 1);
    // The length 0x26 is 38: two bytes for itself and, for each of the two tables, one byte for
    // class and number (0x00 for DC, 0x10 for AC) and 17 for sixteen code counts and one symbol.
    jpeg += std::string("\xFF\xC4\x00\x26\x00", 5) + oneCode + std::string("\x10", 1) + oneCode;
    // The DC scan, then the AC refinement scans (coefficients 1 to 63, bit 1 to bit 0), no data.
    jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    // The last three bytes of the header are the first coefficient, the last one, and the bit
    // positions: 0x10 means from bit 1 down to bit 0. The same scan is repeated unchanged.
    for (int k = 0; k < refinements; ++k) jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x10", 10);
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

}  // namespace sorvanto::testsupport::TestImages
