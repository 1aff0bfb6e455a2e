#pragma once
// The big action button of the main window as QML reads it: the state of the controller the
// window currently shows (see BigButtonState), followed as that controller and its phase,
// progress, result and selection change. It also carries the strength of the glow behind the
// button, and the module whose theme both are drawn in.
//
// Nothing is computed until a view first reads a property (reading the state may create the
// selected module's controller, which only showing the window should do). From then on every
// change of the inputs recomputes it, and each property notifies only when its value changed.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "orchestration/ModuleController.h"

namespace sorvanto {

class AppState;

class BigButtonModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY symbolChanged)
    // A number from 0 to 1 while the button shows progress, else undefined.
    Q_PROPERTY(QVariant progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    // The module of the controller the button belongs to (its raw value): the button's identity
    // and the theme of the button and its glow.
    Q_PROPERTY(QString module READ module NOTIFY moduleChanged)
    Q_PROPERTY(double glowIntensity READ glowIntensity NOTIFY glowIntensityChanged)

public:
    explicit BigButtonModel(AppState& app);

    bool visible();
    QString title();
    QString symbol();
    QVariant progress();
    bool enabled();
    QString module();
    double glowIntensity();

    // Calls the current state's action once; nothing when there is no button.
    Q_INVOKABLE void press();

signals:
    void visibleChanged();
    void titleChanged();
    void symbolChanged();
    void progressChanged();
    void enabledChanged();
    void moduleChanged();
    void glowIntensityChanged();

private:
    void activate();
    void follow();
    void recompute(bool quietly);

    AppState& app_;
    bool active_ = false;
    QPointer<ModuleController> followed_;
    std::vector<QMetaObject::Connection> connections_;

    bool visible_ = false;
    QString title_;
    QString symbol_;
    QVariant progress_;
    bool enabled_ = false;
    QString module_;
    double glowIntensity_ = 0.25;
};

}  // namespace sorvanto
