#include "ui/manager/ManagerScreen.h"

#include <QDateTime>
#include <QLocale>

#include "modules/protection/exceptions/ThreatExceptions.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/ManagerFilters.h"
#include "ui/manager/SelectionControl.h"
#include "ui/manager/ShowFilterControl.h"
#include "kit/QtText.h"

namespace sorvanto {

using namespace DataManagerView;

namespace {
std::optional<std::string> optionalOf(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
}
}  // namespace

ManagerScreen::ManagerScreen(ModuleController& controller, QObject* parent)
    : QObject(parent),
      controller_(controller),
      now_([] { return std::chrono::system_clock::now(); }),
      // Exceptions go into the home folder the shown result was scanned in.
      exclude_([&controller](const CleanItem& item) { ThreatExceptions::add(item, controller.resultHome()); }),
      categoriesModel_({"id", "title", "selected"}),
      groupsModel_({"id", "title", "summary", "pillText", "pillKind", "selected", "iconSymbol", "iconPath", "isImage"}),
      filtersModel_({"id", "title", "value", "isHeader", "selected"}) {
    itemsModel_.setStateOf([this](const CleanItem& item) { return stateOf(item); });
    filterID_ = initialFilterID(controller_.managerGroupID());
    lastCategoryID_ = controller_.managerCategoryID();
    lastGroupID_ = controller_.managerGroupID();
    reloadCategories();

    connect(&controller_, &ModuleController::resultChanged, this, [this] {
        reloadCategories();
        refresh();
    });
    connect(&controller_, &ModuleController::managerScopeChanged, this, [this] {
        reloadCategories();
        refresh();
    });
    connect(&controller_, &ModuleController::managerCategoryIDChanged, this, [this] {
        if (controller_.managerCategoryID() == lastCategoryID_) return;
        lastCategoryID_ = controller_.managerCategoryID();
        // Another category: back to its first group, all rows, all kinds, its own sort.
        controller_.setManagerGroupID(std::nullopt);
        filterID_ = "all";
        showKind_.reset();
        focusedID_.reset();
        sortOverride_.reset();
        refresh();
    });
    connect(&controller_, &ModuleController::managerGroupIDChanged, this, [this] {
        if (controller_.managerGroupID() == lastGroupID_) return;
        lastGroupID_ = controller_.managerGroupID();
        focusedID_.reset();
        refresh();
    });
    // A bulk change moves the revision once per item; the lists follow once per change. Changes
    // made here refresh when the action ends, changes made elsewhere on the next turn of the loop.
    connect(&controller_, &ModuleController::selectionRevisionChanged, this, [this] {
        if (batching_ || refreshQueued_) return;
        refreshQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!refreshQueued_) return;
                refreshQueued_ = false;
                refreshSelection();
            },
            Qt::QueuedConnection);
    });
    connect(&controller_, &ModuleController::lastErrorChanged, this, [this] {
        // Errors of actions started here are shown where the user is.
        if (controller_.lastError() && !controller_.lastError()->empty() && actionError_.isEmpty()) {
            actionError_ = q(*controller_.lastError());
            emit actionErrorChanged();
        }
    });
    refresh();
}

void ManagerScreen::setNow(Now now) {
    now_ = std::move(now);
    refresh();
}

void ManagerScreen::reloadCategories() {
    categories_ = controller_.managerCategoryList();
    index_.build(*categories_);
    slots_.resize(index_.size());
    shownSlots_.assign(controller_.slotCount(), 0);
    for (std::size_t p = 0; p < index_.size(); ++p) {
        slots_[p] = controller_.slotOf(index_.item(p).id);
        if (slots_[p] < shownSlots_.size()) shownSlots_[slots_[p]] = 1;
    }
    idleTitles_.clear();
}

SelectionState ManagerScreen::stateOf(const CleanItem& item) const {
    const std::size_t at = index_.position(item);
    return controller_.itemSelectionState(item, at != ItemIndex::npos ? slots_[at] : controller_.slotOf(item.id));
}

const CleanCategory* ManagerScreen::category() const {
    return shownCategory(*categories_, controller_.managerCategoryID());
}

VisibleInputs ManagerScreen::inputs() const {
    VisibleInputs in;
    in.categories = categories_.get();
    in.managerCategoryID = controller_.managerCategoryID();
    in.managerGroupID = controller_.managerGroupID();
    in.filterID = filterID_;
    in.showKind = showKind_;
    in.query = query_;
    in.sortOverride = sortOverride_;
    in.selection = &controller_.selection();
    in.index = &index_;
    in.selectedAt = [this](std::size_t position) { return selectedAt(position); };
    in.now = now_();
    return in;
}

void ManagerScreen::updateVisible() {
    visiblePositions_ = visiblePositions(inputs());
    visible_.clear();
    visible_.reserve(visiblePositions_.size());
    for (const auto p : visiblePositions_) visible_.push_back(&index_.item(p));
}

void ManagerScreen::refresh(bool listShapeMayChange) {
    const CleanCategory* shown = category();
    columns_ = columns(*categories_, shown, &index_);
    itemsModel_.setStyle(columns_.kind == Columns::Kind::filtered
                             ? filteredItemStyle(shown)
                             : groupItemStyle(shown, controller_.definition().module));
    updateVisible();
    itemsModel_.setItems(visible_, listShapeMayChange);
    const CleanItem* focused = focusedItem(visible_, focusedID_);
    itemsModel_.setFocusedID(focused ? focused->id : std::string());
    updateRows();
    updateFooter();
    updateSelectMenu();
    emit changed();
    emit selectionChanged();
}

void ManagerScreen::refreshSelection() {
    // Only the "Selected" filter row changes which rows are listed; otherwise the list stays and
    // only the check roles of the rows whose state moved are signalled.
    if (columns_.kind == Columns::Kind::filtered && filterID_ == "selected") {
        updateVisible();
        itemsModel_.setItems(visible_, false);
    } else {
        itemsModel_.refreshStates();
    }
    updateRows();
    updateFooter();
    updateSelectMenu();
    emit selectionChanged();
}

void ManagerScreen::updateRows() {
    const CleanCategory* shown = category();
    const ModuleKind module = controller_.definition().module;
    QList<QVariantMap> rows;
    for (const auto& each : *categories_) {
        rows.push_back(
            {{"id", q(each.id)}, {"title", q(DataManagerView::title(each, module))}, {"selected", shown == &each}});
    }
    categoriesModel_.update(rows);

    rows.clear();
    const auto groups = shownGroups(shown, showKind_, &index_);
    const CleanGroup* current = currentGroup(groups, controller_.managerGroupID());
    const bool showsCount = shown && (shown->id == "duplicates" || shown->id == "similarImages");
    if (columns_.kind == Columns::Kind::grouped || columns_.kind == Columns::Kind::similarImages) {
        const auto& selectedBytes = controller_.selectionSizes().bySlot;
        for (const auto* group : groups) {
            // The group's size and the bytes selected in it, as the controller's selectedSize
            // counts them, from the index's arrays.
            std::int64_t size = 0;
            std::int64_t selected = 0;
            if (const auto range = index_.range(*group)) {
                for (std::size_t p = range->first; p < range->first + range->count; ++p) {
                    size += index_.size(p);
                    if (slots_[p] < selectedBytes.size()) selected += selectedBytes[slots_[p]];
                }
            } else {
                for (const auto& item : group->items) size += item.size;
                selected = controller_.selectedSize(*group);
            }
            QString pill;
            int pillKind = 0;
            if (selected >= 1) {
                pill = q(SizeFormat::standard(selected));
                pillKind = 1;
            } else if (showsCount) {
                pill = q(ManagerFilters::groupedCount(static_cast<std::int64_t>(group->items.size())));
                pillKind = 2;
            }
            const std::string summary = groupSummary(size, group->items.size());
            const auto* symbol = std::get_if<ItemIcons::Symbol>(&group->icon);
            const auto* file = std::get_if<ItemIcons::File>(&group->icon);
            rows.push_back({{"id", q(group->id)},
                            {"title", q(group->title)},
                            {"summary", q(summary)},
                            {"pillText", pill},
                            {"pillKind", pillKind},
                            {"selected", group == current},
                            {"iconSymbol", symbol ? q(symbol->name) : QString()},
                            {"iconPath", file ? q(file->path) : QString()},
                            {"isImage", file && ImageThumbnails::isImagePath(file->path)}});
        }
    }
    groupsModel_.update(rows);

    rows.clear();
    if (shown && columns_.kind == Columns::Kind::filtered) {
        const Date now = now_();
        const ItemIndex::SelectedAt selected = [this](std::size_t position) { return selectedAt(position); };
        for (const auto& row : index_.filterRows(*shown, now)) {
            QString value;
            if (!row.isHeader) {
                const auto totals = index_.totals(*shown, row, now, selected);
                value = q(ManagerFilters::rowValue(shown->id, totals.count, totals.bytes));
            }
            rows.push_back({{"id", q(row.id)},
                            {"title", q(row.title)},
                            {"value", value},
                            {"isHeader", row.isHeader},
                            {"selected", !row.isHeader && row.id == filterID_}});
        }
    }
    filtersModel_.update(rows);
}

void ManagerScreen::updateFooter() {
    // The footer's counts from the slots: the snapshot's sizes without its items, the listed
    // categories' slots, and the selection's bits.
    const CleanCategory* current = category();
    ManagerFooter::Counts counts;
    for (const auto& [slot, bytes] : controller_.selectionSizes().entries) {
        if (slot >= shownSlots_.size() || !shownSlots_[slot]) continue;
        ++counts.count;
        counts.total += bytes;
    }
    for (const auto& each : *categories_) {
        const auto range = index_.range(each);
        if (!range) continue;
        for (std::size_t p = range->first; p < range->first + range->count; ++p) {
            if (!selectedAt(p)) continue;
            counts.nouns.insert(ManagerFooter::noun(each.id));
            break;
        }
        if (&each != current) continue;
        for (std::size_t p = range->first; p < range->first + range->count && !counts.currentHasSize; ++p) {
            counts.currentHasSize = index_.size(p) > 0;
        }
    }
    footer_ = ManagerFooter::summarize(controller_.definition(), current, counts,
                                       [&] { return primaryTitle(current, counts.count); });
}

std::string ManagerScreen::primaryTitle(const CleanCategory* current, std::int64_t count) const {
    const ModuleDefinition& definition = controller_.definition();
    if (definition.managerActionTitle || !definition.actionTitleForSelection) {
        return ManagerFooter::primaryTitle(definition, {}, current);
    }
    if (count > 0) {
        // Titled by the selected items: only modules whose title depends on them copy them.
        std::vector<CleanItem> selected;
        for (const auto& item : controller_.selectionSnapshot().items) {
            const std::uint32_t slot = controller_.slotOf(item.id);
            if (slot < shownSlots_.size() && shownSlots_[slot]) selected.push_back(item);
        }
        return ManagerFooter::primaryTitle(definition, selected, current);
    }
    // Nothing selected: titled by the shown category's items, which stay as they are until the
    // result changes.
    const std::size_t key = current ? static_cast<std::size_t>(current - categories_->data()) : categories_->size();
    auto cached = idleTitles_.find(key);
    if (cached == idleTitles_.end()) {
        cached = idleTitles_.emplace(key, ManagerFooter::primaryTitle(definition, {}, current)).first;
    }
    return cached->second;
}

QString ManagerScreen::title() const {
    if (const auto& scope = controller_.managerScope()) return q(scope->title);
    return q(controller_.definition().managerTitle);
}

QString ManagerScreen::layoutName() const {
    const CleanCategory* shown = category();
    if (!shown) return QStringLiteral("none");
    switch (layout(*shown, &index_)) {
        case Layout::grouped:
            return QStringLiteral("grouped");
        case Layout::filtered:
            return QStringLiteral("filtered");
        case Layout::updates:
            return QStringLiteral("updates");
    }
    return {};
}

QString ManagerScreen::columnsKind() const {
    switch (columns_.kind) {
        case Columns::Kind::filtered:
            return QStringLiteral("filtered");
        case Columns::Kind::updates:
            return QStringLiteral("updates");
        case Columns::Kind::single:
            return QStringLiteral("single");
        case Columns::Kind::grouped:
            return QStringLiteral("grouped");
        case Columns::Kind::similarImages:
            return QStringLiteral("similarImages");
    }
    return {};
}

QString ManagerScreen::categoryID() const {
    const CleanCategory* shown = category();
    return shown ? q(shown->id) : QString();
}

QVariantMap ManagerScreen::categoryHeading() const {
    const CleanCategory* shown = category();
    if (!shown) return {};
    return {{"title", q(DataManagerView::title(*shown, controller_.definition().module))},
            {"description", q(shown->summary)},
            {"note", q(shown->note.value_or(std::string()))}};
}

QVariantMap ManagerScreen::itemHeading() const {
    const CleanCategory* shown = category();
    if (!shown || shown->id == "duplicates") return {};
    if (columns_.kind == Columns::Kind::single) return categoryHeading();
    const CleanGroup* current = currentGroup(shownGroups(shown, showKind_, &index_), controller_.managerGroupID());
    if (!current) return {};
    return {{"title", q(current->title)},
            {"description", q(current->subtitle.value_or(std::string()))},
            {"note", QString()}};
}

bool ManagerScreen::hasCurrentGroup() const {
    return currentGroup(shownGroups(category(), showKind_, &index_), controller_.managerGroupID()) != nullptr;
}

void ManagerScreen::setQuery(const QString& query) {
    if (query.toStdString() == query_) return;
    query_ = query.toStdString();
    emit queryChanged();
    refresh();
}

QVariantList ManagerScreen::sortKeys() const {
    QVariantList keys;
    for (auto key : DataManagerView::sortKeys(category())) {
        keys.push_back(QVariantMap{{"raw", q(toRaw(key))}, {"title", q(DataManagerView::title(key))}});
    }
    return keys;
}

QString ManagerScreen::sortKey() const { return q(toRaw(sortInForce(inputs()).key)); }
QString ManagerScreen::sortTitle() const { return q(DataManagerView::title(sortInForce(inputs()).key)); }
bool ManagerScreen::sortAscending() const { return sortInForce(inputs()).ascending; }

void ManagerScreen::chooseSortKey(const QString& raw) {
    const auto key = sortKeyFromRaw(raw.toStdString());
    if (!key) return;
    SortChoice choice = sortInForce(inputs());
    choice.key = *key;
    sortOverride_ = choice;
    refresh();
}

void ManagerScreen::chooseAscending(bool ascending) {
    SortChoice choice = sortInForce(inputs());
    choice.ascending = ascending;
    sortOverride_ = choice;
    refresh();
}

void ManagerScreen::setFilterID(const QString& id) {
    if (id.toStdString() == filterID_) return;
    filterID_ = id.toStdString();
    refresh();
}

void ManagerScreen::setShowKind(const QString& kind) {
    const auto chosen = optionalOf(kind);
    if (chosen == showKind_) return;
    showKind_ = chosen;
    controller_.setManagerGroupID(std::nullopt);
    refresh();
}

QString ManagerScreen::showValue() const { return q(ShowFilterControl::valueTitle(showKind_)); }

QVariantList ManagerScreen::showMenu() const {
    QVariantList entries;
    const CleanCategory* shown = category();
    if (!shown) return entries;
    for (const auto& entry : ShowFilterControl::menuItems(*shown, showKind_)) {
        entries.push_back(QVariantMap{{"title", q(entry.title)},
                                      {"detail", q(entry.detail)},
                                      {"checked", entry.checked},
                                      {"isSeparator", entry.isSeparator},
                                      {"kind", q(entry.kind.value_or(std::string()))}});
    }
    return entries;
}

void ManagerScreen::setFocusedItemID(const QString& id) {
    const auto chosen = optionalOf(id);
    if (chosen == focusedID_) return;
    focusedID_ = chosen;
    const CleanItem* focused = focusedItem(visible_, focusedID_);
    itemsModel_.setFocusedID(focused ? focused->id : std::string());
    emit changed();
}

QVariantMap ManagerScreen::focusedUpdate() const {
    const CleanItem* item = focusedItem(visible_, focusedID_);
    if (!item || !item->update) return {};
    const UpdateInfo& info = *item->update;
    QVariantMap map{{"id", q(item->id)},
                    {"name", q(item->name)},
                    {"source", q(info.source)},
                    {"currentVersion", q(info.currentVersion)},
                    {"newVersion", q(info.newVersion)},
                    {"releaseDate", info.releaseDate ? q(ItemRow::dateText(info.releaseDate)) : QString()},
                    {"size", info.size && *info.size >= 1 ? q(SizeFormat::standard(*info.size)) : QString()},
                    {"notes", q(info.notes.value_or(std::string()))}};
    QVariantList shots;
    for (const auto& url : info.screenshots) {
        // Only secure web addresses are loaded; anything else keeps its placeholder.
        const QUrl parsed(q(url), QUrl::StrictMode);
        const bool https = parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
        shots.push_back(QVariantMap{{"key", q(url)}, {"url", https ? parsed.toString() : QString()}});
    }
    map.insert("screenshots", shots);
    return map;
}

SelectionState ManagerScreen::visibleState() const {
    // The state of the listed items as the controller judges each one, without copying them.
    if (visible_.empty()) return SelectionState::off;
    bool anyOn = false;
    bool anyOff = false;
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        const SelectionState state = controller_.itemSelectionState(*visible_[i], slots_[visiblePositions_[i]]);
        if (state == SelectionState::mixed) return SelectionState::mixed;
        (state == SelectionState::on ? anyOn : anyOff) = true;
        if (anyOn && anyOff) return SelectionState::mixed;
    }
    return anyOn ? SelectionState::on : SelectionState::off;
}

void ManagerScreen::updateSelectMenu() {
    // Smartness and the recommended items from the index: the selection's bits against each
    // item's default, without reading the items.
    bool smart = !visiblePositions_.empty();
    bool anyRecommended = false;
    for (const auto p : visiblePositions_) {
        smart = smart && selectedAt(p) == index_.selectedByDefault(p);
        anyRecommended = anyRecommended || index_.recommendedKeep(p);
    }
    const SelectionState state = visibleState();
    selectLabel_ = q(SelectionControl::label(smart, state));
    selectEntries_.clear();
    for (const auto& entry : SelectionControl::menuEntries(anyRecommended, smart, state)) {
        selectEntries_.push_back(
            QVariantMap{{"id", q(entry.id)}, {"title", q(entry.title)}, {"enabled", entry.enabled}});
    }
}

QString ManagerScreen::emptyText() const { return q(emptyListText(query_)); }

QString ManagerScreen::module() const { return q(toRaw(controller_.definition().module)); }

void ManagerScreen::chooseCategory(const QString& id) { controller_.setManagerCategoryID(id.toStdString()); }
void ManagerScreen::chooseGroup(const QString& id) { controller_.setManagerGroupID(id.toStdString()); }

void ManagerScreen::changeSelection(const std::function<void()>& change) {
    batching_ = true;
    change();
    batching_ = false;
    refreshQueued_ = false;
    refreshSelection();
}

void ManagerScreen::toggle(int row) {
    const CleanItem* item = itemsModel_.at(row);
    if (!item) return;
    const std::string id = item->id;
    changeSelection([&] { controller_.setSelected({id}, controller_.selection().count(id) == 0); });
}

void ManagerScreen::applySelection(const QString& entryID) {
    // By slot, from the index: neither the items nor their ids are read.
    std::vector<SelectionControl::Target> targets;
    targets.reserve(visiblePositions_.size());
    bool slotted = true;
    for (const auto p : visiblePositions_) {
        slotted = slotted && slots_[p] != ModuleController::kNoSlot;
        targets.push_back({slots_[p], index_.selectedByDefault(p), index_.recommendedKeep(p)});
    }
    if (!slotted) {
        const std::vector<const CleanItem*> items = visible_;
        changeSelection([&] { SelectionControl::apply(entryID.toStdString(), items, controller_); });
        return;
    }
    changeSelection([&] { SelectionControl::apply(entryID.toStdString(), targets, controller_); });
}

void ManagerScreen::primary() {
    if (footer_.closesManager) {
        controller_.closeManager();
    } else if (footer_.buttonEnabled) {
        controller_.run();
    }
}

void ManagerScreen::back() { controller_.closeManager(); }

void ManagerScreen::reveal(const QString& path) { FileReveal::reveal(path.toStdString(), reveal_); }

void ManagerScreen::revealItem(int row) {
    const CleanItem* item = itemsModel_.at(row);
    if (item && !item->paths.empty()) FileReveal::reveal(item->paths.front(), reveal_);
}

void ManagerScreen::excludeFinding(int row) {
    const CleanItem* found = itemsModel_.at(row);
    if (!found || !found->threatEvidence) return;
    const CleanItem item = *found;  // the scan below replaces the result
    std::string failure;
    if (!exclude_) {
        failure = sorvanto::tr("Threat exceptions are not available.");
    } else {
        try {
            exclude_(item);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!failure.empty()) {
        // Shown on this screen, where the user asked; the controller's error stays in step.
        actionError_ = q(sorvanto::tr("The files could not be excluded from threat scans.") + " " + failure);
        emit actionErrorChanged();
        return;
    }
    controller_.startScan();
}

void ManagerScreen::dismissError() {
    if (actionError_.isEmpty()) return;
    actionError_.clear();
    emit actionErrorChanged();
}

}  // namespace sorvanto
