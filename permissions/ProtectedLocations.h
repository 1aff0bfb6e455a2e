#pragma once
// Privacy-protected places (other applications' containers, the Contacts, Calendars and
// Reminders folders, photo libraries) and the two questions asked before touching a path:
// would listing this folder be blocked, would reading this item be blocked?
//
// Classification is text work on the path alone: nothing here resolves or follows links, and
// only a protected path makes the Full Disk Access answer be consulted.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ProtectedLocations {

enum class Placement {
    unprotected,       // outside every protected place, or in one of this application's containers
    protectedRoot,     // the protected folder or bundle itself: listing it needs Full Disk Access
    protectedContent,  // anything below it: every access needs Full Disk Access
};

struct Policy {
    std::vector<std::string> containerPrefixes;  // per home root: Containers/ and Group Containers/
    std::vector<std::string> consentFolders;     // per home root: AddressBook, Calendars, Reminders
    bool fullDiskAccess = false;                 // used only when bound as the override
    std::set<std::string> ownNames;              // lower-cased own container names
    std::vector<std::string> ownPrefixes;        // the lower-cased bundle identifier + "."

    // The home roots are the home folder, its fully resolved form when that differs, and
    // "/System/Volumes/Data" before each of them that does not already begin with it.
    static Policy make(const std::string& home, bool fullDiskAccess, const std::optional<std::string>& bundleIdentifier,
                       const std::set<std::string>& appGroups);

    Placement placement(std::string_view path) const;
    bool isOwn(std::string_view containerName) const;

    bool operator==(const Policy&) const = default;
};

// The classification itself.
Placement placement(std::string_view path, const std::vector<std::string>& containerPrefixes,
                    const std::vector<std::string>& consentFolders, const std::function<bool(std::string_view)>& isOwn);

// "//", "/./" and "/../" resolved as text, for absolute paths that hold one (or end in "/." or
// "/.."); every other path is returned unchanged.
std::string lexicallyNormalized(std::string_view path);

// True when listing the entries of the folder would be blocked.
bool blocksListing(std::string_view path);
// True when opening, reading or inspecting the item would be blocked.
bool blocksAccess(std::string_view path);

// The policy of the running application: its home folder, bundle identifier and application
// groups, built once on first use.
std::shared_ptr<const Policy> live();

// The task-local override: a policy bound to a task, and every task it starts, replaces the
// live policy and the live Full Disk Access answer in both questions. The application binds
// none.
extern const concurrency::TaskLocal<std::shared_ptr<const Policy>> override;

// Runs `fn` with `policy` bound as the override.
template <typename Fn>
decltype(auto) withOverride(Policy policy, Fn&& fn) {
    return override.withValue(std::make_shared<const Policy>(std::move(policy)), std::forward<Fn>(fn));
}

// Forgets the live policy so that the next question builds it again (after the runtime changed).
void resetLive();

}  // namespace sorvanto::ProtectedLocations
