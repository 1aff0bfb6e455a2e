/*
 * Turns one listed item of the controller's result into the values and rows that QML binds to, and
 * sends the user's choices back through the controller. Reads go through current(), which computes
 * a State once and keeps it until invalidate drops it. Writes look the item up again, change the
 * controller and leave the refresh to its signals, which lead back to invalidate. Opening and
 * closing a kind group changes only this object, so that path calls invalidate itself.
 */
#include "ui/manager/AppFileListView.h"

#include <QVariantMap>

#include "orchestration/ModuleController.h"
#include "ui/manager/AppFileKindRow.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

QString stateName(SelectionState state) {
    switch (state) {
        case SelectionState::off:
            return QStringLiteral("off");
        case SelectionState::mixed:
            return QStringLiteral("mixed");
        case SelectionState::on:
            return QStringLiteral("on");
    }
    // Reached only by a value outside the three enumerators, which then reads as off.
    return QStringLiteral("off");
}

}  // namespace

AppFileListView::AppFileListView(QObject* parent)
    : QObject(parent),
      groupModel_({"id", "kind", "title", "checkState", "selectable", "expanded", "selectionID", "disclosureID",
                   "accessibleName", "files"}) {}

void AppFileListView::setServices(AppFileList::Services services) {
    services_ = std::move(services);
    // The cached state was computed with the previous callbacks, so its explanations and review
    // marks have to be worked out again.
    invalidate();
}

QObject* AppFileListView::controllerObject() const { return controller_.data(); }

void AppFileListView::setControllerObject(QObject* controller) {
    // The cast gives null for an object of another type, so such a value detaches the view just as
    // null does.
    setController(qobject_cast<ModuleController*>(controller));
}

void AppFileListView::setController(ModuleController* controller) {
    if (controller_ == controller) return;
    // Without this, a controller that is no longer shown would keep dropping the cache and
    // queueing updates here.
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) {
        // Every selection write moves the revision; a new result can replace the listed item.
        connect(controller_, &ModuleController::selectionRevisionChanged, this, &AppFileListView::invalidate);
        connect(controller_, &ModuleController::resultChanged, this, &AppFileListView::invalidate);
        // The QPointer turns null when the controller dies, but the cached state would still show
        // its item until something drops it.
        connect(controller_, &QObject::destroyed, this, &AppFileListView::invalidate);
    }
    emit controllerChanged();
    invalidate();
}

void AppFileListView::setItemID(const QString& id) {
    if (itemID_ == id) return;
    itemID_ = id;
    // Open groups are stored by kind alone, so without this the next item would start with the
    // same kinds open.
    expanded_.clear();
    emit itemIDChanged();
    invalidate();
}

// Drops the cached state at once, so a read straight after a change computes fresh values, but
// queues the notification. Ten selection writes in one turn of the event loop thus cause ten
// resets and one model update with one changed signal.
void AppFileListView::invalidate() {
    state_.reset();
    if (signalQueued_) return;
    signalQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work below, so that an invalidation raised while the model
            // updates or a listener reacts queues another round instead of being lost.
            signalQueued_ = false;
            QList<QVariantMap> rows;
            for (const auto& group : current().groups) {
                QVariantMap row = group.toMap();
                // The model matches rows by "id", and a kind occurs at most once among the groups,
                // so it serves as the key.
                row.insert(QStringLiteral("id"), row.value(QStringLiteral("kind")));
                rows.append(row);
            }
            groupModel_.update(rows);
            emit changed();
        },
        Qt::QueuedConnection);
}

// Hands out a copy, so a caller can keep using the item while its own write changes the
// controller. A value here also proves that controller_ is set, which the methods below rely on
// when they dereference it without a test. The first item with the id wins.
std::optional<CleanItem> AppFileListView::listedItem() const {
    if (!controller_ || !controller_->result() || itemID_.isEmpty()) return std::nullopt;
    const std::string id = itemID_.toStdString();
    for (const auto& category : controller_->result()->categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.id == id) return item;
            }
        }
    }
    return std::nullopt;
}

const AppFileListView::State& AppFileListView::current() const {
    if (!state_) state_ = compute();
    return *state_;
}

AppFileListView::State AppFileListView::compute() const {
    State state;
    state.item = listedItem();
    // Without an item the default State stands: no sections, no groups, and available() is false.
    if (!state.item) return state;
    const CleanItem& item = *state.item;
    const ModuleController& controller = *controller_;
    state.sections = AppManagementOptions::sections(item, controller, services_.needsReview);
    // The groups are built from the reviewed form of the item, whereas the sections above read the
    // item as listed.
    state.kinds = AppFileList::kindGroups(controller.reviewItem(item));
    for (const auto& group : state.kinds) {
        const auto header = AppFileKindRow::header(group.resources, item, controller);
        QVariantList files;
        for (const auto& row :
             AppFileKindRow::files(group.resources, item, controller, services_.needsReview, services_.explanation)) {
            files.append(QVariantMap{
                {"path", q(row.path)},
                {"explanation", q(row.explanation)},
                {"checked", row.checked},
                {"enabled", row.enabled},
                {"needsReview", row.needsReview},
                {"locked", row.locked},
                {"selectionID", q(AppFileList::fileSelectionID(item.id, row.path))},
                {"tooltip", q(row.tooltip)},
            });
        }
        state.groups.append(QVariantMap{
            {"kind", q(toRaw(group.kind))},
            {"title", q(title(group.kind))},
            {"checkState", stateName(header.state)},
            {"selectable", header.enabled},
            {"expanded", expanded_.count(group.kind) > 0},
            {"selectionID", q(AppFileList::groupSelectionID(item.id, group.kind))},
            {"disclosureID", q(AppFileList::groupDisclosureID(item.id, group.kind))},
            {"accessibleName", q(AppFileList::groupAccessibilityName(item.name, group.kind))},
            {"files", files},
        });
    }
    return state;
}

QString AppFileListView::itemName() const {
    const auto& item = current().item;
    return item ? q(item->name) : QString();
}

QString AppFileListView::resetSwitchID() const { return q(AppFileList::resetSwitchID(itemID_.toStdString())); }

QStringList AppFileListView::extensionLines() const {
    QStringList lines;
    for (const auto& line : current().sections.extensionLines) lines.append(q(line));
    return lines;
}

void AppFileListView::setResetMode(bool on) {
    const auto item = listedItem();
    // The sections are computed afresh, so a call for an item that offers no reset switch changes
    // nothing.
    if (!item || !AppManagementOptions::sections(*item, *controller_, services_.needsReview).uninstallOrReset) return;
    controller_->setReset(on, *item);
}

void AppFileListView::setPreserve(const QString& field, bool value) {
    const auto item = listedItem();
    // An unknown field name gives no value and the call ends without a write.
    const auto which = AppManagementOptions::preserveFromRaw(field.toStdString());
    if (!item || !which) return;
    const auto fallback = AppManagementOptions::fallback(*item, *controller_);
    AppManagementOptions::write(*item, *controller_, fallback, *which, value);
}

void AppFileListView::confirmFileProvider(bool confirmed) {
    if (const auto item = listedItem()) controller_->confirmFileProvider(confirmed, *item);
}

void AppFileListView::toggleGroup(const QString& kind) {
    const auto item = listedItem();
    const auto which = appFileKindFromRaw(kind.toStdString());
    if (!item || !which) return;
    // kindGroups returns copies, so the group passed on stays valid while clickGroup changes the
    // controller.
    for (const auto& group : AppFileList::kindGroups(controller_->reviewItem(*item))) {
        if (group.kind == *which) AppFileKindRow::clickGroup(group.resources, *item, *controller_);
    }
}

void AppFileListView::toggleExpanded(const QString& kind) {
    const auto which = appFileKindFromRaw(kind.toStdString());
    if (!which) return;
    // erase returns how many entries it removed: 1 means the group was open and is now closed, 0
    // means it was closed and gets inserted.
    if (!expanded_.erase(*which)) expanded_.insert(*which);
    invalidate();
}

void AppFileListView::toggleFile(const QString& path) {
    const auto item = listedItem();
    if (!item) return;
    // Only files the reviewed item lists can be flipped from here.
    const std::string target = path.toStdString();
    const auto reviewed = controller_->reviewItem(*item);
    const bool listed = std::any_of(reviewed.resources.begin(), reviewed.resources.end(),
                                    [&](const AppResource& resource) { return resource.path == target; });
    if (listed) AppFileKindRow::clickFile(target, *item, *controller_);
}

void AppFileListView::reveal(const QString& path) {
    // The outcome is not reported; a missing file manager simply shows nothing.
    FileReveal::reveal(path.toStdString(), services_.reveal);
}

void AppFileListView::openExtensionSettings() {
    if (services_.openExtensionSettings) services_.openExtensionSettings();
}

// An unset callback reads as an empty note, the same answer as for a desktop that can open the
// settings.
QString AppFileListView::extensionSettingsNote() const {
    return services_.extensionSettingsNote ? QString::fromStdString(services_.extensionSettingsNote()) : QString();
}

}  // namespace sorvanto
