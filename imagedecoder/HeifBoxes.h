#pragma once
// What a HEIF file will really decode. libheif reports the size an image's `ispe` property claims,
// but decodes a grid or an overlay onto the canvas its own item data declares, an image without
// `ispe` at whatever size its coded stream says, and an image's alpha plane (an auxiliary image,
// itself possibly a grid) with it. Before libheif reads the file, the container's item boxes are
// read here, as libheif reads them (of two boxes of a kind, or two entries of one item, the first
// counts), to learn every canvas it will allocate for the primary image.
// Engine-internal: only the decoding engine includes this.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sorvanto::ImageDecoder::HeifBoxes {

// Big-endian reads over a byte range; a read past the end leaves `ok` false and yields 0.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool ok = true;
    std::uint64_t read(int count);
    // A four-character box or item type; "" past the end.
    std::uint32_t fourcc();
    bool left() const { return ok && at < size; }
};

// The item boxes of a `meta` box keep at most this many of each: far above any camera's picture
// (a phone's grid of a few hundred tiles with its thumbnails, EXIF and depth map), and small
// enough that the reader's own memory stays a few megabytes whatever the box holds.
inline constexpr std::size_t kMaxItems = 8192;
inline constexpr std::size_t kMaxProperties = 8192;
// Item ids named by all references together, and property indices of all items together.
inline constexpr std::size_t kMaxReferences = 65536;
inline constexpr std::size_t kMaxAssociations = 65536;
// The extents kept of one item (only the first bytes of a grid's or overlay's data are read).
inline constexpr std::size_t kMaxExtents = 16;
// The largest `meta` box read.
inline constexpr std::size_t kMaxMeta = std::size_t{4} * 1024 * 1024;

struct Item {
    std::uint32_t type = 0;  // from its first `infe`
    bool typed = false;
    bool located = false;     // its first `iloc` entry was read
    bool associated = false;  // its first `ipma` entry was read
    // The largest `ispe` size associated with it (a second one could be the one that counts).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ispe;
    bool quarterTurned = false;  // an `irot` of 90 or 270 degrees: its sides swap when decoded
    bool cropped = false;        // a `clap`: it decodes to at most its canvas
    bool alphaAux = false;       // an `auxC` naming an alpha plane
    bool hasParts = false;
    std::vector<std::uint32_t> parts;  // the images it is derived from (its first 'dimg' reference)
    bool hasAux = false;
    std::vector<std::uint32_t> auxOf;  // the images it is an auxiliary image of (its first 'auxl')
    // Where its data lies: method 0 in the file, method 1 in the `idat` box.
    int method = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
    // The bytes the decoder gathers for it from all its extents (an extent may repeat another, or
    // say "to the end of the file"): what reading its data costs.
    std::uint64_t dataLength = 0;
};

struct Items {
    std::uint32_t primary = 0;
    std::map<std::uint32_t, Item> items;
    Bytes idat;  // the first `idat` box's contents
    // The data of the EXIF and XMP items, which the decoder reads whole as it opens the file.
    std::uint64_t metadataBytes = 0;
    // Some list passed its bound: the file is refused before anything more is kept of it.
    bool tooMany = false;
};

// The items of the file's first `meta` box (read into `meta`, at most kMaxMeta bytes); nothing
// when there is none or it is malformed.
std::optional<Items> readItems(int fd, std::int64_t fileSize, std::vector<std::uint8_t>& meta);

// What decoding the primary image will allocate.
struct Plan {
    std::uint64_t width = 0;  // its canvas, before its own turn; 0 when a size is unknown
    std::uint64_t height = 0;
    std::uint64_t largestPart = 0;    // pixels of the largest image decoded to be laid on a canvas
    std::uint64_t largestCanvas = 0;  // pixels of the largest canvas decoded (its own or an alpha plane's)
    std::uint64_t alphaPixels = 0;    // the canvases of the alpha planes decoded with it
    std::uint64_t longestSide = 0;    // of any image decoded
    std::uint64_t largestData = 0;    // bytes of the largest item data read for one image
    bool composite = false;
    bool quarterTurned = false;  // it comes out of the decoder with its sides swapped
    bool cropped = false;        // it comes out of the decoder at most its canvas
    bool known() const { return width > 0 && height > 0; }
};

Plan plan(int fd, const Items& items);

// Whether a picture the decoder handed back at `width` x `height` is the one planned: its canvas
// exactly, with the sides swapped by a quarter turn, or within it when it is cropped.
bool asPlanned(const Plan& plan, std::uint64_t width, std::uint64_t height);

}  // namespace sorvanto::ImageDecoder::HeifBoxes
