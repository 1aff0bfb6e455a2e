#include "orchestration/ModuleController.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "model/ScannerGroup.h"
#include "orchestration/CleanLogWriter.h"
#include "orchestration/OrchestrationLog.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "orchestration/SmartSelectionPolicy.h"
#include "platform/Localization.h"
#include "platform/SoundPlayer.h"
#include "platform/UserHome.h"
#include "platform/concurrency/Sleep.h"

namespace sorvanto {

namespace {

int countTagged(const std::vector<CleanItem>& items, const char* tag) {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [&](const CleanItem& item) { return item.tags.count(tag) > 0; }));
}

int countTagged(const ScanResult& result, const char* tag) {
    int count = 0;
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) count += item.tags.count(tag) > 0 ? 1 : 0;
        }
    }
    return count;
}

ScanContext defaultContext() {
    ScanContext context;
    context.depth = ScanDepth::balanced;
    context.home = platform::currentUserHome().value_or(std::string());
    return context;
}

}  // namespace

ModuleController::Environment ModuleController::Environment::live(
    std::shared_ptr<concurrency::MainExecutor> mainExecutor) {
    Environment environment;
    environment.mainExecutor = std::move(mainExecutor);
    environment.services = OrchestrationServices::installed();
    return environment;
}

ModuleController::ModuleController(ModuleDefinition definition, StatsStore& stats, Environment environment,
                                   QObject* parent)
    : QObject(parent),
      definition_(std::move(definition)),
      stats_(stats),
      environment_(std::move(environment)),
      alive_(std::make_shared<ModuleController*>(this)) {
    if (!environment_.mainExecutor) throw std::invalid_argument("ModuleController needs a main executor");
    environment_.services = environment_.services.completed();
    if (!environment_.clock) environment_.clock = &concurrency::SystemClock::shared();
    if (!environment_.sleep) {
        environment_.sleep = [](std::chrono::nanoseconds duration, std::stop_token stop) {
            concurrency::sleepFor(duration, stop);
        };
    }
    if (!environment_.defaults) environment_.defaults = &platform::UserDefaults::standard();
    if (!environment_.confirmationMemory) environment_.confirmationMemory = &RunConfirmationMemory::shared();
    if (!environment_.writeCleanLog) {
        environment_.writeCleanLog = [](const CleanReport& report, ModuleKind module) {
            CleanLogWriter::write(report, module);
        };
    }
    contextProvider_ = defaultContext;
    optionsProvider_ = environment_.services.currentOptions;
    presentRunConfirmation_ = environment_.services.presentRunConfirmation;
}

ModuleController::~ModuleController() {
    // Whatever the workers still post finds no controller; then they are stopped and joined.
    alive_.reset();
    if (task_) task_->task.cancel();
    for (auto& operation : retired_) operation.task.cancel();
    task_.reset();
    retired_.clear();
}

// ---- Observed writes ----

namespace {

bool same(const ScanResult& a, const ScanResult& b) {
    return a.categories == b.categories && a.finishedAt == b.finishedAt;
}

bool same(const CleanReport& a, const CleanReport& b) {
    return a.processedItems == b.processedItems && a.processedItemIDs == b.processedItemIDs &&
           a.deferredItemIDs == b.deferredItemIDs && a.deferredToLoginItemsSettings == b.deferredToLoginItemsSettings &&
           a.deferredToInstaller == b.deferredToInstaller && a.deferredToRecovery == b.deferredToRecovery &&
           a.deferredForOpenApplications == b.deferredForOpenApplications &&
           a.startupInventoryRefreshed == b.startupInventoryRefreshed && a.freedBytes == b.freedBytes &&
           a.failures == b.failures && a.keptItemIDs == b.keptItemIDs && a.log == b.log && a.cancelled == b.cancelled &&
           a.dryRun == b.dryRun;
}

template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

template <typename T>
bool changeTo(T& field, T value) {
    if (same(field, value)) return false;
    field = std::move(value);
    return true;
}

}  // namespace

void ModuleController::setPhase(Phase phase) {
    if (changeTo(phase_, phase)) emit phaseChanged();
}

void ModuleController::setProgress(double value) {
    if (changeTo(progress_, value)) emit progressChanged();
}

void ModuleController::setProgressDetail(std::string value) {
    if (changeTo(progressDetail_, std::move(value))) emit progressDetailChanged();
}

void ModuleController::setResult(std::optional<ScanResult> value) {
    // The replaced result lives until every receiver of resultChanged has had it: the results
    // manager refers to the items of the result rather than copying them.
    std::optional<ScanResult> replaced;
    const bool changed = !same(result_, value);
    if (changed) {
        replaced = std::move(result_);
        result_ = std::move(value);
        indexResult();
    }
    bumpRevision();
    if (changed) emit resultChanged();
}

void ModuleController::setReport(std::optional<CleanReport> value) {
    if (changeTo(report_, std::move(value))) emit reportChanged();
}

void ModuleController::setManagerScope(std::optional<ManagerScope> value) {
    if (changeTo(managerScope_, std::move(value))) emit managerScopeChanged();
}

void ModuleController::setLastError(std::optional<std::string> value) {
    if (changeTo(lastError_, std::move(value))) emit lastErrorChanged();
}

void ModuleController::setManagerCategoryID(std::optional<std::string> id) {
    if (changeTo(managerCategoryID_, std::move(id))) emit managerCategoryIDChanged();
}

void ModuleController::setManagerGroupID(std::optional<std::string> id) {
    if (changeTo(managerGroupID_, std::move(id))) emit managerGroupIDChanged();
}

void ModuleController::setManagerCategoryIDText(const QString& id) {
    setManagerCategoryID(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

void ModuleController::setManagerGroupIDText(const QString& id) {
    setManagerGroupID(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

void ModuleController::setSelection(std::set<std::string> selection) { assignSelection(std::move(selection)); }

void ModuleController::setContextProvider(ContextProvider provider) {
    contextProvider_ = provider ? std::move(provider) : ContextProvider(defaultContext);
    emit contextProviderChanged();
}

void ModuleController::setOptionsProvider(OptionsProvider provider) {
    optionsProvider_ = provider ? std::move(provider) : environment_.services.currentOptions;
    emit optionsProviderChanged();
}

void ModuleController::bumpRevision() {
    ++selectionRevision_;
    emit selectionRevisionChanged();
}

void ModuleController::assignSelection(std::set<std::string> value) {
    const bool changed = changeTo(selection_, std::move(value));
    if (changed) indexSelection();
    bumpRevision();
    if (changed) emit selectionChanged();
}

void ModuleController::insertID(std::set<std::string>& set, const std::string& id,
                                void (ModuleController::*changed)()) {
    const bool inserted = set.insert(id).second;
    if (inserted && &set == &selection_) markSelected(id, true);
    bumpRevision();
    if (inserted) (this->*changed)();
}

void ModuleController::eraseID(std::set<std::string>& set, const std::string& id, void (ModuleController::*changed)()) {
    const bool erased = set.erase(id) > 0;
    if (erased && &set == &selection_) markSelected(id, false);
    bumpRevision();
    if (erased) (this->*changed)();
}

void ModuleController::assignResourceSelection(std::map<std::string, std::set<std::string>> value) {
    const bool changed = changeTo(resourceSelection_, std::move(value));
    bumpRevision();
    if (changed) emit resourceSelectionChanged();
}

void ModuleController::setResourceSelectionEntry(const std::string& id, std::set<std::string> paths) {
    auto it = resourceSelection_.find(id);
    const bool changed = it == resourceSelection_.end() || it->second != paths;
    resourceSelection_[id] = std::move(paths);
    bumpRevision();
    if (changed) emit resourceSelectionChanged();
}

void ModuleController::eraseResourceSelectionEntry(const std::string& id) {
    const bool erased = resourceSelection_.erase(id) > 0;
    bumpRevision();
    if (erased) emit resourceSelectionChanged();
}

void ModuleController::eraseResourceSelectionEntries(const std::vector<std::string>& ids) {
    bool erased = false;
    for (const auto& id : ids) erased = resourceSelection_.erase(id) > 0 || erased;
    bumpRevision();
    if (erased) emit resourceSelectionChanged();
}

void ModuleController::assignResetOptions(std::map<std::string, AppResetOptions> value) {
    const bool changed = changeTo(resetOptions_, std::move(value));
    bumpRevision();
    if (changed) emit resetOptionsChanged();
}

void ModuleController::setResetOptionsEntry(const std::string& id, const AppResetOptions& options) {
    auto it = resetOptions_.find(id);
    const bool changed = it == resetOptions_.end() || !(it->second == options);
    resetOptions_[id] = options;
    bumpRevision();
    if (changed) emit resetOptionsChanged();
}

void ModuleController::eraseResetOptionsEntry(const std::string& id) {
    const bool erased = resetOptions_.erase(id) > 0;
    bumpRevision();
    if (erased) emit resetOptionsChanged();
}

void ModuleController::assignResetItems(std::map<std::string, CleanItem> value) {
    const bool changed = changeTo(resetItems_, std::move(value));
    bumpRevision();
    if (changed) emit resetItemsChanged();
}

void ModuleController::setResetItemsEntry(const std::string& id, CleanItem item) {
    auto it = resetItems_.find(id);
    const bool changed = it == resetItems_.end() || !(it->second == item);
    resetItems_.insert_or_assign(id, std::move(item));
    bumpRevision();
    if (changed) emit resetItemsChanged();
}

void ModuleController::eraseResetItemsEntry(const std::string& id) {
    const bool erased = resetItems_.erase(id) > 0;
    bumpRevision();
    if (erased) emit resetItemsChanged();
}

void ModuleController::assignFileProviderConfirmations(std::set<std::string> value) {
    const bool changed = changeTo(fileProviderConfirmations_, std::move(value));
    bumpRevision();
    if (changed) emit fileProviderConfirmationsChanged();
}

void ModuleController::assignAlternateActionIDs(std::set<std::string> value) {
    const bool changed = changeTo(alternateActionIDs_, std::move(value));
    bumpRevision();
    if (changed) emit alternateActionIDsChanged();
}

// ---- Operations ----

void ModuleController::reapFinished() {
    std::erase_if(retired_, [](const Operation& operation) { return operation.finished->load(); });
}

void ModuleController::cancelTask() {
    if (task_) {
        task_->task.cancel();
        retired_.push_back(std::move(*task_));
        task_.reset();
    }
    reapFinished();
}

void ModuleController::startOperation(std::uint64_t operationID, std::function<void()> work,
                                      const std::shared_ptr<std::atomic<bool>>& finished) {
    task_.emplace();
    task_->id = operationID;
    task_->finished = finished;
    task_->task = concurrency::Task::detached([work = std::move(work), finished] {
        struct MarkFinished {
            const std::shared_ptr<std::atomic<bool>>& flag;
            ~MarkFinished() { flag->store(true); }
        } mark{finished};
        work();
    });
}

ProgressCallback ModuleController::progressSink(std::uint64_t operationID) const {
    std::weak_ptr<ModuleController*> weak = alive_;
    auto executor = environment_.mainExecutor;
    return [weak, executor, operationID](const ProgressUpdate& update) {
        if (weak.expired()) return;
        executor->post([weak, operationID, update] {
            auto self = weak.lock();
            if (!self || (*self)->operationID_ != operationID) return;
            (*self)->apply(update);
        });
    };
}

void ModuleController::apply(const ProgressUpdate& update) {
    if (phase_ != Phase::scanning && phase_ != Phase::working) return;
    if (update.fraction && std::isfinite(*update.fraction)) {
        const double capped = std::min(*update.fraction, 1.0);
        if (capped > progress_) setProgress(capped);
    }
    if (update.detail) setProgressDetail(*update.detail);
}

void ModuleController::clearState(bool managerGroupFirst) {
    setResult(std::nullopt);
    setReport(std::nullopt);
    assignSelection({});
    assignResourceSelection({});
    assignResetOptions({});
    assignResetItems({});
    assignFileProviderConfirmations({});
    assignAlternateActionIDs({});
    performedItems_.clear();
    if (managerGroupFirst) {
        setManagerGroupID(std::nullopt);
        setManagerCategoryID(std::nullopt);
        setManagerScope(std::nullopt);
    } else {
        setManagerScope(std::nullopt);
        setManagerCategoryID(std::nullopt);
        setManagerGroupID(std::nullopt);
    }
    setLastError(std::nullopt);
    setProgress(0);
    setProgressDetail(std::string());
}

void ModuleController::startScan() {
    if (phase_ == Phase::working) return;
    cancelTask();
    const std::uint64_t operationID = nextOperationID_++;
    operationID_ = operationID;
    clearState(false);
    setPhase(Phase::scanning);
    if (onScanStart_) onScanStart_();

    const ScanContext context = contextProvider_();
    ModuleDefinition::Scanners scanners;
    std::exception_ptr factoryError;
    try {
        if (definition_.scanners) scanners = definition_.scanners(context);
    } catch (...) {
        // Carried to the scan's worker, which reports whatever it was as the scan's failure.
        factoryError = std::current_exception();
    }
    lastScanRanMalwareScanner_ = std::any_of(scanners.begin(), scanners.end(), [this](const auto& scanner) {
        return scanner && environment_.services.isMalwareScanner(*scanner);
    });

    std::weak_ptr<ModuleController*> weak = alive_;
    auto executor = environment_.mainExecutor;
    const concurrency::Clock* clock = environment_.clock;
    auto sleep = environment_.sleep;
    auto sink = progressSink(operationID);
    auto finished = std::make_shared<std::atomic<bool>>(false);

    startOperation(
        operationID,
        [=] {
            const auto started = clock->now();
            ScanOutcome outcome;
            try {
                if (factoryError) std::rethrow_exception(factoryError);
                outcome.categories = ScannerGroup::run(scanners, context, sink);
                const auto elapsed = clock->now() - started;
                if (elapsed < kMinimumScanDisplay) {
                    // A stopped wait simply ends; the result is then dropped on the main thread.
                    sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(kMinimumScanDisplay - elapsed),
                          concurrency::currentTask().stop);
                }
            } catch (const std::exception& error) {
                logging::debug(logging::orchestration, "a scan failed: {}", error.what());
                outcome.categories.reset();
                outcome.error = error.what();
            } catch (...) {
                // The worker's last stop: what a scanner throws must not end the application. Not an
                // error type of ours, so it is worth a warning.
                logging::warning(logging::orchestration, "a scan failed: {}", logging::describeCurrent());
                outcome.categories.reset();
                outcome.error = sorvanto::tr("The scan could not be completed.");
            }
            executor->post([weak, operationID, outcome = std::move(outcome), context, scanners]() mutable {
                if (auto self = weak.lock()) (*self)->finishScan(operationID, std::move(outcome), context, scanners);
            });
        },
        finished);
}

void ModuleController::finishScan(std::uint64_t operationID, ScanOutcome outcome, const ScanContext& context,
                                  const ModuleDefinition::Scanners& scanners) {
    reapFinished();
    const bool cancelled = !task_ || task_->id != operationID || task_->task.isCancelled();
    if (cancelled || operationID_ != operationID) return;

    if (!outcome.categories) {
        setLastError(outcome.error);
        if (!definition_.startsWithoutIntro) {
            setPhase(Phase::intro);
            return;
        }
        // No intro of its own to say it on: the flow's results say why the scan failed, in place
        // of the words for a result found empty.
        CleanCategory failed;
        failed.id = "scanFailed";
        failed.title = sorvanto::tr("The scan could not be completed.");
        failed.symbol = "exclamationmark.triangle";
        failed.note = outcome.error;
        failed.explainsResult = true;
        resultHome_ = context.home;
        setResult(ScanResult{{std::move(failed)}, environment_.clock->now()});
        setProgress(1);
        setPhase(Phase::results);
        return;
    }

    const auto& services = environment_.services;
    const SmartSelectionPolicy::Probes probes{services.removesWhileAppRuns, services.isBrowser};
    auto decided = SmartSelectionPolicy::apply(*outcome.categories, context, services.quitHookInstalled(), probes);
    std::vector<CleanCategory> kept;
    for (auto& category : decided) {
        // A category without items that explains the result (a folder that is not there, a check
        // that could not run) stays, for the result to say so.
        if (category.isWorthKeeping()) kept.push_back(std::move(category));
    }

    resultHome_ = context.home;
    setResult(ScanResult{std::move(kept), environment_.clock->now()});
    assignSelection(definition_.initialSelection ? definition_.initialSelection(*result_)
                                                 : result_->defaultSelection());
    const auto ordered = managerOrder(false);
    setManagerCategoryID(ordered.empty() ? std::nullopt : std::optional<std::string>(ordered.front()->id));
    setManagerGroupID(std::nullopt);
    updateFindings(*result_);
    updateCounters(scanners);
    setProgress(1);
    setPhase(Phase::results);
}

void ModuleController::updateFindings(const ScanResult& result) {
    stats_.setLastFindings(definition_.module, result.totalSize());
    if (definition_.module == ModuleKind::checkup || definition_.module == ModuleKind::cleanup) {
        std::int64_t junk = 0;
        for (const auto& category : result.categories) {
            if (category.id == "systemJunk" || category.id == "mailAttachments" || category.id == "trashBins") {
                junk += category.size();
            }
        }
        stats_.setLastFindings(ModuleKind::cleanup, junk);
    }
}

void ModuleController::updateCounters(const ModuleDefinition::Scanners& scanners) {
    const auto& services = environment_.services;
    static const ScanResult kNoResult;
    const ScanResult& items = result_ ? *result_ : kNoResult;
    for (const auto& scanner : scanners) {
        if (scanner && services.isMalwareScanner(*scanner)) {
            stats_.setPendingThreats(countTagged(items, "threat"));
            stats_.recordScan("malware");
            break;
        }
    }
    for (const auto& scanner : scanners) {
        if (scanner && services.isUpdaterScanner(*scanner)) {
            stats_.setOutdatedApps(countTagged(items, "update"));
            break;
        }
    }
}

void ModuleController::stop() {
    cancelTask();
    if (phase_ == Phase::scanning) {
        operationID_ = nextOperationID_++;
        setPhase(Phase::intro);
    }
}

void ModuleController::startOver() {
    if (phase_ == Phase::working) return;
    cancelTask();
    operationID_ = nextOperationID_++;
    clearState(true);
    lastScanRanMalwareScanner_ = false;
    setPhase(Phase::intro);
}

// ---- Run ----

void ModuleController::run() {
    if (phase_ != Phase::results && phase_ != Phase::manager) return;
    const std::vector<CleanItem> items = selectionSnapshot().items;
    if (items.empty()) return;

    // What the computer can do is read before anything is asked: no question about a change
    // that cannot start here.
    auto evaluation = RunConfirmationPolicy::evaluate(items, result_, acceptedConfirmations_,
                                                      environment_.confirmationMemory->suppressed(),
                                                      environment_.services.facilities());
    if (evaluation.pending) {
        const RunConfirmation confirmation = *evaluation.pending;
        std::weak_ptr<ModuleController*> weak = alive_;
        presentRunConfirmation_(confirmation, [weak, confirmation](bool accepted) {
            if (auto self = weak.lock()) (*self)->runConfirmationAnswered(confirmation, accepted);
        });
        return;
    }

    acceptedConfirmations_.clear();
    performedItems_ = RunConfirmationPolicy::marking(items, evaluation.confirmedItemIDs);
    cancelTask();
    const std::uint64_t operationID = nextOperationID_++;
    operationID_ = operationID;
    setProgress(0);
    setProgressDetail(std::string());
    setPhase(Phase::working);

    const PerformOptions options = optionsProvider_();
    const ModuleDefinition::CustomAction custom = definition_.customAction;
    const auto perform = environment_.services.perform;
    const std::vector<CleanItem> performed = performedItems_;
    std::weak_ptr<ModuleController*> weak = alive_;
    auto executor = environment_.mainExecutor;
    auto sink = progressSink(operationID);
    auto finished = std::make_shared<std::atomic<bool>>(false);

    startOperation(
        operationID,
        [=] {
            CleanReport report;
            try {
                report = perform(performed, options, custom, sink);
            } catch (const std::exception& error) {
                // The executor reports per item and never throws; should it, nothing is lost
                // silently: every item is reported with the error.
                report = CleanReport{};
                report.dryRun = options.dryRun;
                report.cancelled = concurrency::isCancelled();
                for (const auto& item : performed) {
                    report.failures.push_back(CleanFailure{item.name, error.what()});
                    report.keptItemIDs.insert(item.id);
                }
            }
            executor->post([weak, operationID, report = std::move(report)] {
                if (auto self = weak.lock()) (*self)->finishRun(operationID, report);
            });
        },
        finished);
}

void ModuleController::run(const std::set<std::string>& within) {
    std::set<std::string> narrowed;
    std::set_intersection(selection_.begin(), selection_.end(), within.begin(), within.end(),
                          std::inserter(narrowed, narrowed.end()));
    assignSelection(std::move(narrowed));
    run();
}

void ModuleController::runConfirmationAnswered(const RunConfirmation& confirmation, bool accepted) {
    if (accepted) {
        acceptedConfirmations_.insert(confirmation.id());
        run();
    } else {
        acceptedConfirmations_.clear();
    }
}

void ModuleController::finishRun(std::uint64_t operationID, const CleanReport& report) {
    reapFinished();
    if (operationID_ != operationID) return;

    if (!report.dryRun) {
        std::vector<CleanItem> processed;
        for (const auto& item : performedItems_) {
            if (report.processedItemIDs.count(item.id)) processed.push_back(item);
        }
        const int threats = countTagged(processed, "threat");
        stats_.setPendingThreats(std::max(0, stats_.pendingThreats() - threats));
        const int updates = countTagged(processed, "update");
        stats_.setOutdatedApps(std::max(0, stats_.outdatedApps() - updates));
        stats_.recordRun(definition_.module, definition_.activity, definition_.storage, report.freedBytes,
                         static_cast<std::int64_t>(processed.size()));
        if (result_) updateFindings(remainingResult(*result_, report));
    }

    setReport(report);
    environment_.writeCleanLog(report, definition_.module);
    setProgress(1);
    setPhase(Phase::complete);

    if (environment_.defaults->boolValue("playSounds").value_or(false)) {
        const bool troubled = !report.failures.empty() || !report.deferredItemIDs.empty() || report.cancelled;
        environment_.services.playSound(troubled ? platform::SoundPlayer::kTroubled : platform::SoundPlayer::kFinished);
    }
}

// ---- Results manager and what remains ----

std::vector<const CleanCategory*> ModuleController::managerOrder(bool scoped) const {
    std::vector<const CleanCategory*> order;
    if (!result_) return order;
    // The module orders categories by id alone: order stand-ins that carry only the ids, then
    // take each stored category in that order, so that no item is copied.
    std::vector<CleanCategory> standIns;
    standIns.reserve(result_->categories.size());
    for (const auto& category : result_->categories) {
        CleanCategory standIn;
        standIn.id = category.id;
        standIns.push_back(std::move(standIn));
    }
    std::vector<bool> taken(result_->categories.size(), false);
    for (const auto& standIn : definition_.managerOrdered(standIns)) {
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (taken[i] || result_->categories[i].id != standIn.id) continue;
            taken[i] = true;
            const CleanCategory& category = result_->categories[i];
            // A category kept only to say why nothing was found there has no page to review.
            if (category.itemCount() == 0 && !category.tree) break;
            if (!scoped || !managerScope_ || managerScope_->categoryIDs.count(category.id)) order.push_back(&category);
            break;
        }
    }
    return order;
}

std::vector<CleanCategory> ModuleController::managerCategories() const {
    std::vector<CleanCategory> categories;
    for (const auto* category : managerOrder(true)) categories.push_back(*category);
    return categories;
}

std::shared_ptr<const std::vector<CleanCategory>> ModuleController::managerCategoryList() const {
    static const std::vector<CleanCategory> kNone;
    if (!result_) return {std::shared_ptr<void>(), &kNone};
    const auto order = managerOrder(true);
    bool sameList = order.size() == result_->categories.size();
    for (std::size_t i = 0; sameList && i < order.size(); ++i) sameList = order[i] == &result_->categories[i];
    // Not owned: the result's own list, which the controller keeps as documented.
    if (sameList) return {std::shared_ptr<void>(), &result_->categories};
    auto copy = std::make_shared<std::vector<CleanCategory>>();
    copy->reserve(order.size());
    for (const auto* category : order) copy->push_back(*category);
    return copy;
}

void ModuleController::openManager(std::optional<std::string> category, std::optional<std::string> group,
                                   std::optional<ManagerScope> scope) {
    setManagerScope(std::move(scope));
    if (category) {
        setManagerCategoryID(std::move(category));
    } else {
        const auto categories = managerOrder(true);
        if (!categories.empty()) setManagerCategoryID(categories.front()->id);
    }
    setManagerGroupID(std::move(group));
    setPhase(Phase::manager);
}

void ModuleController::closeManager() {
    setPhase(Phase::results);
    setManagerScope(std::nullopt);
    setManagerGroupID(std::nullopt);
}

ScanResult ModuleController::remainingResult(const ScanResult& result, const CleanReport& report) const {
    static const std::set<std::string> kNone;
    const std::set<std::string>& processed = report.dryRun ? kNone : report.processedItemIDs;

    std::vector<CleanCategory> categories;
    for (const auto& category : result.categories) {
        std::vector<CleanGroup> groups;
        for (const auto& group : category.groups) {
            std::vector<CleanItem> items;
            for (const auto& item : group.items) {
                if (!processed.count(item.id)) {
                    items.push_back(item);
                    continue;
                }
                if (item.resources.empty()) continue;
                auto performed = std::find_if(performedItems_.begin(), performedItems_.end(),
                                              [&](const CleanItem& candidate) { return candidate.id == item.id; });
                if (performed == performedItems_.end()) continue;
                CleanItem remaining = item;
                std::erase_if(remaining.resources, [&](const AppResource& resource) {
                    return std::find(performed->paths.begin(), performed->paths.end(), resource.path) !=
                           performed->paths.end();
                });
                const auto removable = remaining.removableResources();
                if (removable.empty()) continue;
                remaining.paths.clear();
                remaining.size = 0;
                for (const auto& resource : removable) {
                    remaining.paths.push_back(resource.path);
                    remaining.size += resource.size;
                }
                items.push_back(std::move(remaining));
            }
            // A set of copies the run thinned down to one file holds no copy any more: what is
            // left is the file that was kept, and offering it again would offer the last copy.
            const bool copies = category.id == "duplicates" || category.id == "similarImages";
            if (copies && items.size() < 2 && items.size() < group.items.size()) continue;
            // An explaining category's empty groups say what they explain (which check could not
            // run); they stay as they were.
            if (!items.empty() || (category.explainsResult && group.items.empty())) {
                CleanGroup kept = group;
                kept.items = std::move(items);
                groups.push_back(std::move(kept));
            }
        }
        // What explains the result still explains what remains of it: a check that could not run
        // did not run for the items that are left either.
        if (!groups.empty() || category.explainsResult) {
            CleanCategory kept = category;
            kept.groups = std::move(groups);
            categories.push_back(std::move(kept));
        }
    }
    return ScanResult{std::move(categories), environment_.clock->now()};
}

void ModuleController::reviewRemaining() {
    if (!result_ || !report_) {
        startOver();
        return;
    }
    ScanResult remaining = remainingResult(*result_, *report_);
    setResult(ScanResult{std::move(remaining.categories), environment_.clock->now()});
    assignSelection({});
    assignResourceSelection({});
    assignResetOptions({});
    assignResetItems({});
    assignFileProviderConfirmations({});
    assignAlternateActionIDs({});
    setReport(std::nullopt);
    const auto ordered = managerOrder(false);
    setManagerCategoryID(ordered.empty() ? std::nullopt : std::optional<std::string>(ordered.front()->id));
    setManagerGroupID(std::nullopt);
    setManagerScope(std::nullopt);
    setPhase(ordered.empty() ? Phase::intro : Phase::manager);
}

void ModuleController::stageItems(const std::vector<CleanItem>& items, const std::string& categoryID) {
    if (!result_) return;
    ScanResult changed = *result_;
    auto category = std::find_if(changed.categories.begin(), changed.categories.end(),
                                 [&](const CleanCategory& candidate) { return candidate.id == categoryID; });
    if (category == changed.categories.end()) return;

    CleanGroup staged;
    if (category->groups.empty()) {
        staged.id = "staged";
        staged.title = sorvanto::tr("Selected Items");
    } else {
        staged.id = category->groups.front().id;
        staged.title = category->groups.front().title;
    }
    staged.icon = ItemIcons::Symbol{"checkmark.circle"};
    staged.items = items;
    category->groups = {std::move(staged)};
    setResult(std::move(changed));

    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.id);
    assignSelection(std::move(ids));
    assignResourceSelection({});
}

}  // namespace sorvanto
