#pragma once
// The display name of the application registered for a bundle identifier, remembered for the
// rest of the process, misses included, so that a scan meeting the same identifier many times
// asks the system once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/LockedCache.h"

namespace sorvanto::AppNames {

struct Runtime {
    // Every application registered for the identifier, first the preferred one.
    std::function<std::vector<std::string>(const std::string& bundleID)> applicationPaths;
    // The file manager's display name of a path.
    std::function<std::string(const std::string& path)> displayName;

    static Runtime live();
};

// A name lookup with its own cache. Thread-safe: the cache takes its lock only to read and to
// store; the system is asked outside it.
class Resolver {
public:
    explicit Resolver(Runtime runtime);

    // The name of the first registered application, a trailing ".app" removed; nothing when no
    // application is registered or its name is empty.
    std::optional<std::string> name(const std::string& bundleID);

    // Identifier to name, the empty text standing for a miss.
    const LockedCache<std::string, std::string>& cache() const { return cache_; }

private:
    Runtime runtime_;
    LockedCache<std::string, std::string> cache_;
};

// The process-wide lookup over the live registry.
std::optional<std::string> name(const std::string& bundleID);

}  // namespace sorvanto::AppNames
