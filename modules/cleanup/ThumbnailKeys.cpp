// The thumbnail cache's records of the pictures its thumbnails show (kept apart from the
// scanner so that the reader of outside PNG files can be fuzzed on its own).
#include "modules/cleanup/DesktopCacheScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string_view>

namespace sorvanto::DesktopCacheScanner {

namespace {

// A thumbnail's keys come before its image data, within the first few kilobytes.
constexpr std::size_t kThumbnailHeadLimit = 64 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file://" URI (an empty or "localhost" host), percent-decoded; nothing
// for any other URI or a path with a NUL.
std::optional<std::string> localPath(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (rest[i] == '%') {
            return std::nullopt;
        } else {
            path.push_back(rest[i]);
        }
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::uint32_t bigEndian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

std::optional<std::map<std::string, std::string>> thumbnailKeys(const std::string& png) {
    const int fd = ::open(png.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(std::min<std::size_t>(kThumbnailHeadLimit, static_cast<std::size_t>(status.st_size)));
        std::size_t total = 0;
        while (total < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + total, bytes.size() - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
        }
        bytes.resize(total);
    }
    ::close(fd);
    static constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin(),
                                                       [](unsigned char a, char b) { return a == (unsigned char)b; }))
        return std::nullopt;
    std::map<std::string, std::string> keys;
    std::size_t at = signature.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian(data + at);
        const std::string type(bytes, at + 4, 4);
        if (type == "IDAT" || type == "IEND") break;
        if (length > bytes.size() - at - 8) break;  // cut off by the limit, or damaged
        if (type == "tEXt") {
            const std::string body(bytes, at + 8, length);
            const auto nul = body.find('\0');
            if (nul != std::string::npos) keys.emplace(body.substr(0, nul), body.substr(nul + 1));
        }
        at += 8 + static_cast<std::size_t>(length) + 4;
    }
    return keys;
}

bool isStaleThumbnail(const std::map<std::string, std::string>& keys, const std::string& home) {
    const auto uri = keys.find("Thumb::URI");
    if (uri == keys.end()) return false;
    const auto path = localPath(uri->second);
    if (!path) return false;
    struct stat status {};
    if (::stat(path->c_str(), &status) != 0) {
        if (errno != ENOENT) return false;
        // A picture on a volume that is not mounted now looks the same as a deleted one: only
        // count it gone where its folder is still there, or where it lay in the home folder.
        struct stat folder {};
        return ::stat(parentOf(*path).c_str(), &folder) == 0 || isBelow(*path, home);
    }
    const auto mtime = keys.find("Thumb::MTime");
    if (mtime == keys.end()) return false;
    try {
        std::size_t used = 0;
        const long long recorded = std::stoll(mtime->second, &used);
        if (used != mtime->second.size()) return false;
        return recorded != static_cast<long long>(status.st_mtime);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace sorvanto::DesktopCacheScanner
