#include "platform/CodeIdentity.h"
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#ifndef SORVANTO_CODE_IDENTITY_RECORD
#define SORVANTO_CODE_IDENTITY_RECORD "/etc/sorvanto/code-identity.json"
#endif

namespace sorvanto::platform::CodeIdentity {

namespace {

bool trustedEntry(const struct stat& info, const struct stat* parent) {
    if (info.st_uid != 0 || S_ISLNK(info.st_mode)) return false;
    if (parent && (parent->st_mode & (S_IWGRP | S_IWOTH))) {
        // Others may add entries to a sticky folder, but not replace a root-owned one.
        if (!(parent->st_mode & S_ISVTX)) return false;
    }
    return true;
}

}  // namespace

std::string recordPath() { return SORVANTO_CODE_IDENTITY_RECORD; }

bool isTrustedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat parent {};
    if (::lstat("/", &parent) != 0 || !trustedEntry(parent, nullptr)) return false;
    std::size_t start = 1;
    std::string prefix;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        prefix += "/" + piece;
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0 || !trustedEntry(info, &parent)) return false;
        // The last component itself must not be writable by others either.
        if (end == path.size() && (info.st_mode & (S_IWGRP | S_IWOTH))) return false;
        parent = info;
        start = end + 1;
    }
    return true;
}

std::optional<Installed> recorded(const std::string& program, const std::string& record) {
    if (!isTrustedPath(record)) return std::nullopt;
    Descriptor file(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(file.get(), buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.size() > 65536) return std::nullopt;
    }
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto entry = json.find(program);
    if (entry == json.end() || !entry->is_object()) return std::nullopt;
    auto path = entry->find("path");
    auto digest = entry->find("sha256");
    if (path == entry->end() || digest == entry->end() || !path->is_string() || !digest->is_string())
        return std::nullopt;
    return Installed{path->get<std::string>(), digest->get<std::string>()};
}

std::optional<std::string> sha256(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<unsigned char, 65536> buffer;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

namespace {

// The open file is the installed program: the installed path names this very file, the path is
// trusted, and the content has the recorded digest.
bool matchesOpenFile(int fd, const Installed& identity) {
    struct stat opened {
    }, installed{};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::lstat(identity.path.c_str(), &installed) != 0) return false;
    if (opened.st_dev != installed.st_dev || opened.st_ino != installed.st_ino) return false;
    if (!isTrustedPath(identity.path)) return false;
    auto digest = sha256(fd);
    return digest && *digest == identity.sha256;
}

}  // namespace

bool matchesFile(const std::string& path, const Installed& identity) {
    if (path != identity.path) return false;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return file && matchesOpenFile(file.get(), identity);
}

bool matchesProcess(pid_t pid, const Installed& identity) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0 || std::string(target.data(), static_cast<std::size_t>(length)) != identity.path) return false;
    // Opening the link gives the very file the process runs, even if the path was replaced since.
    Descriptor file(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
    return file && matchesOpenFile(file.get(), identity);
}

}  // namespace sorvanto::platform::CodeIdentity
