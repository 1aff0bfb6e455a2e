#pragma once
// What module orchestration uses of the subsystems above it: the cleaning executor and its run
// options, the quit-apps hook, the application inventory's reset policy and resource choice,
// the scanner types that feed the statistics counters, the run-confirmation alert and the
// system sounds. Orchestration sits below all of them, so each one installs its part here once
// at start-up; what is not installed falls back to the safe answer named beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/PerformOptions.h"
#include "model/CleanReport.h"
#include "model/records/AppResetOptions.h"
#include "model/records/AppResource.h"
#include "model/ModuleScanner.h"
#include "orchestration/ModuleDefinition.h"
#include "orchestration/RunConfirmation.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "platform/SoundPlayer.h"

namespace sorvanto {

struct OrchestrationServices {
    // One cleaning run over the items, in order; never throws, polls the calling task's
    // cancellation and returns a report marked cancelled when stopped. It brings its own
    // preflight runtime, quit hook and helper client. Not installed: every item fails with
    // "Cleaning isn't available.".
    using Perform =
        std::function<CleanReport(const std::vector<CleanItem>& items, const PerformOptions& options,
                                  const ModuleDefinition::CustomAction& custom, const ProgressCallback& progress)>;
    Perform perform;
    // The run options as the user's settings give them now. Not installed: the defaults with the
    // user's home folder.
    std::function<PerformOptions()> currentOptions;
    // Whether a quit-apps hook is installed, so that a run will ask to quit applications. Not
    // installed: false.
    std::function<bool()> quitHookInstalled;

    // The scanner types whose results set the threat and update counters. Not installed: none.
    std::function<bool(const ModuleScanner&)> isMalwareScanner;
    std::function<bool(const ModuleScanner&)> isUpdaterScanner;

    // The reset form of an application item under reset options. Not installed: the item with
    // no paths and size 0, a reset that removes nothing.
    std::function<CleanItem(const CleanItem& item, const AppResetOptions& options, const std::string& home,
                            const IgnoreList& ignoreList)>
        resetItem;
    // The resource paths of an application item chosen by default. Not installed: none.
    std::function<std::set<std::string>(const CleanItem&)> defaultResourceIDs;
    // The reset data class of a resource. Not installed: none, so no resource can be chosen
    // under reset options.
    std::function<std::optional<AppResetDataKind>(const AppResource&)> resetDataKind;

    // For the smart selection policy. Not installed: never.
    std::function<bool(const CleanItem&)> removesWhileAppRuns;
    std::function<bool(const std::string&)> isBrowser;

    // What this computer can do for the changes a run confirmation asks about. Not installed:
    // RunConfirmationPolicy::Facilities::live().
    std::function<RunConfirmationPolicy::Facilities()> facilities;
    // The alert that asks a run confirmation. Not installed: every question is declined.
    RunConfirmationPresenter presentRunConfirmation;
    // Plays an event sound of the desktop's sound theme (platform::SoundPlayer::kFinished,
    // kTroubled). Not installed: the process's sound player (platform::SoundPlayer::installed).
    std::function<void(const std::string& eventID)> playSound;
    // playSound through a player: a sound that cannot play is logged and otherwise silent.
    static std::function<void(const std::string& eventID)> soundPlayer(platform::SoundPlayer::Player player);

    // Replaces the installed services of the process. Controllers created earlier keep theirs.
    static void install(OrchestrationServices services);
    // The installed services, with every member that was not installed filled with its fallback.
    static OrchestrationServices installed();
    // These services with every missing member filled with its fallback.
    OrchestrationServices completed() const;
};

}  // namespace sorvanto
