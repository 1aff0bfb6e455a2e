#pragma once
// Pictures made at test time: synthetic photographs (a lit gradient with shapes and grain that
// differ per seed), blank frames, and their resized, turned and cropped versions, written as
// JPEG files with optional EXIF fields and padding or as HEIC files; and hostile files whose
// containers lie about what decoding them costs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::testsupport::TestImages {

// 8-bit RGB, row-major, three bytes a pixel.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// `grain` is the standard deviation of the noise added, in grey levels.
Rgb photo(int width, int height, std::uint32_t seed, double grain = 3.0);
// One grey level with a little grain (amplitude in grey levels, 0 for none).
Rgb blank(int width, int height, std::uint8_t level, int grain, std::uint32_t seed);
Rgb resized(const Rgb& image, int width, int height);
// Turned clockwise by a number of quarter turns.
Rgb turned(const Rgb& image, int quarterTurns);
// `fraction` of the width and height cut off each side.
Rgb cropped(const Rgb& image, double fraction);
// A box blur of the given radius.
Rgb blurred(const Rgb& image, int radius);
// Grain of the given amplitude added.
Rgb grainy(const Rgb& image, int amplitude, std::uint32_t seed);

struct Exif {
    std::optional<int> orientation;
    std::optional<std::string> dateTimeOriginal;
    std::optional<std::string> software;
};

// The EXIF block ("Exif\0\0" and a little-endian TIFF structure) holding the given fields.
std::vector<std::uint8_t> exifBlock(const Exif& exif);

// Writes a baseline JPEG; `padTo` pads the file with comment segments to at least that many
// bytes. Returns false when the file could not be written.
bool writeJpeg(const std::string& path, const Rgb& image, int quality, const std::optional<Exif>& exif = std::nullopt,
               std::size_t padTo = 0);

// Writes a HEIC picture (one HEVC-coded image); `padTo` appends a `free` box until the file is at
// least that many bytes. Returns false when the encoder is missing or the file could not be written.
bool writeHeic(const std::string& path, const Rgb& image, int quality, std::size_t padTo = 0);

// A HEIF container (major brand mif1) whose primary image lies about its size. With a canvas, the
// primary image is a grid of one coded 64 x 64 tile declaring that canvas; otherwise it is the
// coded 64 x 64 picture itself. `claimed` is the primary image's `ispe` size, none for no such
// property. A `free` box pads the file to at least `padTo` bytes.
struct HeifLie {
    std::uint32_t canvasWidth = 0;
    std::uint32_t canvasHeight = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> claimed;
    std::size_t padTo = 0;
};
std::string lyingHeif(const HeifLie& lie);

// HEIF files of a 64 x 64 picture that one reading of the container takes for a small picture and
// a decoder reading it another way decodes at `side` x `side` (a grid canvas declared in the
// item data):
enum class HeifMismatch {
    gridThenCoded,     // item 1 has two `infe` boxes, `grid` first, then `hvc1` with an `ispe` of side x 1
    twoIdat,           // the grid's data in the first of two `idat` boxes (side x side, then side x 1)
    alphaGrid,         // an `hvc1` primary whose alpha plane is a hidden grid of side x side
    gridThenCodedAv1,  // gridThenCoded with an AV1-coded tile (`av01`), major brand mif1
};
std::string mismatchedHeif(HeifMismatch shape, std::uint32_t side = 20000);

// A HEIF whose `meta` box (about `metaBytes`, at most 4 MiB) lists as many items as fit, each with
// 16 extents of no bytes: a few bytes an item, but a reader that keeps each item and extent it
// reads holds hundreds of megabytes.
std::string manyItemsHeif(std::size_t metaBytes);

// Writes at `path` a sparse file of APP1 segments (each 64 KiB of zeros, only its four header bytes
// written) for `padding` bytes after the start marker, followed by the rest of `jpeg`. Returns
// false when the file could not be written.
bool writeApp1PaddedJpeg(const std::string& path, const std::string& jpeg, std::uint64_t padding);

// A grey arithmetic-coded JPEG of `width` x `height` with a restart interval of one coding unit and
// almost no data (its end marker follows a few bytes of the first interval): a decoder that fills
// in the missing intervals works through every coding unit of the picture.
std::string arithmeticRestartJpeg(int width, int height);

// A progressive grey JPEG declaring `width` x `height` whose data is one DC scan followed by
// `refinements` AC refinement scans, each only its header: every scan makes the decoder revisit
// every coefficient of the picture.
std::string manyScansJpeg(int width, int height, int refinements);

}  // namespace sorvanto::testsupport::TestImages
