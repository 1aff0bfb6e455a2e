/*
 * Finds the home folder by trying sources in turn: the value set at start, an option, the HOME
 * variable, then the user database, each passed through the same check, `usable`. The set value is
 * one process-wide optional guarded by `homeMutex`, and readers get a copy of it. The child
 * environment and the scoped override are built on these lookups.
 */
#include "platform/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace sorvanto::platform {

namespace {

// "/home/ann//" becomes "/home/ann", while "///" shrinks to "/" and is refused along with empty
// and relative paths.
std::optional<std::string> usable(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home.front() != '/' || home == "/") return std::nullopt;
    return home;
}

std::mutex homeMutex;
// The home set at start; nothing while none was set.
std::optional<std::string>& setHome() {
    // Hands out a reference, so the caller must hold `homeMutex` for as long as it uses it.
    static std::optional<std::string> home;
    return home;
}

std::optional<std::string> setHomeCopy() {
    std::lock_guard lock(homeMutex);
    return setHome();
}

}  // namespace

std::optional<std::string> currentUserHome() {
    if (auto home = setHomeCopy()) return home;
    return accountHome();
}

void setCurrentUserHome(const std::optional<std::string>& home) {
    std::optional<std::string> value = home ? usable(*home) : std::nullopt;
    std::lock_guard lock(homeMutex);
    setHome() = std::move(value);
}

std::optional<std::string> startHome(const std::optional<std::string>& option) {
    if (option) {
        if (auto home = usable(*option)) return home;
    }
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        if (auto home = usable(variable)) return home;
    }
    return accountHome();
}

std::optional<std::string> accountHome() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The entry's strings lie in `buffer`, so the result has to be a copy. A return of 0 with
    // `found` null means there is no such account.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return usable(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> accountName(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return std::string(found->pw_name);
    }
    return std::nullopt;
}

ChildEnvironment::ChildEnvironment() {
    const auto home = currentUserHome();
    for (char** entry = environ; entry && *entry; ++entry) {
        // Dropped here and added once below, so the child never sees two HOME entries.
        if (home && std::strncmp(*entry, "HOME=", 5) == 0) continue;
        entries_.emplace_back(*entry);
    }
    if (home) entries_.push_back("HOME=" + *home);
    pointers_.reserve(entries_.size() + 1);
    // Pointers are taken only once `entries_` is complete, since growing the vector would move the
    // strings they point into.
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

// Saves the set value, not the account's fallback, so "none set" is restored as such.
CurrentUserHomeScope::CurrentUserHomeScope(const std::optional<std::string>& home) : previous_(setHomeCopy()) {
    setCurrentUserHome(home);
}

CurrentUserHomeScope::~CurrentUserHomeScope() { setCurrentUserHome(previous_); }

}  // namespace sorvanto::platform
