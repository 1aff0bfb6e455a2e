#pragma once
// The results manager of one controller as its QML screen holds it: creates the screen state
// (ManagerScreen) afresh each time the view is built for a controller, and answers what the
// row views ask beyond the list roles: the module's icon theme, the row style in force, an
// item's alternate action.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "orchestration/ModuleController.h"
#include "ui/manager/ManagerScreen.h"

class QQmlEngine;

namespace sorvanto {

class ManagerSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QObject* screen READ screenObject NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap rowStyle READ rowStyle NOTIFY layoutChanged)
    Q_PROPERTY(int initialGroupRow READ initialGroupRow NOTIFY controllerChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit ManagerSession(QObject* parent = nullptr);
    ~ManagerSession() override;

    // Installs the "thumbnail" image provider the manager's pictures load through.
    static void installEngine(QQmlEngine& engine);

    QObject* controllerObject() const { return controller_; }
    void setControllerObject(QObject* controller);
    void setController(ModuleController* controller);
    QObject* screenObject() const { return screen_.get(); }
    ManagerScreen* screen() const { return screen_.get(); }

    // The shape and colours a symbol icon is drawn in: {shape, iconTop, iconBottom}.
    QVariantMap theme() const;
    // The style of the item rows now listed: {detail: "text"|"breadcrumb"|"none", showsDate,
    // reservesDisclosure, smartBadge: "recommended"|"always"|"hidden", groupsAppFiles}.
    QVariantMap rowStyle() const;
    // The row of the group column to scroll to when it is first shown: the group the manager was
    // opened on, when it is listed; -1 otherwise.
    int initialGroupRow() const { return initialGroupRow_; }
    // Moves whenever the selection or the chosen alternate actions change.
    int revision() const { return revision_; }

    // The alternate action of the listed item at `row`: {present, itemID, primaryTitle, title,
    // explanation, usingAlternate}; present is false when the item has none.
    Q_INVOKABLE QVariantMap alternate(int row) const;
    Q_INVOKABLE void setAlternate(int row, bool on);
    // The summed size of a group of the shown category, formatted also when it is zero: what a
    // group cell announces as its value.
    Q_INVOKABLE QString groupSizeText(const QString& groupID) const;
    // "Version 4.2.1": the installed version under an update's name.
    Q_INVOKABLE QString versionText(const QString& version) const;

signals:
    void controllerChanged();
    void layoutChanged();
    void revisionChanged();

private:
    void bump();

    QPointer<ModuleController> controller_;
    std::unique_ptr<ManagerScreen> screen_;
    QList<QMetaObject::Connection> connections_;
    int initialGroupRow_ = -1;
    int revision_ = 0;
};

}  // namespace sorvanto
