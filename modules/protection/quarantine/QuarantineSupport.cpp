/*
 * Holds the byte-level work beneath the quarantine: hashing, base64, name checks and thin wrappers
 * around folder, link, rename and flush system calls. Failures leave in different forms, so
 * callers must look for the right one: listNames and readLink throw std::system_error,
 * renameNoReplace hands back an errno value, syncFolder a bool, and base64Decode an empty
 * optional. Sha256 is the only piece with state that lasts between calls; it gathers input through
 * update until hex finishes it.
 */
#include "modules/protection/quarantine/QuarantineSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "platform/Descriptor.h"
#include "platform/codesign/Digest.h"
#include "modules/applications/AppLeftovers.h"

namespace sorvanto::ThreatQuarantine {

namespace codesign = platform::codesign;

struct Sha256::State {
    codesign::Digester digester{codesign::HashType::sha256};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defaulted here and not in the header, because unique_ptr can only delete State where that type
// is complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { state_->digester.update(bytes.data(), bytes.size()); }

std::string Sha256::hex() { return codesign::toHex(state_->digester.finish()); }

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex();
}

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. '=' is outside it too, which is how base64Decode
// refuses padding in a wrong place.
int valueOf(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is
        // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu". The casts through unsigned char keep bytes
        // from 0x80 up from being sign-extended over their neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left fills two characters, the second padded with four zero bits: "M" becomes
    // "TQ==".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Empty text passes this test and decodes to an empty string, not to a failure.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = valueOf(text[i]);
        const int b = valueOf(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        const char c3 = text[i + 2];
        const char c4 = text[i + 3];
        if (last && c3 == '=' && c4 == '=') {
            // The low four bits of b reach no output byte, so they must be zero; otherwise several
            // texts would decode to the same bytes. "TQ==" is accepted, "TR==" is refused because
            // R is 17 and 17 & 15 is 1.
            if ((b & 15) != 0) return std::nullopt;
            out += static_cast<char>((a << 2) | (b >> 4));
            break;
        }
        const int c = valueOf(c3);
        if (c < 0) return std::nullopt;
        if (last && c4 == '=') {
            // The same rule for two output bytes: the two unused bits of c must be zero, so "TWE="
            // decodes to "Ma" and "TWF=" is refused.
            if ((c & 3) != 0) return std::nullopt;
            out += static_cast<char>((a << 2) | (b >> 4));
            out += static_cast<char>(((b & 15) << 4) | (c >> 2));
            break;
        }
        const int d = valueOf(c4);
        if (d < 0) return std::nullopt;
        out += static_cast<char>((a << 2) | (b >> 4));
        out += static_cast<char>(((b & 15) << 4) | (c >> 2));
        out += static_cast<char>(((c & 3) << 6) | d);
    }
    return out;
}

bool parsesAsUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> listNames(const std::string& folder) {
    // O_NOFOLLOW refuses a link as the last component only; links earlier in the path are still
    // followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), folder);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, because close may overwrite errno before the exception is built.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), folder);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw std::system_error(error, std::generic_category(), folder);
    return names;
}

std::string readLink(const std::string& path) {
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) throw std::system_error(errno, std::generic_category(), path);
        // readlink cuts a long target without saying so. A result that fills the buffer may be
        // cut, so the buffer is doubled, 4096 to 8192 and on, until there is room to spare.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

int renameNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks for an existing target and renames in one step, giving EEXIST if there is
    // one, so nothing can appear at `to` in between.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

bool syncFolder(const std::string& folder, const Runtime& runtime) {
    platform::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd && runtime.fsync(fd.get()) == 0;
}

void crash(const Runtime& runtime, std::string_view point) {
    if (runtime.crashPoint) runtime.crashPoint(point);
}

std::string abbreviatedDateTime(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString text;
    // UDate counts milliseconds, hence the factor of 1000.
    format->format(static_cast<UDate>(secondsSince1970(date) * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string measured(const std::string& path) { return AppLeftovers::measuredRevision(path, kEntryLimit).revision; }

}  // namespace sorvanto::ThreatQuarantine
