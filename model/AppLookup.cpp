#include "model/AppLookup.h"

#include "platform/ApplicationBundles.h"

namespace sorvanto::AppLookup {

namespace {

std::string removingEveryAppSuffix(std::string name) {
    const std::string suffix = ".app";
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at))
        name.erase(at, suffix.size());
    return name;
}

}  // namespace

Runtime Runtime::live() {
    return Runtime{
        [](const std::string& bundleID) -> std::optional<std::string> {
            auto paths = platform::ApplicationBundles::applications(bundleID);
            if (paths.empty()) return std::nullopt;
            return paths.front();
        },
        [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
    };
}

Resolver::Resolver(Runtime runtime) : runtime_(std::move(runtime)) {}

std::optional<App> Resolver::app(const std::string& bundleID) {
    if (bundleID.find('.') == std::string::npos) return std::nullopt;
    if (auto cached = cache_.get(bundleID)) return *cached;
    std::optional<App> answer;
    if (auto path = runtime_.applicationPath(bundleID)) {
        answer = App{removingEveryAppSuffix(runtime_.displayName(*path)), *path};
    }
    // An answer of none is stored as an entry of its own, not as a missing key.
    cache_.set(bundleID, std::optional<std::optional<App>>(std::in_place, answer));
    return answer;
}

std::optional<App> app(const std::string& bundleID) {
    static Resolver resolver(Runtime::live());
    return resolver.app(bundleID);
}

}  // namespace sorvanto::AppLookup
