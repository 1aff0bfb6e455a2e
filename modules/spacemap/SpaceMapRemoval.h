#pragma once
// Moves what the user ticked on the Space Map to the Trash, and only what may go. A ticked path
// is first split into units: a folder with nothing to spare anywhere below it goes whole; a
// folder with something spared below it (only in the cloud, locked, ignored, on another volume,
// behind a permission, a drive root, unreadable) stays, and its removable files and clean
// sub-folders go one by one. Every unit is checked again through the cleaning preflight just
// before it is moved.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/CloudLocations.h"
#include "model/IgnoreList.h"
#include "model/PerformOptions.h"
#include "model/ScanAccess.h"

namespace sorvanto::SpaceMapRemoval {

inline constexpr const char* kActionID = "spaceMapRemove";

struct Rules {
    IgnoreList ignoreList;
    CloudLocations cloud;
    ScanAccess access = ScanAccess::unrestricted();
    // Whether an entry is only in the cloud; by default when its flags carry the dataless flag.
    std::function<bool(const std::string& path, std::uint32_t flags)> isCloudOnly = defaultIsCloudOnly;
    // Why the user may not remove a unit (permissionRefusal by default).
    std::function<std::optional<std::string>(const std::string& path)> refusal;

    static bool defaultIsCloudOnly(const std::string& path, std::uint32_t flags);
    // The rules of a run: its ignore list, the access of this moment and the cloud locations of
    // its home folder.
    static Rules current(const PerformOptions& options);
};

struct Unit {
    std::string path;
    bool isFolder = false;
    std::int64_t files = 0;
    bool touchesCloud = false;

    bool operator==(const Unit&) const = default;
};

enum class Reason { cloudOnly, locked, ignored, otherVolume, unreadable, permission, driveRoot };
std::string toRaw(Reason reason);

struct Spared {
    std::string path;
    Reason reason = Reason::unreadable;

    bool operator==(const Spared&) const = default;
};

struct Plan {
    std::vector<Unit> units;
    std::vector<Spared> spared;

    bool operator==(const Plan&) const = default;
};

// The removal's own failures, each with its user-facing text.
class ActionError : public std::runtime_error {
public:
    enum class Kind { nothingRemovable, cloudNotConfirmed };
    static ActionError nothingRemovable(const std::string& name);
    static ActionError cloudNotConfirmed(const std::string& name);
    Kind kind() const { return kind_; }

private:
    ActionError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// Some units went and some did not: carries the bytes of the units that did go, so the run
// counts them, and one failure for the item naming at most the first three that stayed, each
// with why it stayed.
class Incomplete : public PartialCleanupFailure {
public:
    Incomplete(const std::string& itemName, int removed, std::vector<std::string> failed, std::int64_t freedBytes,
               std::vector<std::string> reasons = {});
    // `reasons` run beside `failed`; a name with a reason reads "name (reason)".
    static std::string describe(int removed, const std::vector<std::string>& failed,
                                const std::vector<std::string>& reasons = {});

    int removed = 0;
    std::vector<std::string> failed;
    std::vector<std::string> reasons;
};

// Why the user may not move `path` to the Trash, in a sentence for them; nothing when they may (or
// the path is gone: the removal says so then). Moving an item takes it out of its folder, so that
// folder must be the user's to change (writable and searchable; when it is sticky, the item or the
// folder must be theirs), and a folder moved elsewhere must itself be writable. Asked with the
// rights of this process's real user (access(2)), which the application runs as.
std::optional<std::string> permissionRefusal(const std::string& path);

// The units and spared entries of one ticked path. Reads the file system only.
Plan plan(const std::string& path, const Rules& rules, const std::function<bool()>& isCancelled);

// True when the folder itself or anything below it on its device is only in the cloud.
bool containsCloudOnlyItem(const std::string& folder, const Rules& rules);

// What the run needs besides the rules: the running-application check of the preflight, and
// the move itself.
struct Environment {
    CleanupPreflight::Runtime preflight;
    std::function<void(const std::string& path, const std::string& home)> trash = [](const std::string& path,
                                                                                     const std::string& home) {
        CleanupPerformer::remove(path, DeletionMode::trash, home);
    };
};

// Removes one ticked item: plans it, then checks and moves each unit. Returns the allocated
// bytes of the units moved; throws Incomplete when some units could not go, ActionError when
// nothing could, CleanupPreflight::Failure (changed) for an item without exactly one absolute
// path, and CancellationError.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const Rules& rules,
                     const Environment& environment = {});
std::int64_t perform(const CleanItem& item, const PerformOptions& options);

}  // namespace sorvanto::SpaceMapRemoval
