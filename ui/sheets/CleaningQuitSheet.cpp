/*
 * Turns the applications that block a cleaning run into a question for the user, and the answer
 * into instructions for the run. resolve() keeps the blockers that may quit, has requirement()
 * describe each one to RunningAppsGate, then sorts the answer into items to leave alone and
 * applications to reopen. The blocker's id links the question to the answer. install() puts
 * resolve() behind the hook of CleaningAppsGate.
 */
#include "ui/sheets/CleaningQuitSheet.h"

#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "kit/UiLog.h"
#include "ui/sheets/RunningAppsSheetPresenter.h"

namespace sorvanto::CleaningQuitSheet {

RunningAppsRequirement requirement(const CleaningAppsGate::Blocker& blocker) {
    RunningAppsRequirement requirement;
    requirement.id = blocker.id();
    requirement.name = blocker.name;
    // Identifier and path are both optional in a blocker; a missing one leaves its set in the
    // requirement empty.
    if (blocker.bundleID) requirement.bundleIdentifiers.insert(*blocker.bundleID);
    if (blocker.bundlePath) requirement.bundlePaths.insert(*blocker.bundlePath);
    requirement.includesNestedProcesses = false;
    return requirement;
}

CleaningAppsGate::Resolution resolve(const std::vector<CleaningAppsGate::Blocker>& blockers,
                                     const RunningAppsGate::Presenter& presenter,
                                     const RunningAppsGate::Runtime& runtime) {
    std::vector<CleaningAppsGate::Blocker> quittable;
    for (const auto& blocker : blockers) {
        if (blocker.canQuit) quittable.push_back(blocker);
    }
    // With nobody to ask about, the gate is not called at all, so no sheet is requested for an
    // empty list.
    if (quittable.empty()) return CleaningAppsGate::Resolution::unchanged();

    std::vector<RunningAppsRequirement> requirements;
    for (const auto& blocker : quittable) requirements.push_back(requirement(blocker));

    std::set<std::string> skipped;
    try {
        skipped = RunningAppsGate::resolve(requirements, tr("Quit Apps Before Cleaning"),
                                           tr("These apps are using files you selected. Quit them to clean those "
                                              "files, or skip an app to keep its files."),
                                           presenter, runtime);
    } catch (const concurrency::CancellationError&) {
        // Cancellation has its own handler, ahead of the general one, because it must stop the
        // run, while other failures let it go on.
        return CleaningAppsGate::Resolution::cancel();
    } catch (const std::exception& error) {
        // The sheet could not be shown, an application still runs, or the process table could
        // not be read: the run goes on with nothing quit and nothing skipped.
        qCDebug(uiLog, "the quit sheet ended without an answer: %s", error.what());
        return CleaningAppsGate::Resolution::unchanged();
    }

    CleaningAppsGate::Resolution resolution;
    resolution.proceed = true;
    for (const auto& blocker : quittable) {
        const std::string id = blocker.id();
        // The skipped ids are those that requirement() copied from blocker.id(). If the two ever
        // differed, a skipped application would be taken for one that quit and its items would not
        // be held back.
        if (skipped.count(id)) {
            resolution.skippedItemIDs.insert(blocker.itemIDs.begin(), blocker.itemIDs.end());
        } else if (blocker.bundlePath) {
            // An application is recorded by its bundle path, so a blocker without one adds nothing
            // here; the identifier may be absent.
            resolution.quitApplications.push_back(
                CleaningAppsGate::QuitApplication{blocker.bundleID, *blocker.bundlePath, blocker.name});
        }
    }
    return resolution;
}

void install() {
    CleaningAppsGate::installHook([](const std::vector<CleaningAppsGate::Blocker>& blockers) {
        return resolve(blockers, RunningAppsSheetPresenter::live(), RunningAppsGate::Runtime{});
    });
}

}  // namespace sorvanto::CleaningQuitSheet
