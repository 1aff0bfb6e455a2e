#include "modules/clutter/ContentDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "modules/clutter/ClutterRules.h"
#include "platform/Descriptor.h"

namespace sorvanto::ContentDigest {

namespace {

using platform::Descriptor;

bool cancelled(const IsCancelled& isCancelled) { return isCancelled && isCancelled(); }

bool isCloudOnly(const std::string& path, const FlagsProbe& flags) {
    if (!flags) return false;
    const auto found = flags(path);
    return found && (*found & ClutterRules::kDatalessFlag);
}

// Opened for reading without following a final link; only a regular file.
Descriptor openRegular(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fd;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return Descriptor();
    return fd;
}

// Reads up to `length` bytes at `offset`; the count read, or -1 on an error.
ssize_t readAt(int fd, std::uint8_t* buffer, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// The algorithm fetched once: a fetch per digest takes a lock that every hashing thread shares.
const EVP_MD* sha256Algorithm() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

// One context per thread, reset for each digest rather than made anew.
struct DigestContext {
    EVP_MD_CTX* context;
    DigestContext() : context(threadContext()) { EVP_DigestInit_ex(context, sha256Algorithm(), nullptr); }
    void update(const void* data, std::size_t length) { EVP_DigestUpdate(context, data, length); }
    Sha256 finish() {
        Sha256 digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest.data(), &length);
        return digest;
    }

private:
    static EVP_MD_CTX* threadContext() {
        thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> owned{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
        return owned.get();
    }
};

// One read buffer per thread, left uninitialised: only the pages a read fills are ever touched,
// so hashing small files costs no 4 MiB clearing.
std::uint8_t* chunkBuffer() {
    thread_local std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kFullChunk);
    return buffer.get();
}

}  // namespace

std::string hex(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

std::optional<Sha256> full(const std::string& path, const IsCancelled& isCancelled, const FlagsProbe& flags) {
    if (cancelled(isCancelled) || isCloudOnly(path, flags)) return std::nullopt;
    const Descriptor fd = openRegular(path);
    if (!fd) return std::nullopt;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint8_t* buffer = chunkBuffer();
    DigestContext digest;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = readAt(fd.get(), buffer, kFullChunk, offset);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (cancelled(isCancelled)) return std::nullopt;
        digest.update(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    if (cancelled(isCancelled)) return std::nullopt;
    return digest.finish();
}

std::optional<std::string> fullSha256(const std::string& path, const IsCancelled& isCancelled,
                                      const FlagsProbe& flags) {
    const auto value = full(path, isCancelled, flags);
    if (!value) return std::nullopt;
    return hex(value->data(), value->size());
}

std::optional<Head> head(int fd, std::int64_t length) {
    std::array<std::uint8_t, 2 * kCandidateBytes> bytes;
    // A file of up to two pieces is read whole in one call.
    const std::size_t firstWanted =
        length <= static_cast<std::int64_t>(2 * kCandidateBytes) ? 2 * kCandidateBytes : kCandidateBytes;
    const ssize_t first = readAt(fd, bytes.data(), firstWanted, 0);
    if (first < 0) return std::nullopt;
    std::size_t read = static_cast<std::size_t>(first);
    if (length > static_cast<std::int64_t>(2 * kCandidateBytes)) {
        const ssize_t last =
            readAt(fd, bytes.data() + read, kCandidateBytes, static_cast<off_t>(length - kCandidateBytes));
        if (last < 0) return std::nullopt;
        read += static_cast<std::size_t>(last);
    }
    const XXH128_hash_t value = XXH3_128bits(bytes.data(), read);
    Head result;
    result.xxh3 = {value.low64, value.high64};
    return result;
}

std::optional<Sha256> full(int fd, std::int64_t length, const IsCancelled& isCancelled) {
    if (length < 0) return std::nullopt;
    if (length > static_cast<std::int64_t>(kFullChunk)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint8_t* buffer = chunkBuffer();
    DigestContext digest;
    auto offset = static_cast<std::uint64_t>(0);
    const auto expected = static_cast<std::uint64_t>(length);
    for (;;) {
        // Asking for one byte more than is left tells the end of the file in the same call.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kFullChunk, expected - offset + 1));
        const ssize_t got = ::pread(fd, buffer, wanted, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        offset += static_cast<std::uint64_t>(got);
        if (offset > expected) return std::nullopt;  // longer than it was
        if (cancelled(isCancelled)) return std::nullopt;
        digest.update(buffer, static_cast<std::size_t>(got));
        if (offset == expected && static_cast<std::size_t>(got) < wanted) break;
    }
    if (offset != expected || cancelled(isCancelled)) return std::nullopt;
    return digest.finish();
}

}  // namespace sorvanto::ContentDigest
