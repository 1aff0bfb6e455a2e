// The browser table, Chromium profile discovery and the bounded read of one browser file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "model/FileWalker.h"
#include "modules/privacy/PrivacyMessages.h"
#include "modules/privacy/PrivacyScanner.h"
#include "platform/Descriptor.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// Inclusive: a file of exactly 16,777,216 bytes (16 MiB) is still read.
constexpr std::int64_t kBrowserFileLimit = 16'777'216;
constexpr std::size_t kChunk = 65'536;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Row positions matter: BrowserRoots refers to browsers by their index here, so reordering or
// inserting a row needs the same change in its folder lists.
const std::vector<PrivacyScanner::ChromiumBrowser>& PrivacyScanner::chromiumBrowsers() {
    static const std::vector<ChromiumBrowser> table{
        {"Google Chrome", "com.google.Chrome", "Google/Chrome"},
        {"Microsoft Edge", "com.microsoft.edgemac", "Microsoft Edge"},
        {"Brave", "com.brave.Browser", "BraveSoftware/Brave-Browser"},
        {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi"},
        {"Arc", "company.thebrowser.Browser", "Arc/User Data"},
        {"Opera", "com.operasoftware.Opera", "com.operasoftware.Opera"},
        // Only where this platform's distributions ship it (BrowserRoots).
        {"Chromium", "org.chromium.Chromium", "Chromium"},
    };
    return table;
}

std::vector<PrivacyScanner::ChromiumProfile> PrivacyScanner::chromiumProfiles(const BrowserRoots& roots) {
    std::vector<ChromiumProfile> profiles;
    const auto& browsers = chromiumBrowsers();
    for (std::size_t row = 0; row < browsers.size() && row < roots.chromiumFolders.size(); ++row) {
        if (!roots.chromiumFolders[row]) continue;
        for (const auto& child : FileWalker::children(*roots.chromiumFolders[row])) {
            const auto slash = child.rfind('/');
            const std::string name = slash == std::string::npos ? child : child.substr(slash + 1);
            // Accepts "Default" and names such as "Profile 1"; other children of the user data
            // folder are passed over.
            if (name == "Default" || name.rfind("Profile ", 0) == 0) {
                profiles.push_back({browsers[row].name, browsers[row].bundleID, child});
            }
        }
    }
    for (const auto& [row, place] : roots.chromiumSandboxed) {
        // The row number comes from the caller's record, so one beyond the table is skipped rather
        // than used as an index.
        if (row >= browsers.size()) continue;
        for (const auto& child : FileWalker::children(place.folder)) {
            const auto slash = child.rfind('/');
            const std::string name = slash == std::string::npos ? child : child.substr(slash + 1);
            if (name == "Default" || name.rfind("Profile ", 0) == 0) {
                // Unlike the entries above, these carry the sandbox folder, which is the root
                // their items must stay inside, and the packaging kind.
                profiles.push_back({browsers[row].name, browsers[row].bundleID, child, place.folder, place.kind});
            }
        }
    }
    return profiles;
}

std::vector<PrivacyScanner::ChromiumProfile> PrivacyScanner::chromiumProfiles(const std::string& home) {
    return chromiumProfiles(BrowserRoots::live(home));
}

// Returns the raw text without parsing it; cleaning compares it byte for byte with a second read
// before rewriting the file. Apart from cancellation, each refusal here throws the same
// unsupported-format failure.
std::string PrivacyScanner::readBrowserJSON(const std::string& path) {
    struct stat linkStatus {};
    // lstat does not follow a link, so a symbolic link fails the regular-file test; a file with
    // further hard links is refused too.
    if (::lstat(path.c_str(), &linkStatus) != 0 || !S_ISREG(linkStatus.st_mode) || linkStatus.st_nlink > 1 ||
        linkStatus.st_size > kBrowserFileLimit) {
        throw PrivacyMessages::unsupportedFormat();
    }
    platform::Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) throw PrivacyMessages::unsupportedFormat();
    struct stat opened {};
    // The path may have been replaced between lstat and open, so device and inode must match the
    // file checked first.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
        opened.st_dev != linkStatus.st_dev || opened.st_ino != linkStatus.st_ino ||
        opened.st_size > kBrowserFileLimit) {
        throw PrivacyMessages::unsupportedFormat();
    }
    concurrency::checkCancellation();
    std::string bytes;
    std::vector<char> buffer(kChunk);
    while (true) {
        // Asks for at most one byte past the limit. After exactly 16,777,216 bytes `want` is 1: a
        // read of 0 then means the file fits, and a read of 1 means it is too large. It cannot
        // reach 0, which would look like the end of the file.
        const std::size_t want =
            std::min<std::size_t>(kChunk, static_cast<std::size_t>(kBrowserFileLimit + 1) - bytes.size());
        const ssize_t got = ::read(file.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) {
                concurrency::checkCancellation();
                continue;
            }
            throw PrivacyMessages::unsupportedFormat();
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(bytes.size()) > kBrowserFileLimit) throw PrivacyMessages::unsupportedFormat();
        concurrency::checkCancellation();
    }
    // A write during the loop could leave a mix of old and new content, so size, modification time
    // and change time must equal those taken before reading.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || after.st_nlink != 1 || after.st_size != opened.st_size ||
        !sameTime(after.st_mtim, opened.st_mtim) || !sameTime(after.st_ctim, opened.st_ctim)) {
        throw PrivacyMessages::unsupportedFormat();
    }
    return bytes;
}

// Keeps "absent or not a boolean" apart from false; the numbers 0 and 1 are not converted.
std::optional<bool> PrivacyScanner::jsonBoolean(const nlohmann::json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace sorvanto
