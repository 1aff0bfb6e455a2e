#pragma once
// The declarative record of a module: its texts, how its runs are filed in the statistics, the
// factory of its scanners, its optional per-item action, its flags, its optional initial
// selection and the order of its categories in the results manager; and the catalogue that
// hands out one definition per module kind.
//
// The definitions of the seven scanning modules are written beside the modules themselves,
// which install them here at start-up (the catalogue sits below them). Until a module has
// installed its own, the catalogue hands out a base definition with the module's statistics
// activity, storage kind, flags and manager order, and no scanners.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/PerformOptions.h"
#include "model/ModuleScanner.h"
#include "model/ScanResult.h"
#include "model/StorageKind.h"
#include "model/ModuleKind.h"

namespace sorvanto {

struct ModuleDefinition {
    using Scanners = std::vector<std::shared_ptr<const ModuleScanner>>;
    // Creates the module's scanners for one scan; called on the main thread, the scanners then
    // run on workers.
    using ScannerFactory = std::function<Scanners(const ScanContext&)>;
    // Carries out one item whose action is a custom action no built-in handler takes; returns
    // the bytes freed and throws to fail that item. Runs on the run's worker thread.
    using CustomAction = std::function<std::int64_t(const CleanItem&, const PerformOptions&)>;
    using ResultText = std::function<std::string(const ScanResult&)>;
    using SelectionTitle = std::function<std::string(const std::vector<CleanItem>&)>;
    // The complete screen's line for `failed` items that failed of a run over `items`.
    using FailureText = std::function<std::string(long long failed, const std::vector<CleanItem>& items)>;
    using InitialSelection = std::function<std::set<std::string>(const ScanResult&)>;

    ModuleKind module = ModuleKind::checkup;
    // The name over the flow's screens; empty: the module's own name. A tool, which runs the
    // scanner of one module, is headed with its own name.
    std::string flowTitle;
    // A flow started from somewhere else (a tool's card) has no intro screen of its own to return
    // to: a scan of it that fails ends on its results screen, which says why, instead of the intro.
    bool startsWithoutIntro = false;
    std::string scanningTitle;
    std::string actionTitle;
    SelectionTitle actionTitleForSelection;  // empty: actionTitle
    std::string workingTitle;
    std::string completeTitle;
    // The title after a run without failures that freed nothing (an empty folder moved to the
    // Trash); empty: completeTitle.
    std::string completeNothingFreedTitle;
    std::string completeFailedTitle;
    // The title after a run with failures that did nothing at all; empty: completeFailedTitle.
    std::string completeNothingDoneTitle;
    FailureText failureNoteForSelection;  // empty, or an empty answer: "N items could not be removed."
    std::string emptyTitle;
    std::string emptySubtitle;
    std::string managerTitle;
    std::optional<std::string> managerActionTitle;
    std::string reviewAllTitle;
    std::string activity;
    StorageKind storage = StorageKind::none;
    ResultText headline;
    ResultText subheadline;
    bool usesTarget = false;
    ScannerFactory scanners;
    CustomAction customAction;          // empty: none
    bool confirmBeforeRunning = false;  // false in every definition; nothing consults it
    bool wantsFullDiskAccess = false;
    InitialSelection initialSelection;  // empty: the result's default selection
    std::vector<std::string> managerCategoryOrder;

    // The categories in results-manager order: those named in managerCategoryOrder first, in
    // its order, then the others in scan order. An empty order leaves the list as it is.
    std::vector<CleanCategory> managerOrdered(const std::vector<CleanCategory>& categories) const;

    // The title of the run button for the items it would act on.
    std::string runTitle(const std::vector<CleanItem>& items) const;

    // A copy of the module's definition, built once on first use. Any thread.
    static ModuleDefinition make(ModuleKind kind);

    // Installs the builder of a module's definition; the module's subsystem calls it at start-up.
    // The catalogue builds it once, at the next make(); controllers already created keep the
    // copy they have.
    static void install(ModuleKind kind, std::function<ModuleDefinition()> build);

    // The definition of a module without a scan flow (My Tools, My Activity): generic texts,
    // no scanners, storage none and the kind's raw value as activity.
    static ModuleDefinition placeholder(ModuleKind kind);
};

}  // namespace sorvanto
