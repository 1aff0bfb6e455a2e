#pragma once
// The decoding engine: reads pictures for the similar-images finder and the manager, the
// properties a fingerprint and a quality ranking need (pixel size, capture date, editing software,
// orientation) and, when asked, one small upright grey thumbnail or a picture in colour. Only as
// much is decoded as asked: JPEG through the codec's scaled decode straight into grey, HEIF through
// its own decoder, PNG laid over white. It runs only inside the decoder's worker processes
// (SorvantoImageDecoder), under their memory limit and system-call filter; the application asks
// DecoderPool.h, which includes no codec header.

#include <cstdint>
#include <optional>
#include <string>

#include "imagedecoder/PictureTypes.h"

namespace sorvanto::ImageDecoder {

// Opens the picture and reads its properties, and with `maxPixelSize` above 0 a thumbnail at
// most that many pixels on its longer side (never enlarged), with the stored orientation
// applied and transparency laid over white. Nothing when the file cannot be opened and read as
// a picture of a format read here. The file is opened without following a final link and
// without waiting on a pipe in its place. A JPEG decode notices the cancellation of the task it
// runs in and then throws concurrency::CancellationError.
std::optional<Decoded> decode(const std::string& path, int maxPixelSize, const Limits& limits = {});

// As decode, for the file already open at `fd` (at its start; `name` only names it in the log).
std::optional<Decoded> decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits = {});

// Whether the picture open at `fd` is in a format read here (JPEG, PNG, HEIF), by its first bytes.
bool readsFormat(int fd);

// As decode, for showing a picture rather than comparing it: the file already open at `fd` (at
// its start; `name` only names it in the log) is read under the same checks, limits, budget and
// bounds, and `picture` receives it in colour: a JPEG at the codec's smallest eighth that is still
// at least `maxPixelSize` on its longer side and as stored (turn it by properties.orientation), a
// PNG or HEIF whole and upright. `picture` stays empty on a refusal or a damaged picture; nothing
// for a format not read here.
std::optional<Decoded> decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                    const Limits& limits = {});

// The formats the codecs above do not read (TIFF, WebP, GIF, BMP, a raw file's TIFF preview...),
// through Qt's image readers: the file open at `fd` is read into memory (at most
// kMaxReaderFile bytes; only its first MiB when `maxPixelSize` is 0), its size checked against
// the pixel cap and its working memory against the per-decode limit before any pixel is decoded,
// and the reader's own allocation limit set. The properties come from the reader and the file's
// EXIF block. With `maxPixelSize` above 0, `picture` receives it in RGBA scaled to at most that
// many pixels on its longer side, as stored (turn it by properties.orientation); with 0, it gets no
// pixels and its `channels` tell the stored colour model (1 grey, 3 colour, 4 with transparency).
// Nothing when no reader takes the file, or for JPEG, PNG and HEIF, which only decodeColour reads.
std::optional<Decoded> decodeWithReaders(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                         const Limits& limits = {});

// The largest file decodeWithReaders reads.
inline constexpr std::size_t kMaxReaderFile = std::size_t{128} * 1024 * 1024;

// Loads what the decoders would otherwise load at their first picture (the image format plugins
// of Qt and of libheif, their tables): the worker calls it once before its system-call filter
// forbids opening any file.
void prepareForSandbox();

// The properties of an EXIF block (with or without its "Exif\0\0" header) laid over `into`.
void readExif(const std::uint8_t* data, std::size_t length, Properties& into);

}  // namespace sorvanto::ImageDecoder
