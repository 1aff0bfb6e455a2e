#include "platform/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sorvanto::platform {

namespace {

std::optional<std::string> usable(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home.front() != '/' || home == "/") return std::nullopt;
    return home;
}

}  // namespace

std::optional<std::string> currentUserHome() {
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        if (auto home = usable(variable)) return home;
    }
    return accountHome();
}

std::optional<std::string> accountHome() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return usable(found->pw_dir);
    return std::nullopt;
}

}  // namespace sorvanto::platform
