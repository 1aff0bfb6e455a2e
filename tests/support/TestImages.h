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

// A progressive grey JPEG declaring `width` x `height` whose data is one DC scan followed by
// `refinements` AC refinement scans, each only its header: every scan makes the decoder revisit
// every coefficient of the picture.
std::string manyScansJpeg(int width, int height, int refinements);

}  // namespace sorvanto::testsupport::TestImages
