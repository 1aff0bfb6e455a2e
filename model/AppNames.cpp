#include "model/AppNames.h"

#include "platform/ApplicationBundles.h"

namespace sorvanto::AppNames {

Runtime Runtime::live() {
    return Runtime{
        [](const std::string& bundleID) { return platform::ApplicationBundles::applications(bundleID); },
        [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
    };
}

Resolver::Resolver(Runtime runtime) : runtime_(std::move(runtime)) {}

std::optional<std::string> Resolver::name(const std::string& bundleID) {
    std::optional<std::string> cached = cache_.get(bundleID);
    if (!cached) {
        std::string found;
        std::vector<std::string> paths = runtime_.applicationPaths(bundleID);
        if (!paths.empty()) {
            found = runtime_.displayName(paths.front());
            if (found.size() >= 4 && found.compare(found.size() - 4, 4, ".app") == 0) found.resize(found.size() - 4);
        }
        cache_.set(bundleID, found);
        cached = std::move(found);
    }
    if (cached->empty()) return std::nullopt;
    return cached;
}

std::optional<std::string> name(const std::string& bundleID) {
    static Resolver resolver(Runtime::live());
    return resolver.name(bundleID);
}

}  // namespace sorvanto::AppNames
