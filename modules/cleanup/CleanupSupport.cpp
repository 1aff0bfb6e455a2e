/*
 * Gives the cleanup scanners shared helpers for paths, file status, text, dates and the current
 * user, and answers whether the user may write or delete a path. Most helpers keep no state and
 * report failure as an empty string, a zero or an empty optional. The permission answers come from
 * a pair of callbacks that WriteAccess::current() hands out: the installed pair if there is one,
 * otherwise the live system checks. A WriteAccessScope swaps that process-wide pair and puts the
 * earlier one back when it ends, with one mutex guarding both sides.
 */
#include "modules/cleanup/CleanupSupport.h"

#include <plist/plist.h>
#include <pwd.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "model/SafetyGuard.h"
#include "platform/AsciiText.h"
#include "platform/FileFlags.h"
#include "platform/UserHome.h"

namespace sorvanto::CleanupSupport {

std::string processHome() { return platform::currentUserHome().value_or(""); }

bool isOwnHome(const std::string& home) {
    const std::string own = processHome();
    // Both sides are resolved so that two spellings of one folder, such as one through a link,
    // compare equal. Without an own home the answer is false.
    return !own.empty() && SafetyGuard::resolveFully(home) == SafetyGuard::resolveFully(own);
}

std::string displayPath(const std::string& path, const std::string& home) {
    if (!home.empty() && path.rfind(home, 0) == 0) return "~" + path.substr(home.size());
    return path;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowercased(std::string text) { return platform::AsciiText::lowercased(text); }

std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

std::uint32_t flags(const std::string& path) { return FileFlags::read(path).value_or(0); }

std::string withCount(std::string text, std::int64_t count) {
    const auto at = text.find("%1");
    // Replaces the first "%1" alone; a text without the placeholder comes back unchanged.
    if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
    return text;
}

Date wholeSeconds(std::int64_t seconds) { return dateFromUnixSeconds(static_cast<double>(seconds)); }

std::string dateTimeText(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts time in milliseconds since 1970, hence the factor 1000.
    format->format(static_cast<UDate>(secondsSince1970(date) * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string loginName() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system suggests no size, so a fixed buffer takes over. The
    // strings in entry point into this buffer, so the name must be copied out before it goes away.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        return {};
    }
    return found->pw_name;
}

bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Zero-based hyphen places: the digits before each hyphen plus the hyphens already passed,
        // so 8, 12+1, 16+2 and 20+3.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<Date> propertyListDate(void* node) {
    const plist_t value = static_cast<plist_t>(node);
    if (!value || plist_get_node_type(value) != PLIST_DATE) return std::nullopt;
    std::int32_t seconds = 0, microseconds = 0;
    plist_get_date_val(value, &seconds, &microseconds);
    // The two parts join into fractional seconds: 10 seconds and 500000 microseconds give 10.5.
    return dateFromReferenceSeconds(static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6);
}

}  // namespace sorvanto::CleanupSupport

#include <unistd.h>

#include <mutex>

namespace sorvanto::CleanupSupport {

namespace {
std::mutex accessMutex;
// Guarded by accessMutex; empty means that the live checks apply.
std::optional<WriteAccess> installedAccess;

// Purely textual: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

WriteAccess WriteAccess::live() {
    WriteAccess access;
    access.isWritable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
    access.isDeletable = [](const std::string& path) {
        const std::string parent = parentOf(path);
        // Removing an entry changes its folder, so the folder's permissions count here, not those
        // of the item.
        if (::access(parent.c_str(), W_OK | X_OK) != 0) return false;
        struct stat folder {};
        if (stat(parent.c_str(), &folder) != 0) return false;
        if ((folder.st_mode & S_ISVTX) == 0) return true;
        const uid_t user = geteuid();
        if (user == 0 || folder.st_uid == user) return true;
        struct stat item {};
        // In a sticky folder such as /tmp, a user who owns neither the folder nor the item may not
        // remove it. lstat makes a link count by its own owner.
        return lstat(path.c_str(), &item) == 0 && item.st_uid == user;
    };
    return access;
}

WriteAccess WriteAccess::current() {
    std::lock_guard lock(accessMutex);
    // Returns a copy, so callers run the callbacks without holding the lock.
    return installedAccess ? *installedAccess : live();
}

// The previous pair is read in the initialiser, before the lock below, because current() takes the
// same non-recursive mutex and would deadlock inside the body. Nested scopes must end in reverse
// order for the right pair to return.
WriteAccessScope::WriteAccessScope(WriteAccess access) : previous_(WriteAccess::current()) {
    std::lock_guard lock(accessMutex);
    installedAccess = std::move(access);
}

WriteAccessScope::~WriteAccessScope() {
    std::lock_guard lock(accessMutex);
    installedAccess = previous_;
}

}  // namespace sorvanto::CleanupSupport
