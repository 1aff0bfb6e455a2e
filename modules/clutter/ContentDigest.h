#pragma once
// Content digests of one file, read without following a final link and without ever reading a
// cloud-only file. SHA-256 where a digest is shown or compared across scans; XXH3 (128 bits) where
// it only narrows the candidates that a SHA-256 then confirms.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sorvanto::ContentDigest {

using IsCancelled = std::function<bool()>;
using FlagsProbe = std::function<std::optional<std::uint32_t>(const std::string& path)>;
using Sha256 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kFullChunk = 4'194'304;
inline constexpr std::size_t kCandidateBytes = 4'096;

// SHA-256 of the whole content, read in 4 MiB pieces: lower-case hexadecimal, or nothing.
std::optional<std::string> fullSha256(const std::string& path, const IsCancelled& isCancelled,
                                      const FlagsProbe& flags = {});

// The raw SHA-256 of the whole content.
std::optional<Sha256> full(const std::string& path, const IsCancelled& isCancelled, const FlagsProbe& flags = {});

// XXH3 (128 bits) over a file's first 4 KiB and, when it is longer than 8 KiB, its last 4 KiB:
// equal values make two files of one length candidates, which their full SHA-256 then confirms
// or tells apart. Small, so that a file that has no copy costs one short read.
struct Head {
    std::array<std::uint64_t, 2> xxh3{};
};

// The two digests of a file already open, for callers that checked what the descriptor refers
// to before reading (as the duplicate search does). `length` is the file's length when it was
// checked.
std::optional<Head> head(int fd, std::int64_t length);
// Nothing when the content read is not exactly `length` bytes long (the file grew or shrank
// while it was read), when a read fails, or when `isCancelled()` becomes true.
std::optional<Sha256> full(int fd, std::int64_t length, const IsCancelled& isCancelled);

std::string hex(const std::uint8_t* bytes, std::size_t length);

}  // namespace sorvanto::ContentDigest
