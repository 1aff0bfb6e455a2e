#include "platform/SystemPaths.h"

#include <mutex>
#include <stdexcept>

namespace sorvanto::platform {

namespace {

bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The root without trailing slashes; "/" stays "/".
std::string normalizedRoot(std::string_view root) {
    if (root.empty() || root.front() != '/' || hasParentComponent(root))
        throw std::invalid_argument("system root must be an absolute path without \"..\": " + std::string(root));
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return std::string(root);
}

std::mutex currentMutex;
SystemPaths& currentRecord() {
    static SystemPaths record;
    return record;
}

}  // namespace

std::string SystemPaths::resolve(std::string_view systemPath) const {
    if (systemPath.empty() || systemPath.front() != '/')
        throw std::invalid_argument("not an absolute system path: " + std::string(systemPath));
    if (hasParentComponent(systemPath))
        throw std::invalid_argument("system path must not contain \"..\": " + std::string(systemPath));
    std::string prefix = normalizedRoot(root);
    if (prefix == "/") return std::string(systemPath);
    if (systemPath.find_first_not_of('/') == std::string_view::npos) return prefix;
    return prefix + std::string(systemPath);
}

std::optional<std::string> SystemPaths::strip(std::string_view path) const {
    if (path.empty() || path.front() != '/' || hasParentComponent(path)) return std::nullopt;
    std::string prefix = normalizedRoot(root);
    std::string_view rest = path;
    if (prefix != "/") {
        if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
        rest = path.substr(prefix.size());
        // "/tmp/mac2" shares the characters of "/tmp/mac" but is not inside it.
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
    }
    // Collapse the slashes at the joint: "/tmp/mac//Library" is "/Library".
    std::size_t firstNameCharacter = rest.find_first_not_of('/');
    if (firstNameCharacter == std::string_view::npos) return "/";
    return "/" + std::string(rest.substr(firstNameCharacter));
}

SystemPaths SystemPaths::current() {
    std::lock_guard lock(currentMutex);
    return currentRecord();
}

void SystemPaths::setCurrent(SystemPaths paths) {
    paths.root = normalizedRoot(paths.root);
    std::lock_guard lock(currentMutex);
    currentRecord() = std::move(paths);
}

const std::vector<std::string>& SystemPaths::temporaryFolders() {
    static const std::vector<std::string> folders{"/tmp", "/var/tmp", "/dev/shm"};
    return folders;
}

const std::string& SystemPaths::nullDevice() {
    static const std::string path = "/dev/null";
    return path;
}

}  // namespace sorvanto::platform
