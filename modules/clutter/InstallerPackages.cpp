/*
 * Recognises this platform's installers by extension or MIME type, and reads the package name out
 * of a Debian package. The name travels through nested readers: an ar reader finds the control
 * archive and copies it into memory, a raw reader decompresses that copy, and a tar reader pulls
 * the decompressed bytes through `boundedRead` until it reaches the control file. Each stage has
 * its own size limit, and failing or oversized input ends as "nothing" rather than as an exception
 * or a partial name. The installed check only adds a lookup of that name in the package database.
 */
#include "modules/clutter/InstallerPackages.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "modules/clutter/ClutterLog.h"
#include "modules/clutter/FileTypes.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"

namespace sorvanto::InstallerPackages {

namespace {

// Lets `Reader` release its archive on every path out, including the early returns and breaks
// below.
struct ReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadFree>;

// The whole data of the current entry, or nothing when it exceeds `limit`.
std::optional<std::string> entryData(struct archive* reader, std::size_t limit) {
    std::string data;
    std::array<char, 16384> buffer{};
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        // A read error discards what was gathered so far, so a caller never sees a truncated entry
        // as a whole one.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        data.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after appending: exactly `limit` bytes pass, and the string may exceed the limit
        // by at most one 16384-byte buffer before it is dropped.
        if (data.size() > limit) return std::nullopt;
    }
    return data;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    // `first` exists here, so the second search finds at least that character. For " curl \r",
    // first is 1 and last is 4, giving a length of 4: "curl".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// At least two characters, the first a letter or digit. `isalnum` alone would let a capital
// through, but the loop tests the first character again and refuses it.
bool isPackageName(const std::string& name) {
    if (name.size() < 2 || !std::isalnum(static_cast<unsigned char>(name.front()))) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

// Both sets are matched exactly, hence the lower-cased argument. The fixed extensions are tried
// first, so they hold even when the type database doesn't know them.
bool isInstallerExtension(const std::string& lowercasedExtension) {
    static const std::set<std::string> extensions = {"deb", "rpm", "appimage", "flatpakref", "flatpak", "snap", "run"};
    if (extensions.count(lowercasedExtension)) return true;
    static const std::set<std::string> types = {"application/vnd.debian.binary-package",
                                                "application/x-deb",
                                                "application/x-rpm",
                                                "application/x-redhat-package-manager",
                                                "application/vnd.appimage",
                                                "application/x-iso9660-appimage",
                                                "application/vnd.flatpak",
                                                "application/vnd.flatpak.ref",
                                                "application/vnd.snap",
                                                "application/x-makeself"};
    const auto type = FileTypes::typeOf(lowercasedExtension);
    return type && types.count(*type) > 0;
}

namespace {

// The control archive's decompressed bytes, handed to the tar reader a piece at a time and
// counted: past the limit the stream ends in an error, so a small archive that expands without
// end (a compressed run of zeros before the control file) costs no more than the limit.
struct BoundedStream {
    // Borrowed from `packageField`, which must keep it alive as long as the tar reader can call
    // back.
    struct archive* raw = nullptr;
    std::size_t limit = 0;
    std::size_t delivered = 0;
    // Tells a stream stopped by the limit from one that was merely unreadable, so that only the
    // former is logged.
    bool exceeded = false;
    // The tar reader is given a pointer into this buffer, so its contents must stay put until the
    // next call.
    std::array<char, 65536> buffer{};
};

la_ssize_t boundedRead(struct archive* tar, void* context, const void** block) {
    auto* stream = static_cast<BoundedStream*>(context);
    if (stream->delivered >= stream->limit) {
        stream->exceeded = true;
        archive_set_error(tar, ERANGE, "the control archive expands past its limit");
        return -1;
    }
    // Never asks for more than is left. With a limit of 100000, the first full read takes 65536
    // bytes, the second 34464, and the next call is refused above.
    const std::size_t wanted = std::min(stream->buffer.size(), stream->limit - stream->delivered);
    const la_ssize_t got = archive_read_data(stream->raw, stream->buffer.data(), wanted);
    if (got < 0) {
        archive_set_error(tar, EINVAL, "the control archive cannot be decompressed");
        return -1;
    }
    stream->delivered += static_cast<std::size_t>(got);
    *block = stream->buffer.data();
    // Zero is passed on as it is: libarchive takes it as the end of the stream.
    return got;
}

// The decompressors a package's control archive may use, each only where this system's archive
// library decodes it itself: a filter it would hand to an outside program found through PATH is
// never enabled (such a filter is refused with a warning on registration, seen once on a scratch
// reader). Any other compression is read as it stands, and then is not a tar archive.
using FilterSupport = int (*)(struct archive*);
const std::vector<FilterSupport>& builtInControlFilters() {
    static const std::vector<FilterSupport> filters = [] {
        std::vector<FilterSupport> found;
        const std::array<std::pair<const char*, FilterSupport>, 3> candidates{{
            {"gzip", archive_read_support_filter_gzip},
            {"xz", archive_read_support_filter_xz},
            {"zstd", archive_read_support_filter_zstd},
        }};
        for (const auto& [name, support] : candidates) {
            Reader scratch(archive_read_new());
            // Only ARCHIVE_OK counts; the warning result means the filter would run an outside
            // program.
            if (scratch && support(scratch.get()) == ARCHIVE_OK) {
                found.push_back(support);
            } else {
                logging::warning(logging::clutter, "this system decodes {} only through an outside program: not used",
                                 name);
            }
        }
        return found;
    }();
    return filters;
}

// The "Package:" field of the control file inside the control archive `compressed`.
std::optional<std::string> packageField(const std::string& compressed, const Limits& limits, std::size_t* expanded) {
    Reader raw(archive_read_new());
    for (const FilterSupport support : builtInControlFilters()) support(raw.get());
    // The raw format presents the decompressed bytes as one single entry, which is what
    // `boundedRead` then reads piece by piece.
    archive_read_support_format_raw(raw.get());
    struct archive_entry* rawEntry = nullptr;
    // The memory is not copied, so `compressed` must outlive `raw`. The header has to be read
    // before any data can be.
    if (archive_read_open_memory(raw.get(), compressed.data(), compressed.size()) != ARCHIVE_OK ||
        archive_read_next_header(raw.get(), &rawEntry) != ARCHIVE_OK) {
        return std::nullopt;
    }
    BoundedStream stream;
    stream.raw = raw.get();
    stream.limit = limits.decompressed;
    std::optional<std::string> result;
    {
        // Scoped so that the tar reader is gone before `stream` and `raw`, which it reads through.
        Reader tar(archive_read_new());
        archive_read_support_format_tar(tar.get());
        if (archive_read_open(tar.get(), &stream, nullptr, boundedRead, nullptr) == ARCHIVE_OK) {
            struct archive_entry* entry = nullptr;
            while (archive_read_next_header(tar.get(), &entry) == ARCHIVE_OK) {
                const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
                if (name != "./control" && name != "control") continue;
                // The declared size is tested before anything is read; `entryData` still counts
                // the real bytes.
                if (archive_entry_size(entry) > static_cast<la_int64_t>(limits.controlFile)) break;
                const auto text = entryData(tar.get(), limits.controlFile);
                if (!text) break;
                std::istringstream lines(*text);
                std::string line;
                while (std::getline(lines, line)) {
                    if (line.rfind("Package:", 0) != 0) continue;
                    // 8 is the length of "Package:", so "Package: curl" leaves " curl", trimmed to
                    // "curl".
                    const std::string value = trimmed(line.substr(8));
                    if (isPackageName(value)) result = value;
                    // The first "Package:" line decides, even when its value is refused.
                    break;
                }
                break;
            }
        }
    }
    if (expanded) *expanded = stream.delivered;
    if (stream.exceeded) {
        logging::info(logging::clutter,
                      "a Debian package's control archive expands past {} bytes; its package is not known",
                      limits.decompressed);
    }
    return result;
}

}  // namespace

std::optional<std::string> debianPackageName(const std::string& path, const Limits& limits, std::size_t* expanded) {
    // Set first, so that every early return leaves a defined count.
    if (expanded) *expanded = 0;
    // The ar reader does not close a descriptor it was handed; `fd` owns it and outlives the
    // reader.
    const platform::Descriptor fd = platform::BoundedFile::openRegular(path, platform::BoundedFile::FinalLink::refuse);
    if (!fd) return std::nullopt;
    std::optional<std::string> control;
    {
        Reader outer(archive_read_new());
        archive_read_support_format_ar(outer.get());
        if (archive_read_open_fd(outer.get(), fd.get(), 16384) == ARCHIVE_OK) {
            struct archive_entry* entry = nullptr;
            while (archive_read_next_header(outer.get(), &entry) == ARCHIVE_OK) {
                const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
                // A prefix, because the suffix varies with the compression: control.tar,
                // control.tar.gz, control.tar.xz.
                if (name.rfind("control.tar", 0) != 0) continue;
                if (archive_entry_size(entry) > static_cast<la_int64_t>(limits.controlArchive)) break;
                control = entryData(outer.get(), limits.controlArchive);
                break;
            }
        }
    }
    if (!control) return std::nullopt;
    return packageField(*control, limits, expanded);
}

// Reads the package under the default limits. A missing database gives nothing, just as an
// unreadable package does.
std::optional<std::string> installedDebianPackage(const std::string& path, const platform::PackageDatabase& database) {
    const auto name = debianPackageName(path);
    if (!name || !database.exists()) return std::nullopt;
    if (database.package(*name)) return name;
    return std::nullopt;
}

}  // namespace sorvanto::InstallerPackages
