#pragma once
// Random-access reading of a file or a memory buffer, with every range checked against the
// real size, so that offsets taken from a file can never read outside it.

#include "platform/codesign/Digest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sorvanto::platform::codesign {

class DataSource {
public:
    virtual ~DataSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the range does not lie inside the source or the
    // read fails.
    virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

    // Reads `length` bytes at `offset`; nothing when the range is outside the source or longer
    // than `limit`.
    std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const;
    // True when [offset, offset + length) lies inside the source, without overflow.
    bool contains(std::uint64_t offset, std::uint64_t length) const;
};

class MemorySource final : public DataSource {
public:
    explicit MemorySource(ByteSpan bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    ByteSpan bytes_;
};

// A regular file opened for reading. The descriptor is closed with the object.
class FileSource final : public DataSource {
public:
    // Opens a regular file. With followFinalLink false a final symbolic link is refused.
    static std::unique_ptr<FileSource> open(const std::string& path, bool followFinalLink = true);
    // Opens a regular file relative to a directory descriptor, never following a final link.
    static std::unique_ptr<FileSource> openAt(int directoryFd, const std::string& name);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    int fd() const { return fd_; }

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

// Streams [offset, offset + length) of a source through `sink` in chunks of up to 1 MiB.
// False when the range is outside the source or a read fails.
bool streamRange(const DataSource& source, std::uint64_t offset, std::uint64_t length,
                 const std::function<void(ByteSpan)>& sink);

}  // namespace sorvanto::platform::codesign
