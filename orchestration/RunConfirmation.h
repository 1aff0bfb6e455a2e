#pragma once
// One question asked before a run that would remove something the application cannot bring
// back: the latest backup of a device, every copy of a set of duplicates or similar pictures,
// items in a cloud-synced place (removed there too, and from the user's other devices), system
// packages (removed for every account, named one by one), Flatpak applications (each named
// with its id and its installation), or local snapshots (each named as its tool names it).

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace sorvanto {

struct RunConfirmation {
    enum class Kind { latestBackup, allCopies, cloudSynced, packageRemoval, flatpakRemoval, snapshotRemoval };
    // Whether the user may silence the question: not at all, until the application quits, or
    // for good.
    enum class Suppression { never, session, always };

    Kind kind = Kind::latestBackup;
    std::string title;         // localised
    std::string message;       // localised
    std::string confirmTitle;  // the proceed button
    std::set<std::string> itemIDs;
    Suppression suppression = Suppression::never;
    bool isDestructive = true;

    // The kind's raw value, ":", and the item ids in ascending order joined by U+001F. The same
    // question about the same items has the same id.
    std::string id() const;

    bool operator==(const RunConfirmation&) const = default;
};

inline constexpr std::array<RunConfirmation::Kind, 6> kAllRunConfirmationKinds{
    RunConfirmation::Kind::latestBackup,   RunConfirmation::Kind::allCopies,
    RunConfirmation::Kind::cloudSynced,    RunConfirmation::Kind::packageRemoval,
    RunConfirmation::Kind::flatpakRemoval, RunConfirmation::Kind::snapshotRemoval};

std::string toRaw(RunConfirmation::Kind kind);
std::optional<RunConfirmation::Kind> runConfirmationKindFromRaw(const std::string& raw);

// Asks one confirmation and later calls back, on the main thread, with true to proceed and
// false to stop. The alert that does so belongs to the flow screens.
using RunConfirmationPresenter = std::function<void(const RunConfirmation&, std::function<void(bool)>)>;

}  // namespace sorvanto
