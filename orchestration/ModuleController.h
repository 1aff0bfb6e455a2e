#pragma once
// The controller behind one module screen or one My Tools tool: it runs the scan, holds the
// result and the user's selection in it, confirms and starts the run, records statistics and
// writes the clean log.
//
// Lives on the GUI thread, like everything that reads it. Scans and runs work on worker threads
// and come back through the main executor; a new scan or run cancels the previous one, and
// whatever an older operation still delivers is dropped by its operation id. Observed state
// notifies only when it changes; every write of the result or of a selection property also
// moves selectionRevision, which keys the cached selection snapshot.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/PerformOptions.h"
#include "model/CleanReport.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/StatsStore.h"
#include "orchestration/ManagerScope.h"
#include "orchestration/ModuleDefinition.h"
#include "orchestration/OrchestrationServices.h"
#include "orchestration/RunConfirmation.h"
#include "orchestration/RunConfirmationMemory.h"
#include "orchestration/SelectionState.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"
#include "platform/concurrency/Task.h"

namespace sorvanto {

class ModuleController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressDetail READ progressDetailText NOTIFY progressDetailChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(QString managerCategoryID READ managerCategoryIDText WRITE setManagerCategoryIDText NOTIFY
                   managerCategoryIDChanged)
    Q_PROPERTY(QString managerGroupID READ managerGroupIDText WRITE setManagerGroupIDText NOTIFY managerGroupIDChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionRevisionChanged)

public:
    enum class Phase { intro, scanning, results, manager, working, complete };
    Q_ENUM(Phase)

    // The reviewed selected items as a run would act on them, in result order and narrowed to
    // their chosen resources, with the selected bytes per item id and in total.
    struct SelectionSnapshot {
        int revision = 0;
        std::vector<CleanItem> items;
        std::map<std::string, std::int64_t> sizes;
        std::int64_t total = 0;
    };

    using ContextProvider = std::function<ScanContext()>;
    using OptionsProvider = std::function<PerformOptions()>;
    // Waits off the main thread for a duration, or until the stop token fires.
    using Sleeper = std::function<void(std::chrono::nanoseconds, std::stop_token)>;

    // Everything the controller reaches outside itself. Tests build one by hand.
    struct Environment {
        // Where workers hand their results back to the GUI thread. Required.
        std::shared_ptr<concurrency::MainExecutor> mainExecutor;
        // Wall-clock time: scan start, result and event dates.
        const concurrency::Clock* clock = &concurrency::SystemClock::shared();
        // The wait that keeps the scanning screen up for its minimum time. Empty: a real sleep.
        Sleeper sleep;
        // The higher subsystems' parts; missing members get their fallbacks.
        OrchestrationServices services;
        // For "playSounds". Null: the standard user defaults.
        platform::UserDefaults* defaults = nullptr;
        // Null: the shared memory.
        RunConfirmationMemory* confirmationMemory = nullptr;
        // Empty: CleanLogWriter::write into the application's log folder.
        std::function<void(const CleanReport&, ModuleKind)> writeCleanLog;

        // The live environment over the installed services.
        static Environment live(std::shared_ptr<concurrency::MainExecutor> mainExecutor);
    };

    // The scanning screen stays up at least this long.
    static constexpr std::chrono::milliseconds kMinimumScanDisplay{1600};
    // Phase changes cross-fade with an ease-in-out animation of this length.
    static constexpr double kPhaseAnimationSeconds = 0.35;

    ModuleController(ModuleDefinition definition, StatsStore& stats, Environment environment,
                     QObject* parent = nullptr);
    ~ModuleController() override;

    ModuleController(const ModuleController&) = delete;
    ModuleController& operator=(const ModuleController&) = delete;

    // ---- State ----
    const ModuleDefinition& definition() const { return definition_; }
    Phase phase() const { return phase_; }
    double progress() const { return progress_; }
    const std::string& progressDetail() const { return progressDetail_; }
    const std::optional<ScanResult>& result() const { return result_; }
    // The home folder of the scan whose result is shown (empty before the first result).
    const std::string& resultHome() const { return resultHome_; }
    const std::optional<CleanReport>& report() const { return report_; }
    const std::set<std::string>& selection() const { return selection_; }
    const std::map<std::string, std::set<std::string>>& resourceSelection() const { return resourceSelection_; }
    const std::map<std::string, AppResetOptions>& resetOptions() const { return resetOptions_; }
    const std::map<std::string, CleanItem>& resetItems() const { return resetItems_; }
    const std::set<std::string>& fileProviderConfirmations() const { return fileProviderConfirmations_; }
    const std::set<std::string>& alternateActionIDs() const { return alternateActionIDs_; }
    const std::optional<std::string>& managerCategoryID() const { return managerCategoryID_; }
    const std::optional<std::string>& managerGroupID() const { return managerGroupID_; }
    const std::optional<ManagerScope>& managerScope() const { return managerScope_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::set<std::string>& acceptedConfirmations() const { return acceptedConfirmations_; }
    const std::vector<CleanItem>& performedItems() const { return performedItems_; }
    int selectionRevision() const { return selectionRevision_; }

    // The screens write these directly.
    void setManagerCategoryID(std::optional<std::string> id);
    void setManagerGroupID(std::optional<std::string> id);
    // Replaces the whole selection.
    void setSelection(std::set<std::string> selection);

    // Where a scan gets its context; the default scans the home folder at balanced depth.
    void setContextProvider(ContextProvider provider);
    // Where a run gets its options; the default reads the user's settings.
    void setOptionsProvider(OptionsProvider provider);
    // Called each time a scan starts.
    void setOnScanStart(std::function<void()> callback) { onScanStart_ = std::move(callback); }
    // Asks one run confirmation; the default is the installed alert.
    void setPresentRunConfirmation(RunConfirmationPresenter presenter) {
        presentRunConfirmation_ = std::move(presenter);
    }

    // ---- Scan and phases ----
    // Starts a new scan, cancelling the previous task. Ignored while a run is working.
    void startScan();
    // Cancels the task: a scan returns to the intro; a run finishes with a cancelled report.
    void stop();
    // Cancels the task and returns to a clean intro. Ignored while a run is working.
    void startOver();

    // ---- Run ----
    // Asks the pending run confirmations one at a time, then runs the selection snapshot's
    // items. Only in the results and manager phases, and only with something selected.
    void run();
    // The run of a result tile: narrows the selection to the given ids that are selected (one
    // selection write, one new revision), then runs as run() does. Selected items outside the
    // ids stay deselected afterwards.
    void run(const std::set<std::string>& within);
    // Whether the last scan started ran a malware scanner, as decided when it started: what the
    // shown result was scanned with, whatever the settings say since.
    bool lastScanRanMalwareScanner() const { return lastScanRanMalwareScanner_; }

    // ---- Selection ----
    // The item as a run would act on it: its reset form when switched to a reset, with the
    // cloud-removal confirmation and the chosen alternate action applied.
    CleanItem reviewItem(const CleanItem& item) const;
    void setSelected(const std::vector<std::string>& ids, bool selected);
    std::int64_t selectedSize(const CleanGroup& group) const;
    SelectionState selectionState(const std::vector<CleanItem>& items) const;
    SelectionState itemSelectionState(const CleanItem& item) const;
    void setAlternateAction(bool on, const CleanItem& item);
    void confirmFileProvider(bool confirmed, const CleanItem& item);
    void setReset(bool on, const CleanItem& item);
    void setResetOptions(const AppResetOptions& options, const CleanItem& item);
    bool canSelectResource(const AppResource& resource, const CleanItem& item) const;
    std::set<std::string> selectedResourceIDs(const CleanItem& item) const;
    SelectionState resourceState(const std::vector<AppResource>& resources, const CleanItem& item) const;
    void setResources(const std::set<std::string>& paths, const CleanItem& item, bool selected);
    // Computed on demand and cached until selectionRevision moves.
    const SelectionSnapshot& selectionSnapshot() const;

    // ---- The selection as bits over the result's item ids ----
    // Each distinct item id of the current result has a slot, numbered from 0 in result order
    // (items sharing an id share one). Slots are renumbered whenever the result changes, before
    // resultChanged. Lists that keep their items' slots test and sum the selection without a
    // lookup by id per item.
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    // kNoSlot for an id that is not in the result.
    std::uint32_t slotOf(const std::string& id) const;
    std::size_t slotCount() const { return slotSelected_.size(); }
    // Whether the id of that slot is in the selection; false for kNoSlot.
    bool isSelected(std::uint32_t slot) const { return slot < slotSelected_.size() && slotSelected_[slot] != 0; }
    // setSelected for the ids of the given slots (slots outside the result are ignored): one
    // write, as setSelected, without a lookup by id.
    void setSelectedSlots(const std::vector<std::uint32_t>& chosen, bool selected);
    // itemSelectionState of an item of the result, given its id's slot.
    SelectionState itemSelectionState(const CleanItem& item, std::uint32_t slot) const;
    // What the selection snapshot counts, without copying items: one (slot, bytes) entry per
    // snapshot item in its order, the bytes per slot and in total. Cached until
    // selectionRevision moves.
    struct SelectionSizes {
        int revision = 0;
        std::vector<std::pair<std::uint32_t, std::int64_t>> entries;
        std::vector<std::int64_t> bySlot;
        std::int64_t total = 0;
    };
    const SelectionSizes& selectionSizes() const;

    // ---- Results manager and what remains after a run ----
    std::vector<CleanCategory> managerCategories() const;
    // The same categories without copying them where that can be avoided: with no manager scope
    // and the module keeping the result's order, this is the result's own list, valid until
    // resultChanged has been delivered (a replaced result is kept alive until then); otherwise a
    // copy that the pointer owns.
    std::shared_ptr<const std::vector<CleanCategory>> managerCategoryList() const;
    void openManager(std::optional<std::string> category = std::nullopt,
                     std::optional<std::string> group = std::nullopt, std::optional<ManagerScope> scope = std::nullopt);
    void closeManager();
    // Replaces the result by what the last run left and opens the manager on it.
    void reviewRemaining();
    // Makes the items the one selected group of a category.
    void stageItems(const std::vector<CleanItem>& items, const std::string& categoryID);

    // QML-facing forms of the optional texts (empty when absent).
    QString progressDetailText() const { return QString::fromStdString(progressDetail_); }
    QString lastErrorText() const { return QString::fromStdString(lastError_.value_or(std::string())); }
    bool hasLastError() const { return lastError_.has_value(); }
    bool hasResult() const { return result_.has_value(); }
    bool hasReport() const { return report_.has_value(); }
    QString managerCategoryIDText() const { return QString::fromStdString(managerCategoryID_.value_or(std::string())); }
    void setManagerCategoryIDText(const QString& id);
    QString managerGroupIDText() const { return QString::fromStdString(managerGroupID_.value_or(std::string())); }
    void setManagerGroupIDText(const QString& id);

signals:
    void phaseChanged();
    void progressChanged();
    void progressDetailChanged();
    void resultChanged();
    void reportChanged();
    void selectionChanged();
    void resourceSelectionChanged();
    void resetOptionsChanged();
    void resetItemsChanged();
    void fileProviderConfirmationsChanged();
    void alternateActionIDsChanged();
    void managerCategoryIDChanged();
    void managerGroupIDChanged();
    void managerScopeChanged();
    void lastErrorChanged();
    void contextProviderChanged();
    void optionsProviderChanged();
    void selectionRevisionChanged();

private:
    struct Operation {
        std::uint64_t id = 0;
        concurrency::Task task;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    // What a scan's worker hands back: categories, or the text of the error it failed with.
    struct ScanOutcome {
        std::optional<std::vector<CleanCategory>> categories;
        std::string error;
    };

    void setPhase(Phase phase);
    void apply(const ProgressUpdate& update);
    ProgressCallback progressSink(std::uint64_t operationID) const;
    void cancelTask();
    void reapFinished();
    void startOperation(std::uint64_t operationID, std::function<void()> work,
                        const std::shared_ptr<std::atomic<bool>>& finished);
    void finishScan(std::uint64_t operationID, ScanOutcome outcome, const ScanContext& context,
                    const ModuleDefinition::Scanners& scanners);
    void finishRun(std::uint64_t operationID, const CleanReport& report);
    void runConfirmationAnswered(const RunConfirmation& confirmation, bool accepted);
    void updateFindings(const ScanResult& result);
    void updateCounters(const ModuleDefinition::Scanners& scanners);
    ScanResult remainingResult(const ScanResult& result, const CleanReport& report) const;
    void clearState(bool managerGroupFirst);

    // Observed writes: whole values notify on change; every selection write moves the revision.
    void setProgress(double value);
    void setProgressDetail(std::string value);
    void setResult(std::optional<ScanResult> value);
    void setReport(std::optional<CleanReport> value);
    void setManagerScope(std::optional<ManagerScope> value);
    void setLastError(std::optional<std::string> value);
    void assignSelection(std::set<std::string> value);
    // One insertion into or removal from an observed id set.
    void insertID(std::set<std::string>& set, const std::string& id, void (ModuleController::*changed)());
    void eraseID(std::set<std::string>& set, const std::string& id, void (ModuleController::*changed)());
    void assignResourceSelection(std::map<std::string, std::set<std::string>> value);
    void setResourceSelectionEntry(const std::string& id, std::set<std::string> paths);
    void eraseResourceSelectionEntry(const std::string& id);
    // One write for a bulk change: one revision, at most one signal.
    void eraseResourceSelectionEntries(const std::vector<std::string>& ids);
    void assignResetOptions(std::map<std::string, AppResetOptions> value);
    void setResetOptionsEntry(const std::string& id, const AppResetOptions& options);
    void eraseResetOptionsEntry(const std::string& id);
    void assignResetItems(std::map<std::string, CleanItem> value);
    void setResetItemsEntry(const std::string& id, CleanItem item);
    void eraseResetItemsEntry(const std::string& id);
    void assignFileProviderConfirmations(std::set<std::string> value);
    void assignAlternateActionIDs(std::set<std::string> value);
    void bumpRevision();

    // The choosable resources of the reviewed item, for an item whose reset options are known.
    bool choosable(const AppResource& resource, const std::optional<AppResetOptions>& options) const;
    std::optional<AppResetOptions> effectiveResetOptions(const CleanItem& item, const CleanItem& reviewed) const;

    const ModuleDefinition definition_;
    StatsStore& stats_;
    Environment environment_;
    std::shared_ptr<ModuleController*> alive_;

    Phase phase_ = Phase::intro;
    double progress_ = 0;
    std::string progressDetail_;
    std::optional<ScanResult> result_;
    std::string resultHome_;
    std::optional<CleanReport> report_;
    std::set<std::string> selection_;
    std::map<std::string, std::set<std::string>> resourceSelection_;
    std::map<std::string, AppResetOptions> resetOptions_;
    std::map<std::string, CleanItem> resetItems_;
    std::set<std::string> fileProviderConfirmations_;
    std::set<std::string> alternateActionIDs_;
    std::optional<std::string> managerCategoryID_;
    std::optional<std::string> managerGroupID_;
    std::optional<ManagerScope> managerScope_;
    std::optional<std::string> lastError_;
    ContextProvider contextProvider_;
    OptionsProvider optionsProvider_;
    std::function<void()> onScanStart_;
    RunConfirmationPresenter presentRunConfirmation_;
    std::set<std::string> acceptedConfirmations_;
    std::optional<Operation> task_;
    std::vector<Operation> retired_;  // cancelled operations still winding down
    std::uint64_t operationID_ = 0;
    std::uint64_t nextOperationID_ = 1;
    std::vector<CleanItem> performedItems_;
    int selectionRevision_ = 0;
    bool lastScanRanMalwareScanner_ = false;
    mutable std::optional<SelectionSnapshot> selectionCache_;

    // The result's categories in manager order, limited to the scope when `scoped`, uncopied.
    std::vector<const CleanCategory*> managerOrder(bool scoped) const;

    // Slots of the result's ids and the selection's bits over them (see slotOf).
    void indexResult();
    void indexSelection();
    void markSelected(const std::string& id, bool selected);
    // The bytes a run would act on for one selected item, or none when its chosen resources
    // leave it nothing to act on.
    std::optional<std::int64_t> reviewedBytes(const CleanItem& item) const;
    std::unordered_map<std::string, std::uint32_t> slots_;
    std::vector<std::uint32_t> resultSlots_;  // per item of the result, in result order
    std::vector<std::string> slotIDs_;        // the id of each slot
    std::vector<std::uint32_t> slotRanks_;    // each slot's place among the ids in the selection's order
    std::vector<char> slotSelected_;
    std::vector<char> slotHasResources_;  // some item with that id has resources
    mutable std::optional<SelectionSizes> sizesCache_;
};

}  // namespace sorvanto
