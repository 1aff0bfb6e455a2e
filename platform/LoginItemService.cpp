#include "platform/LoginItemService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Autostart.h"
#include "platform/BaseFolders.h"
#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/UserHome.h"

namespace sorvanto::platform::LoginItemService {

namespace {

// The entry written here is a few hundred bytes.
constexpr std::size_t kLargestEntry = 64 * 1024;

bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The string escapes of the desktop entry format.
std::string escapeString(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

// Creates the folder and its missing parents, private to the user.
void createDirectories(const std::string& directory) {
    std::string partial;
    std::stringstream parts(directory);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "Could not create " + partial);
        }
    }
}

}  // namespace

std::optional<std::string> autostartDirectory(const std::optional<std::string>& configHome,
                                              const std::optional<std::string>& home) {
    if (!isAbsolute(home) || withoutTrailingSlashes(*home) == "/") {
        if (isAbsolute(configHome)) return withoutTrailingSlashes(*configHome) + "/autostart";
        return std::nullopt;
    }
    // The rule of the base folders, with `configHome` as the account's own variable.
    const std::string folder = withoutTrailingSlashes(*home);
    return BaseFolders::of(folder, folder,
                           [&](const char* name) {
                               return std::string(name) == "XDG_CONFIG_HOME" ? configHome.value_or("") : std::string();
                           })
        .autostart();
}

std::optional<std::string> autostartDirectory() {
    const auto home = currentUserHome();
    if (!isAbsolute(home) || withoutTrailingSlashes(*home) == "/") return std::nullopt;
    return Autostart::userFolder(withoutTrailingSlashes(*home));
}

std::string quoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeString(quoted);
}

std::string desktopEntry(const Entry& entry) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escapeString(entry.name) + "\n";
    text += "Exec=" + quoteExecArgument(entry.executable) + "\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    return text;
}

ServiceManager::Status status(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? ServiceManager::Status::notRegistered
                                                   : ServiceManager::Status::notFound;
    }
    // The entry is this application's own small file: a pipe, a link or something huge in its
    // place is not it, and is never waited on or read whole.
    const auto bytes = BoundedFile::read(path, kLargestEntry, BoundedFile::FinalLink::refuse);
    if (!bytes) {
        logging::warning(logging::platform, "the login item entry {} is not a readable file of its own", path);
        return ServiceManager::Status::notFound;
    }
    std::istringstream in(*bytes);
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(std::string_view(text).substr(0, equals));
        const std::string value = trim(std::string_view(text).substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return ServiceManager::Status::requiresApproval;
        }
    }
    return ServiceManager::Status::enabled;
}

ServiceManager service(Entry entry, std::optional<std::string> directory) {
    ServiceManager manager;
    if (!directory) {
        manager.status = [] { return ServiceManager::Status::notFound; };
        manager.registerService = [] { throw std::runtime_error("There is no folder for login items."); };
        manager.unregisterService = [] { throw std::runtime_error("There is no folder for login items."); };
        return manager;
    }
    const std::string path = *directory + "/" + entry.fileName;
    manager.status = [path] { return status(path); };
    manager.registerService = [path, directory = *directory, entry] {
        createDirectories(directory);
        AtomicFile::write(path, desktopEntry(entry), 0644);
    };
    manager.unregisterService = [path] {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw std::system_error(errno, std::generic_category(), "Could not remove " + path);
        }
    };
    return manager;
}

}  // namespace sorvanto::platform::LoginItemService
