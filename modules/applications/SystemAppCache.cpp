#include "modules/applications/SystemAppCache.h"

#include <sys/stat.h>

#include "platform/PathText.h"

namespace sorvanto::SystemAppCache {

Cache& cache() {
    static Cache shared;
    return shared;
}

std::optional<std::string> stamp(const std::string& bundlePath) {
    const std::string info = bundlePath + "/Contents/Info.plist";
    struct stat status {};
    if (platform::PathText::hasNul(info) || ::lstat(info.c_str(), &status) != 0) return std::nullopt;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
           ":" + std::to_string(status.st_mtim.tv_sec) + ":" + std::to_string(status.st_mtim.tv_nsec);
}

std::optional<InstalledApp> load(const std::string& path) {
    return SystemAppCache::load(path, AppInventory::Runtime::live());
}

std::optional<InstalledApp> load(const std::string& path, const AppInventory::Runtime& runtime) {
    const auto current = stamp(path);
    if (!current) return AppInventory::load(path, runtime);

    if (auto cached = cache().get(path); cached && cached->first == *current) {
        InstalledApp app = std::move(cached->second);
        app.lastUsed = runtime.lastUsedDate ? runtime.lastUsedDate(path) : std::nullopt;
        return app;
    }
    auto app = AppInventory::load(path, runtime);
    if (app) cache().set(path, std::make_pair(*current, *app));
    return app;
}

}  // namespace sorvanto::SystemAppCache
