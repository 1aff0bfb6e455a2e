/*
 * Owns the ManagerScreen of the current ModuleController and gives QML values computed from both,
 * such as theme colours, row style, alternate actions and group sizes. setController drives the
 * life cycle: it drops the old connections and screen, builds a new screen, finds the starting
 * group row and connects the signals. Controller signals raise a revision number, while screen
 * changes go out as layoutChanged. Without a controller or screen, the getters that need them
 * return an empty or "not present" result.
 */
#include "ui/manager/ManagerSession.h"

#include <QColor>
#include <QQmlEngine>

#include "orchestration/ModuleTheme.h"
#include "platform/Localization.h"
#include "ui/manager/DataManagerView.h"
#include "platform/SizeFormat.h"
#include "ui/manager/ImageThumbnails.h"

namespace sorvanto {

namespace {

// Components are fractions from 0 to 1, not 0 to 255, so 0.5 is half intensity.
QColor color(const ThemeColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}

// There is no default case, so a compiler can warn when a new enumerator lacks a name; the final
// return covers values outside the enum.
QString detailName(RowStyle::Detail detail) {
    switch (detail) {
        case RowStyle::Detail::text:
            return QStringLiteral("text");
        case RowStyle::Detail::breadcrumb:
            return QStringLiteral("breadcrumb");
        case RowStyle::Detail::none:
            return QStringLiteral("none");
    }
    return {};
}

// "hidden" is a name in its own right and differs from the empty string returned for an unknown
// value.
QString badgeName(RowStyle::SmartBadge badge) {
    switch (badge) {
        case RowStyle::SmartBadge::recommended:
            return QStringLiteral("recommended");
        case RowStyle::SmartBadge::always:
            return QStringLiteral("always");
        case RowStyle::SmartBadge::hidden:
            return QStringLiteral("hidden");
    }
    return {};
}

}  // namespace

ManagerSession::ManagerSession(QObject* parent) : QObject(parent) {}

// Connections are cut before the screen goes, so no slot runs on a half-destroyed session.
// QObject's own destructor would cut them only after the members are gone.
ManagerSession::~ManagerSession() {
    for (const auto& connection : connections_) disconnect(connection);
    screen_.reset();
}

// The engine takes ownership of the provider, so nothing deletes it here. The check keeps a second
// call from replacing a provider already in use.
void ManagerSession::installEngine(QQmlEngine& engine) {
    if (!engine.imageProvider(QStringLiteral("thumbnail"))) {
        engine.addImageProvider(QStringLiteral("thumbnail"), new ImageThumbnails::Provider);
    }
}

// The cast yields null for an object of another type, which then clears the session just as
// passing null does.
void ManagerSession::setControllerObject(QObject* controller) {
    setController(qobject_cast<ModuleController*>(controller));
}

void ManagerSession::setController(ModuleController* controller) {
    // Setting the same controller again keeps the screen with its search, filter and sort state.
    if (controller == controller_) return;
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    // The old screen refers to the old controller, so it is dropped before controller_ changes.
    screen_.reset();
    controller_ = controller;
    // Stays -1 when the controller names no group or the named one is not among the shown groups.
    // With shown groups a, b, c and c wanted, it becomes 2.
    initialGroupRow_ = -1;
    if (controller_) {
        // The screen's own state starts fresh for each controller the view is built for.
        screen_ = std::make_unique<ManagerScreen>(*controller_);
        const auto groups = DataManagerView::shownGroups(
            DataManagerView::shownCategory(screen_->categories(), controller_->managerCategoryID()), std::nullopt);
        if (const auto& wanted = controller_->managerGroupID()) {
            for (std::size_t i = 0; i < groups.size(); ++i) {
                if (groups[i]->id == *wanted) initialGroupRow_ = static_cast<int>(i);
            }
        }
        // Connected once the screen is built, so signals from its constructor are not forwarded.
        // The handles are kept so that the next setController or the destructor can cut them.
        connections_ << connect(screen_.get(), &ManagerScreen::changed, this, &ManagerSession::layoutChanged);
        connections_ << connect(controller_, &ModuleController::selectionRevisionChanged, this, &ManagerSession::bump);
        connections_ << connect(controller_, &ModuleController::alternateActionIDsChanged, this, &ManagerSession::bump);
        connections_ << connect(controller_, &QObject::destroyed, this, [this] {
            // The screen holds the controller by reference: it goes first.
            screen_.reset();
            emit controllerChanged();
        });
    }
    // Emitted last, and for a null controller too, so handlers find the new screen and group row
    // already in place.
    emit controllerChanged();
    emit layoutChanged();
}

// The number rises before the signal, so a handler reads the new value.
void ManagerSession::bump() {
    ++revision_;
    emit revisionChanged();
}

// Needs only the controller's module, so it works without a screen.
QVariantMap ManagerSession::theme() const {
    if (!controller_) return {};
    const auto theme = ModuleTheme::of(controller_->definition().module);
    return {{"shape", QString::fromLatin1(toRaw(theme.shape))},
            {"iconTop", color(theme.iconTop)},
            {"iconBottom", color(theme.iconBottom)}};
}

QVariantMap ManagerSession::rowStyle() const {
    if (!controller_ || !screen_) return {};
    const CleanCategory* shown =
        DataManagerView::shownCategory(screen_->categories(), controller_->managerCategoryID());
    // The "filtered" layout takes its style from the category alone; every other layout also
    // depends on the module.
    const RowStyle style = screen_->columnsKind() == QLatin1String("filtered")
                               ? DataManagerView::filteredItemStyle(shown)
                               : DataManagerView::groupItemStyle(shown, controller_->definition().module);
    return {{"detail", detailName(style.detail)},
            {"showsDate", style.showsDate},
            {"reservesDisclosure", style.reservesDisclosure},
            {"smartBadge", badgeName(style.smartBadge)},
            {"groupsAppFiles", style.groupsAppFiles}};
}

// The row counts in the screen's item model. When "present" is false the other keys are missing,
// so QML has to test it first.
QVariantMap ManagerSession::alternate(int row) const {
    const CleanItem* item = screen_ ? screen_->items().at(row) : nullptr;
    if (!item || !item->alternateAction || !controller_) return {{"present", false}};
    const AlternateItemAction& action = *item->alternateAction;
    return {{"present", true},
            {"itemID", QString::fromStdString(item->id)},
            {"primaryTitle", QString::fromStdString(action.primaryTitle)},
            {"title", QString::fromStdString(action.title)},
            {"explanation", QString::fromStdString(action.explanation)},
            {"usingAlternate", controller_->alternateActionIDs().count(item->id) > 0}};
}

void ManagerSession::setAlternate(int row, bool on) {
    const CleanItem* item = screen_ ? screen_->items().at(row) : nullptr;
    if (!item || !controller_) return;
    const CleanItem copy = *item;  // the call may refresh the listed items
    controller_->setAlternateAction(on, copy);
}

// Adds up every item of the group, whatever the search, filter or selection: sizes 1000 and 2000
// give the text for 3000. An empty group gives the text for 0, an unknown id an empty string.
QString ManagerSession::groupSizeText(const QString& groupID) const {
    if (!controller_ || !screen_) return {};
    const CleanCategory* shown =
        DataManagerView::shownCategory(screen_->categories(), controller_->managerCategoryID());
    if (!shown) return {};
    const std::string id = groupID.toStdString();
    for (const auto& group : shown->groups) {
        if (group.id != id) continue;
        std::int64_t total = 0;
        for (const auto& item : group.items) total += item.size;
        return QString::fromStdString(SizeFormat::standard(total));
    }
    return {};
}

// The text is translated before the version goes in, so a translation can place it anywhere: "2.1"
// gives "Version 2.1" in English. The placeholder is not Qt's %1 form, so QString::arg would not
// fill it.
QString ManagerSession::versionText(const QString& version) const {
    QString text = QString::fromStdString(sorvanto::tr("Version %@"));
    return text.replace(QLatin1String("%@"), version);
}

}  // namespace sorvanto
