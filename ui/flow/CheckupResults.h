#pragma once
// The Checkup results screen as QML reads it: the headline and six tiles, one per Checkup card,
// each with its title, hero artwork module, value and caption, checkbox state and whether it
// shows a checkbox and a Review button. A tick toggles the card's part of the selection; Review
// opens the results manager limited to the card's categories. Everything is read again from the
// controller, the permission state and the switched-off tasks whenever the screen rebuilds.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "modules/checkup/CheckupModule.h"
#include "orchestration/ModuleController.h"

namespace sorvanto {

class CheckupResults : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QString fullDiskAccess READ fullDiskAccess WRITE setFullDiskAccess NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)

public:
    explicit CheckupResults(QObject* parent = nullptr);

    QObject* controllerObject() const { return controller_; }
    void setControllerObject(QObject* controller);
    QString fullDiskAccess() const { return fullDiskAccess_; }
    void setFullDiskAccess(const QString& state);

    QString headline() const;
    QVariantList tiles() const;

    // A tile's width for a screen `width` wide: three tiles and two gaps between side margins.
    Q_INVOKABLE static double tileWidth(double width) { return (width - 61.0 - 32.0) / 3.0; }
    // Re-reads everything (the switched-off tasks are not observed).
    Q_INVOKABLE void refresh() { emit changed(); }
    Q_INVOKABLE void toggle(int index);
    Q_INVOKABLE void review(int index);

    // One tile's status: "Off", "Not checked" or the card's found state.
    static CheckupCards::Status tileStatus(CheckupCard card, const std::vector<CleanCategory>& categories,
                                           const std::set<std::string>& selection,
                                           const std::set<std::string>& disabled, bool fullDiskAccessGranted);
    // The result's categories that belong to a card, in the result's order.
    static std::vector<CleanCategory> categoriesOf(CheckupCard card, const std::vector<CleanCategory>& categories);

signals:
    void controllerChanged();
    void changed();

private:
    QPointer<ModuleController> controller_;
    QString fullDiskAccess_ = QStringLiteral("granted");
};

}  // namespace sorvanto
