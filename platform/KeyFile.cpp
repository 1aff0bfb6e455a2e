#include "platform/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace sorvanto::platform::KeyFile {

namespace {

constexpr std::size_t kFileLimit = 256 * 1024;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kFileLimit)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(total);
    return bytes;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readGroup(const std::string& path, const std::string& group) {
    const auto bytes = readSmallFile(path);
    if (!bytes) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool found = false;
    std::istringstream lines(*bytes);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inGroup = line == "[" + group + "]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // A unit may list ExecStart more than once, and an empty one resets the list.
        if (key == "ExecStart" && value.empty()) {
            keys.erase(key);
            continue;
        }
        keys.emplace(key, value);
    }
    if (!found) return std::nullopt;
    return keys;
}

std::optional<std::string> programOf(const std::vector<std::string>& words) {
    std::size_t at = 0;
    if (at < words.size() && (words[at] == "env" || words[at] == "/usr/bin/env")) {
        ++at;
        while (at < words.size() && (words[at].find('=') != std::string::npos || words[at].rfind("-", 0) == 0)) {
            const std::string& option = words[at++];
            if (option == "--") break;
            // The options that take the next word as their value.
            if (option == "-u" || option == "--unset" || option == "-C" || option == "--chdir") ++at;
        }
    }
    if (at >= words.size() || words[at].empty()) return std::nullopt;
    return words[at];
}

std::optional<std::vector<std::string>> unitCommand(const std::string& line) {
    std::string rest = trimmed(line);
    while (!rest.empty() && std::string("@-:+!").find(rest.front()) != std::string::npos) rest.erase(0, 1);
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quoted) {
            if (c == '\\' && i + 1 < rest.size()) {
                word.push_back(rest[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
        if (words.size() > 64) break;
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace sorvanto::platform::KeyFile
