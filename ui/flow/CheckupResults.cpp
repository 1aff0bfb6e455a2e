/*
 * Derives the headline and the tiles from a module controller's result and selection, and passes
 * ticks and review requests back to it. Nothing derived is cached: a signal from the controller is
 * forwarded as changed, upon which QML calls the getters again. A tick therefore travels to the
 * controller and comes back as a selection change rather than being updated here. Tiles are
 * addressed by their position in CheckupCards::all(), so the getter and the two actions must use
 * that same order.
 */
#include "ui/flow/CheckupResults.h"

#include <QVariantMap>
#include <algorithm>

#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

std::vector<CleanItem> itemsOf(const std::vector<CleanCategory>& categories) {
    std::vector<CleanItem> items;
    for (const auto& category : categories) {
        auto more = category.allItems();
        items.insert(items.end(), more.begin(), more.end());
    }
    return items;
}

}  // namespace

CheckupResults::CheckupResults(QObject* parent) : QObject(parent) {}

// An object of another type counts as no controller. Both signals are emitted at the end because
// the headline and tiles depend on the controller as well.
void CheckupResults::setControllerObject(QObject* object) {
    auto* controller = qobject_cast<ModuleController*>(object);
    if (controller == controller_) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) {
        connect(controller_, &ModuleController::resultChanged, this, &CheckupResults::changed);
        connect(controller_, &ModuleController::selectionChanged, this, &CheckupResults::changed);
    }
    emit controllerChanged();
    emit changed();
}

// The text is compared with exactly "granted" when tiles are built; any other state counts as not
// granted.
void CheckupResults::setFullDiskAccess(const QString& state) {
    if (state == fullDiskAccess_) return;
    fullDiskAccess_ = state;
    emit changed();
}

// Empty when there is no controller, no result yet, or the module's definition provides no
// headline function.
QString CheckupResults::headline() const {
    if (!controller_ || !controller_->result() || !controller_->definition().headline) return {};
    return q(controller_->definition().headline(*controller_->result()));
}

std::vector<CleanCategory> CheckupResults::categoriesOf(CheckupCard card,
                                                        const std::vector<CleanCategory>& categories) {
    std::vector<CleanCategory> kept;
    for (const auto& category : categories) {
        if (CheckupCards::categoryIDs(card).count(category.id)) kept.push_back(category);
    }
    return kept;
}

// The order of the checks decides which state wins. Off comes first, even if items were found
// earlier. Missing disk access matters just when the card has no items, since an empty list could
// then mean that nothing could be read; found items are reported whatever the permission.
CheckupCards::Status CheckupResults::tileStatus(CheckupCard card, const std::vector<CleanCategory>& categories,
                                                const std::set<std::string>& selection,
                                                const std::set<std::string>& disabled, bool fullDiskAccessGranted) {
    const auto& tasks = CheckupCards::tasks(card);
    // A task that cannot apply on this system is not offered in Settings: it counts as off.
    const bool off = std::all_of(tasks.begin(), tasks.end(), [&](CheckupTask task) {
        return disabled.count(CheckupTasks::raw(task)) > 0 || !CheckupTasks::canApply(task);
    });
    if (off) return {sorvanto::tr("Off"), sorvanto::tr("Disabled in Settings")};
    if (CheckupCards::needsFullDiskAccess(card) && itemsOf(categories).empty() && !fullDiskAccessGranted)
        return {sorvanto::tr("Not checked"), sorvanto::tr("Needs Full Disk Access")};
    return CheckupCards::status(card, categories, selection);
}

// Without a controller or a result the tiles are still built, from an empty category list, so the
// screen keeps one tile per card.
QVariantList CheckupResults::tiles() const {
    static const std::vector<CleanCategory> kNone;
    const auto& all = controller_ && controller_->result() ? controller_->result()->categories : kNone;
    const std::set<std::string> selection = controller_ ? controller_->selection() : std::set<std::string>{};
    // Read afresh on each call, because a change in these settings sends no signal here; refresh()
    // makes QML ask again.
    const auto disabled = CheckupTasks::disabled(platform::UserDefaults::standard());
    QVariantList list;
    for (CheckupCard card : CheckupCards::all()) {
        const auto categories = categoriesOf(card, all);
        const auto items = itemsOf(categories);
        const auto status = tileStatus(card, categories, selection, disabled, fullDiskAccess_ == "granted");
        const SelectionState state = controller_ ? controller_->selectionState(items) : SelectionState::off;
        const bool hasItems = !items.empty();
        const auto glow = CheckupCards::glow(card);
        QVariantMap tile;
        tile["card"] = q(CheckupCards::raw(card));
        tile["title"] = q(CheckupCards::title(card));
        tile["heroModule"] = q(toRaw(CheckupCards::heroModule(card)));
        tile["value"] = q(status.value);
        tile["caption"] = q(status.caption);
        tile["hasItems"] = hasItems;
        // The large files card offers its checkbox only once some of its items are selected, so
        // there it can clear a selection but not start one.
        tile["showsCheckbox"] = hasItems && (card != CheckupCard::largeFiles || state != SelectionState::off);
        // A partly selected card counts as checked too, which matches toggle(): the next click
        // clears it.
        tile["checked"] = state != SelectionState::off;
        tile["glow"] = QVariantList{glow.red, glow.green, glow.blue};
        list.push_back(tile);
    }
    return list;
}

// Any selection in the card, even a partial one, is cleared as a whole. From nothing selected, the
// smart selection is applied, or all items if that is empty. With 2 of 5 items selected, the first
// click clears them; the second selects the smart choice, or all 5 when there is none.
void CheckupResults::toggle(int index) {
    if (!controller_ || !controller_->result() || index < 0 || index >= 6) return;
    const CheckupCard card = CheckupCards::all()[static_cast<std::size_t>(index)];
    const auto categories = categoriesOf(card, controller_->result()->categories);
    const auto items = itemsOf(categories);
    if (controller_->selectionState(items) != SelectionState::off) {
        std::vector<std::string> ids;
        ids.reserve(items.size());
        for (const auto& item : items) ids.push_back(item.id);
        controller_->setSelected(ids, false);
        return;
    }
    const auto smart = CheckupSelection::smart(categories);
    std::vector<std::string> ids(smart.begin(), smart.end());
    if (ids.empty()) {
        for (const auto& item : items) ids.push_back(item.id);
    }
    controller_->setSelected(ids, true);
}

// Unlike toggle(), this needs no result. The scope uses the same category ids that categoriesOf()
// filters by, so the manager is given the categories the tile was built from, under the title of
// the card's manager module.
void CheckupResults::review(int index) {
    if (!controller_ || index < 0 || index >= 6) return;
    const CheckupCard card = CheckupCards::all()[static_cast<std::size_t>(index)];
    ManagerScope scope;
    scope.categoryIDs = CheckupCards::categoryIDs(card);
    scope.title = ModuleDefinition::make(CheckupCards::managerModule(card)).managerTitle;
    controller_->openManager(std::nullopt, std::nullopt, scope);
}

}  // namespace sorvanto
