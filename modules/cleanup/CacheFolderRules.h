#pragma once
// Rules the cache rows of the System Junk scan share: the test for cache folder names left to
// the special-cache rows (the names themselves are shared with the application reset, in
// model/CacheFolderNames.h), the per-user Darwin cache folder, and the safe-folder test.
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "model/CacheFolderNames.h"
#include "model/ScanContext.h"

namespace sorvanto {

namespace SpecialCacheScanner {
// Whether a folder name, in lower case, is one of delegatedCacheNames().
bool isDelegatedCacheName(const std::string& name);
}  // namespace SpecialCacheScanner

namespace DarwinUserCacheDirectory {
// The per-user Darwin cache folder ("…/C" below /private/var/folders, owned by the user), or
// nothing: for another user's home, and wherever the platform has no such folder.
std::optional<std::string> current(const std::string& home);

// This platform has no such folder, so the rows that read it find nothing live. Tests (and a
// demo on a Mac-shaped tree) put a lookup of their own in place for the lifetime of a Scope;
// `current` then answers what the lookup answers, for any home.
using Lookup = std::function<std::optional<std::string>(const std::string& home)>;
class Scope {
public:
    explicit Scope(Lookup lookup);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Lookup previous_;
};
}  // namespace DarwinUserCacheDirectory

namespace ApplicationCacheScanner {
// A real, readable folder (not a link itself) that the safety guard lets go inside `allowedRoot`.
bool safeDirectory(const std::string& path, const std::string& allowedRoot, const ScanContext& context);
}  // namespace ApplicationCacheScanner

}  // namespace sorvanto
