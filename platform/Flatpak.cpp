#include "platform/Flatpak.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/BoundedFile.h"
#include "platform/BaseFolders.h"
#include "platform/BrowserProfileLock.h"
#include "platform/Descriptor.h"
#include "platform/SystemPaths.h"

namespace sorvanto::platform::Flatpak {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) { return BoundedFile::read(path, 65536); }

std::optional<pid_t> parsePid(std::string_view text) {
    pid_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || value <= 0) return std::nullopt;
    return value;
}

// One value of a key file's group ("[Application]" name=...).
std::optional<std::string> keyFileValue(const std::string& text, const std::string& group, const std::string& key) {
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[" + group + "]";
        } else if (inGroup && line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<pid_t> instanceProcess(const std::string& folder) {
    // bwrapinfo.json: {"child-pid": N}; else the pid file.
    if (const auto info = readSmallFile(folder + "/bwrapinfo.json")) {
        const auto at = info->find("\"child-pid\"");
        if (at != std::string::npos) {
            std::size_t digits = info->find(':', at);
            if (digits != std::string::npos) {
                ++digits;
                while (digits < info->size() && ((*info)[digits] == ' ' || (*info)[digits] == '\t')) ++digits;
                std::size_t end = digits;
                while (end < info->size() && (*info)[end] >= '0' && (*info)[end] <= '9') ++end;
                if (const auto pid = parsePid(std::string_view(*info).substr(digits, end - digits))) return pid;
            }
        }
    }
    if (auto text = readSmallFile(folder + "/pid")) {
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        if (const auto pid = parsePid(*text)) return pid;
    }
    return std::nullopt;
}

}  // namespace

std::string userInstallation(const std::string& home) { return BaseFolders::of(home).data + "/flatpak"; }

std::string systemInstallation() { return SystemPaths::current().resolve("/var/lib/flatpak"); }

std::string appDataRoot(const std::string& home) { return home + "/.var/app"; }

std::string appData(const std::string& home, const std::string& id) { return appDataRoot(home) + "/" + id; }

std::vector<Instance> instances() { return instancesIn(BaseFolders::sessionRuntime()); }

std::vector<Instance> instancesIn(const std::string& runtimeFolder) {
    std::vector<Instance> found;
    const std::string base = runtimeFolder + "/.flatpak";
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(base.c_str()), ::closedir);
    if (!stream) return found;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        const std::string folder = base + "/" + name;
        // A running instance holds its .ref locked; one that ended leaves the folder behind
        // until the next start tidies up, and its pid may be another process's by now.
        const std::string ref = folder + "/.ref";
        if (::access(ref.c_str(), F_OK) == 0 &&
            BrowserProfileLock::probeRecordLock(ref).state != BrowserProfileLock::RecordLock::State::held) {
            continue;
        }
        const auto info = readSmallFile(folder + "/info");
        if (!info) continue;
        const auto appID = keyFileValue(*info, "Application", "name");
        const auto pid = instanceProcess(folder);
        if (!appID || appID->empty() || !pid) continue;
        Instance instance;
        instance.instance = name;
        instance.appID = *appID;
        instance.pid = *pid;
        auto appPath = keyFileValue(*info, "Instance", "app-path").value_or("");
        if (appPath.size() > 6 && appPath.compare(appPath.size() - 6, 6, "/files") == 0)
            appPath.resize(appPath.size() - 6);
        instance.deploy = appPath;
        found.push_back(std::move(instance));
    }
    return found;
}

std::string tool() { return "/usr/bin/flatpak"; }

std::string installationOption(bool user) { return user ? "--user" : "--system"; }

std::vector<std::string> listArguments(bool user) {
    return {"list", "--app", installationOption(user), "--columns=application,version"};
}

std::vector<std::string> updatesArguments(bool user) {
    return {"remote-ls", "--updates", "--app", installationOption(user), "--columns=application,version,branch,origin"};
}

std::vector<std::string> updateArguments(bool user, const std::string& ref) {
    return {"update", "--noninteractive", installationOption(user), "--", ref};
}

std::vector<std::string> uninstallArguments(bool user, const std::string& id) {
    // The id after "--": nothing in it can read as an option.
    return {"uninstall", "--noninteractive", installationOption(user), "--", id};
}

}  // namespace sorvanto::platform::Flatpak
