/*
 * Decides which cache folders the scan may touch and where the per-user Darwin cache folder lies.
 * The folder lookup first consults a replaceable function held in one mutex-guarded global, which
 * a Scope swaps in and puts back. With no replacement in place, the system's answer is accepted
 * only after its location, owner and type have been checked.
 */
#include "modules/cleanup/CacheFolderRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "model/SafetyGuard.h"
#include "permissions/ProtectedLocations.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/Utf8.h"

namespace sorvanto {

bool SpecialCacheScanner::isDelegatedCacheName(const std::string& name) {
    return delegatedCacheNames().count(CleanupSupport::lowercased(name)) > 0;
}

namespace {
std::mutex lookupMutex;
DarwinUserCacheDirectory::Lookup installedLookup;
}  // namespace

// Saves the lookup it displaces, so nested scopes must end in reverse order of creation, or an
// outer lookup comes back too late.
DarwinUserCacheDirectory::Scope::Scope(Lookup lookup) {
    std::lock_guard lock(lookupMutex);
    previous_ = std::move(installedLookup);
    installedLookup = std::move(lookup);
}

DarwinUserCacheDirectory::Scope::~Scope() {
    std::lock_guard lock(lookupMutex);
    installedLookup = std::move(previous_);
}

std::optional<std::string> DarwinUserCacheDirectory::current(const std::string& home) {
    DarwinUserCacheDirectory::Lookup lookup;
    {
        // Copied under the lock but called after its release: the mutex is not recursive, so a
        // lookup that itself opened a Scope would otherwise deadlock.
        std::lock_guard lock(lookupMutex);
        lookup = installedLookup;
    }
    if (lookup) return lookup(home);
    if (!CleanupSupport::isOwnHome(home)) return std::nullopt;
#ifdef _CS_DARWIN_USER_CACHE_DIR
    const std::size_t needed = confstr(_CS_DARWIN_USER_CACHE_DIR, nullptr, 0);
    // confstr counts the terminating NUL, so 0 means no value and 1 an empty one.
    if (needed <= 1) return std::nullopt;
    std::vector<char> buffer(needed, '\0');
    if (confstr(_CS_DARWIN_USER_CACHE_DIR, buffer.data(), buffer.size()) != needed) return std::nullopt;
    const std::string text = repairUtf8(std::string(buffer.data()));
    const std::string resolved = SafetyGuard::resolveFully(text);
    // The last component must be exactly "C": /private/var/folders/ab/xyz/C passes, while the same
    // path ending in /T yields nothing.
    const auto slash = resolved.rfind('/');
    if (slash == std::string::npos || resolved.substr(slash + 1) != "C") return std::nullopt;
    if (resolved.rfind("/private/var/folders/", 0) != 0) return std::nullopt;
    struct stat status {};
    if (lstat(resolved.c_str(), &status) != 0 || status.st_uid != getuid() || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return resolved;
#else
    // The platform has no per-user Darwin cache folder: the configuration string is unknown.
    return std::nullopt;
#endif
}

bool ApplicationCacheScanner::safeDirectory(const std::string& path, const std::string& allowedRoot,
                                            const ScanContext& context) {
    if (ProtectedLocations::blocksAccess(path)) return false;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // lstat examines only the last component; this comparison also refuses a folder reached
    // through a linked parent.
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) return false;
    try {
        SafetyGuard::check(path, allowedRoot, context.ignoreList, context.home);
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
    return true;
}

}  // namespace sorvanto
