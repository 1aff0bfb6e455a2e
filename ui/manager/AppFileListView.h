#pragma once
// The expanded content of an application item row as QML draws it: the management options and
// the file groups of one listed item, read from the module's controller and written back to it.
// The only state kept here is which kind groups are open; it lives as long as the expanded row.
//
// The item is looked up by id in the controller's result, so the views always act on the item
// as listed. Controller changes are gathered into one `changed` signal per turn of the event
// loop; reads in between are always current.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>

#include "model/CleanItem.h"
#include "ui/manager/AppFileList.h"
#include "ui/manager/AppManagementOptions.h"
#include "ui/manager/RowListModel.h"

namespace sorvanto {
class ModuleController;

class AppFileListView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QString itemID READ itemID WRITE setItemID NOTIFY itemIDChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString itemName READ itemName NOTIFY changed)
    Q_PROPERTY(QString resetSwitchID READ resetSwitchID NOTIFY changed)
    Q_PROPERTY(bool showsResetSwitch READ showsResetSwitch NOTIFY changed)
    Q_PROPERTY(bool resetOn READ resetOn NOTIFY changed)
    Q_PROPERTY(bool resetOnly READ resetOnly NOTIFY changed)
    Q_PROPERTY(bool showsPreserve READ showsPreserve NOTIFY changed)
    Q_PROPERTY(bool preservePersonalData READ preservePersonalData NOTIFY changed)
    Q_PROPERTY(bool preserveSupportData READ preserveSupportData NOTIFY changed)
    Q_PROPERTY(bool preservePreferences READ preservePreferences NOTIFY changed)
    Q_PROPERTY(bool showsReviewNote READ showsReviewNote NOTIFY changed)
    Q_PROPERTY(QStringList extensionLines READ extensionLines NOTIFY changed)
    Q_PROPERTY(bool showsFileProvider READ showsFileProvider NOTIFY changed)
    // Why the extension settings cannot be opened on this desktop ("" where they can).
    Q_PROPERTY(QString extensionSettingsNote READ extensionSettingsNote NOTIFY changed)
    Q_PROPERTY(bool fileProviderConfirmed READ fileProviderConfirmed NOTIFY changed)
    Q_PROPERTY(bool optionsEmpty READ optionsEmpty NOTIFY changed)
    // One map per kind group: kind, title, checkState ("off", "mixed", "on"), selectable, expanded,
    // selectionID, disclosureID, accessibleName and files; each file: path, explanation,
    // checked, enabled, needsReview, locked, selectionID, tooltip.
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    // The same groups as a list model whose rows are keyed by kind ("id"), so that a group's
    // delegate outlives selection and option changes.
    Q_PROPERTY(QObject* groupModel READ groupModel CONSTANT)

public:
    explicit AppFileListView(QObject* parent = nullptr);

    void setController(ModuleController* controller);
    void setServices(AppFileList::Services services);

    QObject* controllerObject() const;
    void setControllerObject(QObject* controller);
    QString itemID() const { return itemID_; }
    void setItemID(const QString& id);

    bool available() const { return current().item.has_value(); }
    QString itemName() const;
    QString resetSwitchID() const;
    bool showsResetSwitch() const { return current().sections.uninstallOrReset; }
    bool resetOn() const { return current().sections.resetOn; }
    bool resetOnly() const { return current().sections.resetOnly; }
    bool showsPreserve() const { return current().sections.showsPreserve; }
    bool preservePersonalData() const { return current().sections.preserve.preservePersonalData; }
    bool preserveSupportData() const { return current().sections.preserve.preserveSupportData; }
    bool preservePreferences() const { return current().sections.preserve.preservePreferences; }
    bool showsReviewNote() const { return current().sections.reviewNote; }
    QStringList extensionLines() const;
    bool showsFileProvider() const { return current().sections.fileProvider; }
    bool fileProviderConfirmed() const { return current().sections.fileProviderConfirmed; }
    bool optionsEmpty() const { return current().sections.empty(); }
    QVariantList groups() const { return current().groups; }
    QObject* groupModel() { return &groupModel_; }

    Q_INVOKABLE void setResetMode(bool on);
    // field: "personalData", "supportData" or "preferences".
    Q_INVOKABLE void setPreserve(const QString& field, bool value);
    Q_INVOKABLE void confirmFileProvider(bool confirmed);
    Q_INVOKABLE void toggleGroup(const QString& kind);
    Q_INVOKABLE void toggleExpanded(const QString& kind);
    Q_INVOKABLE void toggleFile(const QString& path);
    Q_INVOKABLE void reveal(const QString& path);
    Q_INVOKABLE void openExtensionSettings();
    QString extensionSettingsNote() const;

signals:
    void controllerChanged();
    void itemIDChanged();
    void changed();

private:
    struct State {
        std::optional<CleanItem> item;
        AppManagementOptions::Sections sections;
        std::vector<AppFileList::KindGroup> kinds;
        QVariantList groups;
    };
    const State& current() const;
    State compute() const;
    void invalidate();
    // The listed item with that id in the controller's result, if any.
    std::optional<CleanItem> listedItem() const;

    QPointer<ModuleController> controller_;
    QString itemID_;
    AppFileList::Services services_ = AppFileList::Services::live();
    std::set<AppFileKind> expanded_;
    mutable std::optional<State> state_;
    RowListModel groupModel_;
    bool signalQueued_ = false;
};

}  // namespace sorvanto
