#pragma once
// The Applications module: its record for the module catalogue (texts, run-button title,
// headline, its three scanners, nothing selected after a scan, the manager's category order),
// the routing of its items to the uninstall, reset, leftover, update and Update Recovery actions,
// and its start-up installation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto {

namespace ApplicationsActions {

// Where handle sends an item. live() gives the real actions with `quitPresenter` as the quit
// sheet; tests replace members.
struct Routes {
    std::function<std::int64_t(const CleanItem&, const PerformOptions&)> uninstall;
    std::function<std::int64_t(const CleanItem&, const PerformOptions&)> reset;
    std::function<std::int64_t(const CleanItem&, const PerformOptions&)> removeLeftovers;
    // Shows a retained previous version; always ends in an error that says where to look.
    std::function<void(const std::string& recordID, const std::string& home)> reviewUpdateRecovery;
    std::function<std::int64_t(const CleanItem&, const std::string& source, const PerformOptions&)> update;

    static Routes live(const RunningAppsGate::Presenter& quitPresenter);
};

// Routes one item by its custom-action id: "uninstall", "reset", "removeLeftovers",
// "reviewUpdateRecovery|<record id>", "update|<source>"; an item without a custom action or with
// any other id costs nothing and returns 0. The action's errors pass through
// unchanged.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes);

}  // namespace ApplicationsActions

namespace ApplicationsModule {

// The run button's title for the selected items.
std::string actionTitle(const std::vector<CleanItem>& selected);

// The results headline.
std::string headline(const ScanResult& result);

// What the record is made with; live() gives the real scanners and actions.
struct Runtime {
    std::function<ModuleDefinition::Scanners()> scanners;
    ApplicationsActions::Routes routes;

    static Runtime live(const RunningAppsGate::Presenter& quitPresenter);
};

// The Applications record.
ModuleDefinition definition(const Runtime& runtime);

// Installs the record in the catalogue (once at start-up); the module's runs ask the user to quit
// applications through `quitPresenter`.
void install(const RunningAppsGate::Presenter& quitPresenter);
void install(Runtime runtime);

}  // namespace ApplicationsModule

}  // namespace sorvanto
