/*
 * Decides whether an application can run here, from the leading bytes of its Mach-O executable and
 * from its Info.plist. headerOf classifies the magic bytes, number decodes the fields behind them
 * in the byte order this gave, and architectures and isLegacy32Bit walk that same layout to answer
 * different questions. validateApplication goes from the Info.plist to the executable's path and
 * then to its header, and leaves by an exception at the first step that fails. The file helpers
 * hand their failures to the callers through errno, which therefore has to be read before another
 * system call is made.
 */
#include "modules/applications/updates/AppUpdateCompatibility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/updates/PropertyListError.h"
#include "modules/applications/updates/VersionCompare.h"
#include "platform/Descriptor.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"

namespace sorvanto::AppUpdateCompatibility {

namespace {

using platform::codesign::PropertyList;

// Both named processor types contain the flag kCpuIs64Bit: 0x01000007 is 7 with the flag set,
// 0x0100000C is 12 with it set. nameOf compares the whole number, while isLegacy32Bit tests the
// flag alone and so also judges processors that have no name here.
constexpr std::uint32_t kCpuX86_64 = 0x01000007;
constexpr std::uint32_t kCpuArm64 = 0x0100000C;
constexpr std::uint32_t kCpuIs64Bit = 0x01000000;
constexpr std::size_t kInfoLimit = 2 * 1024 * 1024;

enum class Form { thin32, thin64, universal, other };

struct Header {
    Form form = Form::other;
    bool bigEndian = false;
    std::size_t entrySize = 0;  // universal only
};

// The order of the magic's bytes gives the order of the numbers after it: CF FA ED FE is
// 0xFEEDFACF stored low byte first, so bigEndian is false. The two universal magics differ in
// their last byte, BE or BF, which selects entries of 20 or 32 bytes.
Header headerOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return {};
    const auto starts = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return bytes[0] == a && bytes[1] == b && bytes[2] == c && bytes[3] == d;
    };
    if (starts(0xCF, 0xFA, 0xED, 0xFE)) return {Form::thin64, false, 0};
    if (starts(0xCE, 0xFA, 0xED, 0xFE)) return {Form::thin32, false, 0};
    if (starts(0xFE, 0xED, 0xFA, 0xCF)) return {Form::thin64, true, 0};
    if (starts(0xFE, 0xED, 0xFA, 0xCE)) return {Form::thin32, true, 0};
    if (starts(0xCA, 0xFE, 0xBA, 0xBE)) return {Form::universal, true, 20};
    if (starts(0xBE, 0xBA, 0xFE, 0xCA)) return {Form::universal, false, 20};
    if (starts(0xCA, 0xFE, 0xBA, 0xBF)) return {Form::universal, true, 32};
    if (starts(0xBF, 0xBA, 0xFE, 0xCA)) return {Form::universal, false, 32};
    return {};
}

// The 32-bit number at `offset`, or nothing when fewer than four bytes remain there.
std::optional<std::uint32_t> number(std::span<const std::uint8_t> bytes, std::size_t offset, bool bigEndian) {
    // Testing the offset first keeps the unsigned subtraction from wrapping around.
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    const std::uint8_t* p = bytes.data() + offset;
    if (bigEndian) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    // Low byte first: 07 00 00 01 gives 0x01000007, which nameOf turns into "x86_64".
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::optional<std::string> nameOf(std::uint32_t cpuType) {
    if (cpuType == kCpuX86_64) return std::string(kX86_64);
    if (cpuType == kCpuArm64) return std::string(kArm64);
    return std::nullopt;
}

[[noreturn]] void refuse() { throw AppActions::ActionError::installFailed(incompatibleMessage()); }

[[noreturn]] void throwSystem(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(), path);
}

// Reads up to `limit` bytes from the descriptor; fewer only at end of file. Nothing on a read
// error, with errno kept.
std::optional<std::vector<std::uint8_t>> readUpTo(int fd, std::size_t limit) {
    std::vector<std::uint8_t> bytes(limit);
    std::size_t filled = 0;
    // A single read may deliver less than asked, so the loop continues behind what is already
    // filled. An interrupted call is repeated and keeps the bytes read so far.
    while (filled < limit) {
        const ssize_t count = ::read(fd, bytes.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

// Opened for reading only, never through a final symbolic link, without blocking on a pipe or
// taking a terminal.
platform::Descriptor openForReading(const std::string& path, bool followLink) {
    // c_str() would end at an embedded NUL and open a shorter, different path. errno is set by
    // hand because callers report it when the descriptor is empty.
    if (platform::PathText::hasNul(path)) {
        errno = EINVAL;
        return platform::Descriptor{};
    }
    return platform::Descriptor(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW)));
}

// The bundle's Info.plist, parsed. A downloaded bundle is hostile until proven otherwise: its
// Info.plist is read only as a regular file of at most 2 MiB, never through a link.
PropertyList readInfo(const std::string& bundlePath) {
    const std::string path = bundlePath + "/Contents/Info.plist";
    platform::Descriptor fd = openForReading(path, false);
    if (!fd) {
        // O_NOFOLLOW makes open fail with ELOOP on a final link, which counts as a refusal; other
        // failures, such as a missing file, stay system errors.
        if (errno == ELOOP) refuse();
        throwSystem(errno, path);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwSystem(errno, path);
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kInfoLimit) {
        refuse();
    }
    // One byte more than the limit is asked for, so a file that grew after fstat shows up as
    // 2097153 bytes and is refused instead of being parsed cut short.
    const auto bytes = readUpTo(fd.get(), kInfoLimit + 1);
    if (!bytes) throwSystem(errno, path);
    if (bytes->size() > kInfoLimit) refuse();
    return parsePropertyList(*bytes);
}

// The minimum system version the bundle asks for on `architecture`, if any.
std::optional<std::string> minimumSystemVersion(plist_t info, std::string_view architecture) {
    // The per-architecture dictionary decides only when each of its values is text and one key
    // equals `architecture`. With a single non-text value, or no matching key, the general
    // LSMinimumSystemVersion is used instead.
    if (plist_t byArchitecture = PropertyList::item(info, "LSMinimumSystemVersionByArchitecture");
        PropertyList::isDictionary(byArchitecture)) {
        std::optional<std::string> match;
        bool allTexts = true;
        for (const auto& [key, value] : PropertyList::entries(byArchitecture)) {
            const auto text = PropertyList::string(value);
            if (!text) {
                allTexts = false;
                break;
            }
            if (key == architecture) match = text;
        }
        if (allTexts && match) return match;
    }
    if (plist_t minimum = PropertyList::item(info, "LSMinimumSystemVersion")) return PropertyList::string(minimum);
    return std::nullopt;
}

}  // namespace

std::set<std::string> architectures(std::span<const std::uint8_t> head) {
    std::set<std::string> names;
    if (head.size() < 8) return names;
    const Header header = headerOf(head);
    switch (header.form) {
        case Form::thin32:
        case Form::thin64:
            if (const auto cpu = number(head, 4, header.bigEndian)) {
                if (auto name = nameOf(*cpu)) names.insert(std::move(*name));
            }
            return names;
        case Form::universal: {
            const auto count = number(head, 4, header.bigEndian);
            // The count comes from the file, so it is bounded before it is multiplied. At most 128
            // entries of 32 bytes need 8 + 4096 = 4104 bytes, which kHeaderBytes covers. A table
            // that runs past the given bytes yields no names at all, not a partial set.
            if (!count || *count < 1 || *count > 128 || head.size() < 8 + *count * header.entrySize) return names;
            for (std::uint32_t entry = 0; entry < *count; ++entry) {
                const auto cpu = number(head, 8 + entry * header.entrySize, header.bigEndian);
                if (!cpu) continue;
                if (auto name = nameOf(*cpu)) names.insert(std::move(*name));
            }
            return names;
        }
        case Form::other:
            return names;
    }
    return names;
}

bool isLegacy32Bit(std::span<const std::uint8_t> head) {
    // Trimming gives a longer buffer the same answer as isLegacy32BitAt, which reads no further
    // than this.
    if (head.size() > kHeaderBytes) head = head.first(kHeaderBytes);
    if (head.size() < 8) return false;
    const Header header = headerOf(head);
    switch (header.form) {
        case Form::thin32:
            return true;
        case Form::thin64:
            return false;
        case Form::universal: {
            const auto count = number(head, 4, header.bigEndian);
            // Without the test for zero, an empty table would skip the loop below and be reported
            // as 32-bit.
            if (!count || *count < 1 || *count > 32) return false;
            for (std::uint32_t entry = 0; entry < *count; ++entry) {
                const auto cpu = number(head, 8 + entry * header.entrySize, header.bigEndian);
                if (!cpu || (*cpu & kCpuIs64Bit) != 0) return false;
            }
            return true;
        }
        case Form::other:
            return false;
    }
    return false;
}

bool isLegacy32BitAt(const std::string& path) {
    const platform::Descriptor fd = openForReading(path, true);
    if (!fd) return false;
    const auto bytes = readUpTo(fd.get(), kHeaderBytes);
    // A failed read becomes an empty span, which is under eight bytes and so gives false.
    return isLegacy32Bit(bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>{});
}

std::string incompatibleMessage() {
    return tr("This update does not contain a compatible native application for this computer and system version.");
}

void validateApplication(const std::string& bundlePath, std::string_view architecture,
                         const std::optional<std::string>& systemVersion) {
    const PropertyList info = readInfo(bundlePath);
    if (!PropertyList::isDictionary(info.root())) refuse();

    const auto executable = PropertyList::string(PropertyList::item(info.root(), "CFBundleExecutable"));
    // The name is appended to Contents/MacOS below, so it has to be a single path component; a
    // slash, "." or ".." would lead to something other than an entry of that folder.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "." ||
        *executable == "..") {
        refuse();
    }

    const std::string system = systemVersion ? *systemVersion : runningSystemVersion();
    if (const auto minimum = minimumSystemVersion(info.root(), architecture)) {
        // Only a minimum above the system's version refuses. An equal one passes, and a bundle
        // that states none is not held to any.
        if (VersionCompare::compare(*minimum, system) == VersionCompare::Result::descending) refuse();
    }

    const std::string executablePath = bundlePath + "/Contents/MacOS/" + *executable;
    // The whole resolved path is compared, not just its last part, so a bundlePath that itself
    // resolves to another place is refused too.
    if (SafetyGuard::normalize(executablePath) != SafetyGuard::resolveFully(executablePath)) refuse();
    // Not through a link either: one put there after the check above is not followed.
    const platform::Descriptor fd = openForReading(executablePath, false);
    if (!fd) throwSystem(errno, executablePath);
    const auto head = readUpTo(fd.get(), kHeaderBytes);
    if (!head) throwSystem(errno, executablePath);
    // A short or unrecognised header gives an empty set and is refused here as well.
    if (architectures(*head).count(std::string(architecture)) == 0) refuse();
}

std::string architectureOfMachine(std::string_view machine) {
    return std::string(machine == "aarch64" || machine == "arm64" ? kArm64 : kX86_64);
}

std::string hostArchitecture() {
    struct utsname name {};
    if (::uname(&name) != 0) return std::string(kX86_64);
    return architectureOfMachine(name.machine);
}

std::optional<std::string> normalizedSystemVersion(std::string_view productVersion) {
    std::vector<std::string> numbers;
    std::string current;
    for (const char c : productVersion) {
        if (c == '.') {
            // An empty part, as in "14..5" or ".5", is no number; a trailing dot is caught by the
            // same test after the loop.
            if (current.empty()) return std::nullopt;
            numbers.push_back(std::move(current));
            current.clear();
        } else if (c >= '0' && c <= '9' && current.size() < 9) {
            current.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (current.empty()) return std::nullopt;
    numbers.push_back(std::move(current));
    if (numbers.size() > 3) return std::nullopt;
    while (numbers.size() < 3) numbers.emplace_back("0");
    // "014.05" arrives here padded to "014", "05" and "0", and leaves as "14.5.0": a part made of
    // zeros alone has no first non-zero digit and becomes a single "0".
    std::string result;
    for (const auto& part : numbers) {
        // As integers, the way the system reports them: no leading zeros.
        const auto first = part.find_first_not_of('0');
        if (!result.empty()) result.push_back('.');
        result += first == std::string::npos ? "0" : part.substr(first);
    }
    return result;
}

std::string runningSystemVersion(const platform::SystemPaths& paths) {
    const auto list =
        platform::PropertyListFile::read(paths.resolve("/System/Library/CoreServices/SystemVersion.plist"), 65536);
    // A missing file, a missing ProductVersion and one that normalizedSystemVersion rejects all
    // fall through to the default, so the result has three numbers in every case.
    if (list) {
        if (const auto product = PropertyList::string(PropertyList::item(list->root(), "ProductVersion"))) {
            if (auto version = normalizedSystemVersion(*product)) return *version;
        }
    }
    return "14.0.0";
}

}  // namespace sorvanto::AppUpdateCompatibility
