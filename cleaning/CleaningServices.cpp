#include "cleaning/CleaningServices.h"

#include <utility>

#include "cleaning/CleaningAppsBlockers.h"
#include "cleaning/CleaningAppsGate.h"
#include "cleaning/CleanupPreflight.h"

namespace sorvanto::CleaningServices {

void fill(OrchestrationServices& services, CleanupPerformer::Collaborators collaborators) {
    services.perform = [collaborators = std::move(collaborators)](
                           const std::vector<CleanItem>& items, const PerformOptions& options,
                           const ModuleDefinition::CustomAction& custom, const ProgressCallback& progress) {
        return CleanupPerformer::perform(items, options, custom, CleanupPreflight::Runtime{},
                                         CleaningAppsGate::installedHook(), SystemHelper::Client::live(), progress,
                                         collaborators);
    };
    services.currentOptions = [] { return PerformOptions::current(); };
    services.quitHookInstalled = [] { return CleaningAppsGate::installedHook().has_value(); };
    services.removesWhileAppRuns = CleanupPreflight::removesWhileAppRuns;
    services.isBrowser = CleaningAppsGate::isBrowser;
}

}  // namespace sorvanto::CleaningServices
