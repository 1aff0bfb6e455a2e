#include "model/MacModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <utility>

#include "platform/Utf8.h"

namespace sorvanto::MacModel {

namespace {

// Both values are short; a file beyond this is not what we are looking for.
constexpr std::size_t kLargestValue = 4096;

std::optional<std::string> readSmallFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[1024];
    bool failed = false;
    while (bytes.size() <= kLargestValue) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed || bytes.size() > kLargestValue) return std::nullopt;
    return bytes;
}

bool isTrimmed(char c) { return c == '\0' || c == ' ' || c == '\t'; }

}  // namespace

Runtime Runtime::live() { return Runtime{"/sys/firmware/devicetree/base/model", "/sys/class/dmi/id/product_name"}; }

std::string hardwareModel(const Runtime& runtime) {
    auto bytes = readSmallFile(runtime.hardwareModelPath);
    // The firmware file ends its value with a line feed, which is no part of the value.
    if (bytes && !bytes->empty() && bytes->back() == '\n') bytes->pop_back();
    if (!bytes || bytes->empty()) return "";
    std::string_view value(*bytes);
    value = value.substr(0, value.find('\0'));
    return repairUtf8(value);
}

std::optional<std::string> productName(const Runtime& runtime) {
    auto bytes = readSmallFile(runtime.productNamePath);
    if (!bytes) return std::nullopt;
    std::string text = repairUtf8(*bytes);
    auto first = std::find_if_not(text.begin(), text.end(), isTrimmed);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isTrimmed).base();
    if (first >= last) return std::nullopt;
    return std::string(first, last);
}

std::string fallbackName(std::string_view identifier) {
    // Longer prefixes first, so that "MacBookPro" is not taken for "MacBook".
    static const std::array<std::pair<std::string_view, const char*>, 7> kPrefixes{{
        {"MacBookPro", "MacBook Pro"},
        {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},
        {"Macmini", "Mac mini"},
        {"iMacPro", "iMac Pro"},
        {"iMac", "iMac"},
        {"MacPro", "Mac Pro"},
    }};
    for (const auto& [prefix, name] : kPrefixes) {
        if (identifier.substr(0, prefix.size()) == prefix) return name;
    }
    // A model of that maker's line the table does not know yet is still one of its computers;
    // any other machine (a PC's firmware name, or none) is called what it is here.
    if (identifier.substr(0, 3) == "Mac") return "Mac";
    return "Computer";
}

std::string removingParenthesisedSuffix(const std::string& productName) {
    static const std::regex kSuffix(R"(\s*\(.*\)$)");
    return std::regex_replace(productName, kSuffix, "");
}

std::string name(const Runtime& runtime) {
    if (auto product = productName(runtime)) return removingParenthesisedSuffix(*product);
    return fallbackName(hardwareModel(runtime));
}

DeviceFamily familyOf(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (contains("macbook")) return DeviceFamily::macBook;
    if (contains("imac")) return DeviceFamily::iMac;
    if (contains("mac mini")) return DeviceFamily::macMini;
    if (contains("studio")) return DeviceFamily::macStudio;
    if (contains("mac pro")) return DeviceFamily::macPro;
    return DeviceFamily::generic;
}

const std::string& name() {
    static const std::string value = name(Runtime::live());
    return value;
}

DeviceFamily family() {
    static const DeviceFamily value = familyOf(name());
    return value;
}

std::string hardwareModel() { return hardwareModel(Runtime::live()); }

}  // namespace sorvanto::MacModel
