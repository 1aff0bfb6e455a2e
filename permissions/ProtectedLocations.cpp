#include "permissions/ProtectedLocations.h"

#include <atomic>

#include "model/SafetyGuard.h"
#include "permissions/CaselessText.h"
#include "permissions/FullDiskAccess.h"
#include "permissions/Permissions.h"

namespace sorvanto::ProtectedLocations {

const concurrency::TaskLocal<std::shared_ptr<const Policy>> override{};

namespace {

constexpr std::string_view kSystemData = "/System/Volumes/Data";
constexpr std::string_view kPhotoLibrary = ".photoslibrary";

bool needsNormalization(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    return path.find("//") != std::string_view::npos || path.find("/./") != std::string_view::npos ||
           path.find("/../") != std::string_view::npos || path.ends_with("/.") || path.ends_with("/..");
}

// The first path component that ends in ".photoslibrary" decides: the bundle itself, or what
// lies below it.
Placement photoLibraryPlacement(std::string_view n) {
    std::size_t start = 0;
    while (start < n.size()) {
        std::size_t end = n.find('/', start);
        if (end == std::string_view::npos) end = n.size();
        if (end - start >= kPhotoLibrary.size() &&
            CaselessText::endsWith(n.substr(start, end - start), kPhotoLibrary)) {
            const std::string_view tail = n.substr(end);
            return tail.empty() || tail == "/" ? Placement::protectedRoot : Placement::protectedContent;
        }
        start = end + 1;
    }
    return Placement::unprotected;
}

template <typename IsOwn>
Placement classify(std::string_view path, const std::vector<std::string>& containerPrefixes,
                   const std::vector<std::string>& consentFolders, const IsOwn& isOwn) {
    std::string normalized;
    std::string_view n = path;
    if (needsNormalization(path)) {
        normalized = lexicallyNormalized(path);
        n = normalized;
    }

    if (!n.empty() && n.front() == '/') {
        for (const auto& prefix : containerPrefixes) {
            const auto matched = CaselessText::matchPrefix(n, prefix);
            if (!matched) continue;
            const std::string_view rest = n.substr(*matched);
            const std::string_view name = rest.substr(0, rest.find('/'));
            if (name.empty() || isOwn(name)) return Placement::unprotected;
            return rest.size() > name.size() + 1 ? Placement::protectedContent : Placement::protectedRoot;
        }
        for (const auto& folder : consentFolders) {
            const auto matched = CaselessText::matchPrefix(n, folder);
            if (!matched) continue;
            const std::string_view tail = n.substr(*matched);
            if (tail.empty() || tail == "/") return Placement::protectedRoot;
            if (tail.front() == '/') return Placement::protectedContent;
        }
    }
    return photoLibraryPlacement(n);
}

std::atomic<std::shared_ptr<const Policy>>& liveSlot() {
    static std::atomic<std::shared_ptr<const Policy>> slot;
    return slot;
}

std::shared_ptr<const Policy> boundOverride() {
    auto bound = override.get();
    return bound ? *bound : nullptr;
}

}  // namespace

Policy Policy::make(const std::string& home, bool fullDiskAccess, const std::optional<std::string>& bundleIdentifier,
                    const std::set<std::string>& appGroups) {
    // The home folder as text without a trailing "/", so that the places built from it take
    // the form paths are compared in.
    std::string given = lexicallyNormalized(home);
    while (given.size() > 1 && given.back() == '/') given.pop_back();

    std::vector<std::string> roots{given};
    const std::string resolved = SafetyGuard::resolveFully(given);
    if (resolved != given) roots.push_back(resolved);
    const std::size_t homeForms = roots.size();
    for (std::size_t i = 0; i < homeForms; ++i) {
        if (!roots[i].starts_with(std::string(kSystemData) + "/")) roots.push_back(std::string(kSystemData) + roots[i]);
    }

    Policy policy;
    policy.fullDiskAccess = fullDiskAccess;
    for (const auto& root : roots) {
        policy.containerPrefixes.push_back(root + "/Library/Containers/");
        policy.containerPrefixes.push_back(root + "/Library/Group Containers/");
    }
    for (const auto& root : roots) {
        policy.consentFolders.push_back(root + "/Library/Application Support/AddressBook");
        policy.consentFolders.push_back(root + "/Library/Calendars");
        policy.consentFolders.push_back(root + "/Library/Reminders");
    }
    for (const auto& group : appGroups) policy.ownNames.insert(CaselessText::lowercased(group));
    if (bundleIdentifier && !bundleIdentifier->empty()) {
        const std::string own = CaselessText::lowercased(*bundleIdentifier);
        policy.ownNames.insert(own);
        policy.ownPrefixes.push_back(own + ".");
    }
    return policy;
}

bool Policy::isOwn(std::string_view containerName) const {
    const std::string name = CaselessText::lowercased(containerName);
    if (ownNames.count(name)) return true;
    for (const auto& prefix : ownPrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

Placement Policy::placement(std::string_view path) const {
    return classify(path, containerPrefixes, consentFolders, [this](std::string_view name) { return isOwn(name); });
}

Placement placement(std::string_view path, const std::vector<std::string>& containerPrefixes,
                    const std::vector<std::string>& consentFolders,
                    const std::function<bool(std::string_view)>& isOwn) {
    return classify(path, containerPrefixes, consentFolders,
                    [&isOwn](std::string_view name) { return isOwn && isOwn(name); });
}

std::string lexicallyNormalized(std::string_view path) {
    if (!needsNormalization(path)) return std::string(path);
    std::vector<std::string_view> stack;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!stack.empty()) stack.pop_back();
        } else if (!part.empty() && part != ".") {
            stack.push_back(part);
        }
        start = end + 1;
    }
    std::string result = "/";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i) result.push_back('/');
        result.append(stack[i]);
    }
    return result;
}

bool blocksListing(std::string_view path) {
    if (const auto bound = boundOverride()) {
        if (bound->fullDiskAccess) return false;
        return bound->placement(path) != Placement::unprotected;
    }
    if (live()->placement(path) == Placement::unprotected) return false;
    return !FullDiskAccess::current();
}

bool blocksAccess(std::string_view path) {
    if (const auto bound = boundOverride()) {
        if (bound->fullDiskAccess) return false;
        return bound->placement(path) == Placement::protectedContent;
    }
    if (live()->placement(path) != Placement::protectedContent) return false;
    return !FullDiskAccess::current();
}

std::shared_ptr<const Policy> live() {
    if (auto built = liveSlot().load(std::memory_order_acquire)) return built;
    const auto runtime = Permissions::runtime();
    auto built = std::make_shared<const Policy>(
        Policy::make(runtime.home ? runtime.home() : std::string(), false,
                     runtime.mainBundleIdentifier ? runtime.mainBundleIdentifier() : std::nullopt,
                     runtime.applicationGroups ? runtime.applicationGroups() : std::set<std::string>{}));
    std::shared_ptr<const Policy> expected;
    if (liveSlot().compare_exchange_strong(expected, built)) return built;
    return expected;
}

void resetLive() { liveSlot().store(nullptr); }

}  // namespace sorvanto::ProtectedLocations
