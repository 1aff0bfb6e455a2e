#include "modules/clutter/InstallerPackages.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <set>
#include <sstream>

#include "modules/clutter/FileTypes.h"

namespace sorvanto::InstallerPackages {

namespace {

// A control archive is a few kilobytes; anything far larger is not one to read.
constexpr la_int64_t kControlArchiveLimit = 16 * 1024 * 1024;
constexpr std::size_t kControlFileLimit = 1024 * 1024;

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
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        data.append(buffer.data(), static_cast<std::size_t>(got));
        if (data.size() > limit) return std::nullopt;
    }
    return data;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool isPackageName(const std::string& name) {
    if (name.size() < 2 || !std::isalnum(static_cast<unsigned char>(name.front()))) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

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

std::optional<std::string> debianPackageName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> control;
    {
        Reader outer(archive_read_new());
        archive_read_support_format_ar(outer.get());
        if (archive_read_open_fd(outer.get(), fd, 16384) == ARCHIVE_OK) {
            struct archive_entry* entry = nullptr;
            while (archive_read_next_header(outer.get(), &entry) == ARCHIVE_OK) {
                const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
                if (name.rfind("control.tar", 0) != 0) continue;
                if (archive_entry_size(entry) > kControlArchiveLimit) break;
                control = entryData(outer.get(), static_cast<std::size_t>(kControlArchiveLimit));
                break;
            }
        }
    }
    ::close(fd);
    if (!control) return std::nullopt;
    Reader inner(archive_read_new());
    archive_read_support_filter_all(inner.get());
    archive_read_support_format_tar(inner.get());
    if (archive_read_open_memory(inner.get(), control->data(), control->size()) != ARCHIVE_OK) return std::nullopt;
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(inner.get(), &entry) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (name != "./control" && name != "control") continue;
        const auto text = entryData(inner.get(), kControlFileLimit);
        if (!text) return std::nullopt;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("Package:", 0) != 0) continue;
            const std::string value = trimmed(line.substr(8));
            if (isPackageName(value)) return value;
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> installedDebianPackage(const std::string& path, const platform::PackageDatabase& database) {
    const auto name = debianPackageName(path);
    if (!name || !database.exists()) return std::nullopt;
    if (database.package(*name)) return name;
    return std::nullopt;
}

}  // namespace sorvanto::InstallerPackages
