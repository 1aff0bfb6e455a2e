#pragma once
// The installed application for a bundle identifier: its display name and bundle path,
// remembered for the rest of the process, the answer that none is installed included.

#include <functional>
#include <optional>
#include <string>

#include "model/LockedCache.h"
#include "platform/Hashing.h"

namespace sorvanto::AppLookup {

struct App {
    std::string name;  // the display name with every ".app" removed
    std::string path;  // the bundle's path

    bool operator==(const App&) const = default;
    std::size_t hash() const { return hashFields(name, path); }
};

struct Runtime {
    // The path of the application the system opens for the identifier, if any.
    std::function<std::optional<std::string>(const std::string& bundleID)> applicationPath;
    // The file manager's display name of a path.
    std::function<std::string(const std::string& path)> displayName;

    static Runtime live();
};

// An application lookup with its own cache. Thread-safe: the cache takes its lock only to read
// and to store; the system is asked outside it.
class Resolver {
public:
    explicit Resolver(Runtime runtime);

    // Nothing at once, and nothing cached, for an identifier without "."; else the cached
    // answer, or the system's, which is then cached, none included.
    std::optional<App> app(const std::string& bundleID);

    // Identifier to answer; an entry holding none is a remembered miss.
    const LockedCache<std::string, std::optional<App>>& cache() const { return cache_; }

private:
    Runtime runtime_;
    LockedCache<std::string, std::optional<App>> cache_;
};

// The process-wide lookup over the live registry.
std::optional<App> app(const std::string& bundleID);

}  // namespace sorvanto::AppLookup

SORVANTO_STD_HASH(sorvanto::AppLookup::App);
