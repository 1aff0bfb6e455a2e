#include "platform/ExtendedAttributes.h"

#include <sys/xattr.h>

namespace sorvanto::platform::ExtendedAttributes {

namespace {
constexpr std::string_view kNamespace = "user.";
}  // namespace

std::string storedName(std::string_view name) { return std::string(kNamespace) + std::string(name); }

std::optional<std::string> applicationName(std::string_view stored) {
    if (stored.size() <= kNamespace.size() || stored.substr(0, kNamespace.size()) != kNamespace) return std::nullopt;
    return std::string(stored.substr(kNamespace.size()));
}

std::optional<std::vector<std::string>> names(const std::string& path) {
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    if (size == 0) return std::vector<std::string>{};
    std::string buffer(static_cast<std::size_t>(size), '\0');
    ssize_t read = ::llistxattr(path.c_str(), buffer.data(), buffer.size());
    // A list that grew in between does not fit (ERANGE); it is not read again.
    if (read < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(read));

    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t end = buffer.find('\0', start);
        if (end == std::string::npos) end = buffer.size();
        if (end > start) {
            if (auto name = applicationName(std::string_view(buffer).substr(start, end - start)))
                result.push_back(std::move(*name));
        }
        start = end + 1;
    }
    return result;
}

bool set(const std::string& path, std::string_view name, std::string_view value) {
    std::string stored = storedName(name);
    return ::lsetxattr(path.c_str(), stored.c_str(), value.data(), value.size(), 0) == 0;
}

}  // namespace sorvanto::platform::ExtendedAttributes
