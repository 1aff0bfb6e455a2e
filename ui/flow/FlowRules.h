#pragma once
// The flow screens' rules for QML that do not belong to one controller: the hero's motion and
// artwork, the light sweep, the clean log sheet's and the Full Disk Access banner's texts and
// measures, and the banner's action. QML reads them through the FlowRules singleton.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class FlowRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap hero READ hero CONSTANT)
    Q_PROPERTY(QVariantMap logSheet READ logSheet CONSTANT)
    Q_PROPERTY(QVariantMap banner READ banner CONSTANT)
    Q_PROPERTY(QVariantMap intro READ intro CONSTANT)

public:
    using QObject::QObject;

    // Constants of the hero's frame, shadow, band and hover.
    QVariantMap hero() const;
    QVariantMap logSheet() const;
    // The banner's symbol, texts and measures.
    QVariantMap banner() const;
    QVariantMap intro() const;

    // Whether the module (a raw value) draws a hero; an unknown name draws none.
    Q_INVOKABLE bool drawsHero(const QString& module) const;
    // image://artwork/Hero-<module>, or empty for a module without one.
    Q_INVOKABLE QString heroSource(const QString& module) const;
    Q_INVOKABLE QString artworkSource(const QString& name) const;
    Q_INVOKABLE bool heroIsLive(bool animating, bool reduceMotion, bool sceneActive) const;
    // Seconds between two times given in milliseconds (as QML's Date.now()).
    Q_INVOKABLE double heroElapsed(bool live, double nowMilliseconds, double startedAtMilliseconds) const;
    // shadowWidth, shadowOpacity, tilt, turn, offsetX, offsetY, scale, sweepShown.
    Q_INVOKABLE QVariantMap heroPose(const QString& module, double t, bool live, bool hovering) const;
    // offsetX, opacity.
    Q_INVOKABLE QVariantMap lightSweep(double t) const;

    // The intro's entrance, 0 to about 1, at a time since the screen was shown.
    Q_INVOKABLE double introEntrance(double secondsSinceShown) const;

    // The banner's "Allow Access": asks the permission centre to present the setup.
    Q_INVOKABLE void allowFullDiskAccess(QObject* permissions) const;
};

}  // namespace sorvanto
