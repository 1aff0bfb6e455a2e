#include "orchestration/OrchestrationServices.h"

#include <mutex>

#include "orchestration/OrchestrationLog.h"
#include "platform/Localization.h"
#include "platform/UserHome.h"

namespace sorvanto {

namespace {

std::mutex servicesMutex;
OrchestrationServices& slot() {
    static OrchestrationServices services;
    return services;
}

}  // namespace

void OrchestrationServices::install(OrchestrationServices services) {
    std::lock_guard lock(servicesMutex);
    slot() = std::move(services);
}

OrchestrationServices OrchestrationServices::installed() {
    std::lock_guard lock(servicesMutex);
    return slot().completed();
}

std::function<void(const std::string& eventID)> OrchestrationServices::soundPlayer(
    platform::SoundPlayer::Player player) {
    return [player = std::move(player)](const std::string& eventID) {
        if (!player.play) return;
        // A sound that cannot play is silence, with its reason in the log.
        if (const auto failed = player.play(eventID)) {
            logging::info(logging::orchestration, "no finishing sound: {}", *failed);
        }
    };
}

OrchestrationServices OrchestrationServices::completed() const {
    OrchestrationServices services = *this;
    if (!services.perform) {
        services.perform = [](const std::vector<CleanItem>& items, const PerformOptions& options,
                              const ModuleDefinition::CustomAction&, const ProgressCallback&) {
            CleanReport report;
            report.dryRun = options.dryRun;
            for (const auto& item : items) {
                report.failures.push_back(CleanFailure{item.name, tr("Cleaning isn't available.")});
                report.keptItemIDs.insert(item.id);
            }
            return report;
        };
    }
    if (!services.currentOptions) {
        services.currentOptions = [] {
            PerformOptions options;
            options.home = platform::currentUserHome().value_or(std::string());
            return options;
        };
    }
    if (!services.quitHookInstalled) services.quitHookInstalled = [] { return false; };
    if (!services.isMalwareScanner) services.isMalwareScanner = [](const ModuleScanner&) { return false; };
    if (!services.isUpdaterScanner) services.isUpdaterScanner = [](const ModuleScanner&) { return false; };
    if (!services.resetItem) {
        services.resetItem = [](const CleanItem& item, const AppResetOptions& options, const std::string&,
                                const IgnoreList&) {
            CleanItem reset = item;
            reset.paths.clear();
            reset.size = 0;
            reset.selectedByDefault = false;
            reset.resetPolicyOptions = options;
            return reset;
        };
    }
    if (!services.defaultResourceIDs)
        services.defaultResourceIDs = [](const CleanItem&) { return std::set<std::string>{}; };
    if (!services.resetDataKind) {
        services.resetDataKind = [](const AppResource&) { return std::optional<AppResetDataKind>{}; };
    }
    if (!services.removesWhileAppRuns) services.removesWhileAppRuns = [](const CleanItem&) { return false; };
    if (!services.isBrowser) services.isBrowser = [](const std::string&) { return false; };
    if (!services.facilities) services.facilities = RunConfirmationPolicy::Facilities::live;
    if (!services.presentRunConfirmation) {
        services.presentRunConfirmation = [](const RunConfirmation&, std::function<void(bool)> completion) {
            completion(false);
        };
    }
    if (!services.playSound) services.playSound = soundPlayer(platform::SoundPlayer::installed());
    return services;
}

}  // namespace sorvanto
