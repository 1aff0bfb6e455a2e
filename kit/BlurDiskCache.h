#pragma once
// Blurred pictures kept on disk between starts, found by what they are made of: the key of an
// entry is a digest of the picture's pixels before the blur and of the blur's parameters, so a
// changed drawing, size or radius never meets an old result. Blurring the window-sized artwork
// costs far more than reading it back, and every start draws the same pictures.
//
// Each entry is one file in the folder given (the application gives one below its cache folder),
// written whole under a temporary name and renamed into place, so a reader never sees half of
// one. A file that is short, long, of another size than asked for, or whose bytes no longer match
// the digest stored with them is ignored and written anew. The folder is kept under a limit:
// after a write, the entries least recently used go until the rest fit. Without a folder (the
// default) nothing is read or written. Thread-safe.

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvanto::BlurDiskCache {

inline constexpr std::uint64_t kDefaultLimitBytes = 64ull * 1024 * 1024;
// Pictures smaller than this many pixels are blurred quicker than a file is found and read.
inline constexpr std::int64_t kSmallestPixels = 128 * 128;

// Where the entries go ("" switches the disk cache off), and how many bytes they may take.
void setFolder(const std::string& folder, std::uint64_t limitBytes = kDefaultLimitBytes);
std::string folder();

// The key of a blur of `sigma` pixels on `source` (premultiplied RGBA8888), or nothing when
// there is no folder or the picture is too small to be worth a file.
std::optional<std::string> keyOf(const QImage& source, double sigma);

// Replaces `image` with the stored result of `key`, when there is a sound one of its size.
bool load(const std::string& key, QImage& image);
// Stores `blurred` (premultiplied RGBA8888) as the result of `key`; failures are logged only.
void store(const std::string& key, const QImage& blurred);

}  // namespace sorvanto::BlurDiskCache
