#pragma once
// The Checkup module: its record for the module catalogue, the six result tiles and what each
// one reads, the selection a Checkup run starts with, and the routing of each item's named
// action to the module that owns it (a Checkup result mixes items of several modules).

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/ModuleKind.h"
#include "modules/checkup/CheckupPlan.h"
#include "modules/checkup/CheckupTask.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto {

enum class CheckupCard { cleanup, protection, performance, applications, clutter, largeFiles };

namespace CheckupCards {

struct Colour {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

// A tile's found state: the large value and the caption under it.
struct Status {
    std::string value;
    std::string caption;
    bool operator==(const Status&) const = default;
};

const std::array<CheckupCard, 6>& all();
std::string raw(CheckupCard card);
std::string title(CheckupCard card);
const std::set<std::string>& categoryIDs(CheckupCard card);
const std::vector<CheckupTask>& tasks(CheckupCard card);
bool needsFullDiskAccess(CheckupCard card);
Colour glow(CheckupCard card);
// Whose hero artwork the tile draws, and whose manager title its Review scope takes.
ModuleKind heroModule(CheckupCard card);
ModuleKind managerModule(CheckupCard card);

// The card a result category belongs to, if any.
std::optional<CheckupCard> cardOf(const std::string& categoryID);

// The copies one duplicate group would lose: those pre-selected, in order; when the group has
// none pre-selected, every copy but the first, which is the one kept.
std::vector<CleanItem> extraCopies(const std::vector<CleanItem>& groupItems);

// The 64-bit total size of the items whose ids are in `ids`.
std::int64_t total(const std::set<std::string>& ids, const std::vector<CleanItem>& items);

// The found state of a card over its categories and the current selection.
Status status(CheckupCard card, const std::vector<CleanCategory>& categories, const std::set<std::string>& selection);

}  // namespace CheckupCards

namespace CheckupSelection {

// Categories whose items are shown but never selected first.
const std::set<std::string>& reviewOnlyCategories();
// The ids a Checkup selects first: pre-selected items outside the review-only categories that
// are no update, need no administrator and run no privileged command.
std::set<std::string> smart(const std::vector<CleanCategory>& categories);

}  // namespace CheckupSelection

namespace CheckupActions {

using Handler = std::function<std::int64_t(const CleanItem&, const PerformOptions&)>;

// The owning modules' handlers; live() gives the ones their own records use.
struct Routes {
    Handler protection;
    Handler applications;
    Handler performance;
    static Routes live(const RunningAppsGate::Presenter& quitPresenter);
};

// Sends an item with a custom action to its owner: protection for "removeThreat…", "privacy…"
// and "restoreQuarantine|…"; applications for "update…", "uninstall", "reset",
// "removeLeftovers" and "reviewUpdateRecovery|…"; performance for every other name. An item
// without a custom action does nothing and returns 0.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes);

}  // namespace CheckupActions

namespace CheckupModule {

struct Runtime {
    // The switched-off tasks, read at every scan start (live: the standard user defaults).
    std::function<std::set<std::string>()> disabledTasks;
    CheckupPlan::Sources sources;
    CheckupActions::Routes routes;
    static Runtime live(const RunningAppsGate::Presenter& quitPresenter);
};

ModuleDefinition definition(const Runtime& runtime);

void install(const RunningAppsGate::Presenter& quitPresenter);
void install(Runtime runtime);

}  // namespace CheckupModule

}  // namespace sorvanto
