#include "platform/ProcessFiles.h"

#include <unistd.h>

#include <array>

namespace sorvanto::platform::ProcessFiles {

namespace {

std::optional<std::string> linkTarget(const std::string& link) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 1 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::string> executable(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return linkTarget("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> ownExecutable() { return linkTarget("/proc/self/exe"); }

std::string ownDescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string ownDescriptorPattern() { return "/proc/self/fd/[0-9]|/proc/self/fd/[0-9][0-9]"; }

}  // namespace sorvanto::platform::ProcessFiles
