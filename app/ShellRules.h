#pragma once
// The main window's layout numbers and small rules for QML, as the Shell singleton:
// `Shell.sidebarWidth(collapsed)`, `Shell.badge(controller.phase)`. Everything forwards to
// ShellLayout, which has the unit tests; QML only lays out and draws.

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "platform/WindowButtons.h"

namespace sorvanto {

class PermissionCenter;

class ShellRules : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
    Q_PROPERTY(double windowWidth READ windowWidth CONSTANT)
    Q_PROPERTY(double windowHeight READ windowHeight CONSTANT)
    Q_PROPERTY(double defaultCornerRadius READ defaultCornerRadius CONSTANT)
    Q_PROPERTY(QVariantMap animations READ animations CONSTANT)
    Q_PROPERTY(QVariantMap sidebar READ sidebar CONSTANT)
    // The desktop's button layout is read after the window's first frame: these change then.
    Q_PROPERTY(QVariantMap windowButtons READ windowButtons NOTIFY windowButtonsChanged)
    Q_PROPERTY(QRectF bellFrame READ bellFrame NOTIFY windowButtonsChanged)

public:
    explicit ShellRules(QObject* parent = nullptr);
    ~ShellRules() override;

    // Shows the desktop's title-bar button layout (ShellLayout::setWindowButtons) and tells
    // every Shell singleton. GUI thread only.
    static void setDesktopWindowButtons(const platform::WindowButtons::Layout& layout);

    double windowWidth() const;
    double windowHeight() const;
    double defaultCornerRadius() const;
    // Durations in milliseconds: selection, collapse, setupFade, bellFade, buttonSwap, rowHover,
    // rowSelection, pieProgress.
    QVariantMap animations() const;
    // topPadding, leadingPadding, rowHeight, groupGap, plateCornerRadius, rowSpacing, glyphSize,
    // glyphFrame, titleFontSize, badgeSize, badgeX, badgeY.
    QVariantMap sidebar() const;
    // left and right (the buttons' names, "close" or "minimize", in order from the window's left),
    // size, spacing, inset, top, and leftEnd: where the buttons on the left end (0 without any).
    QVariantMap windowButtons() const;
    QRectF bellFrame() const;

    Q_INVOKABLE double sidebarWidth(bool collapsed) const;
    Q_INVOKABLE double contentWidth(bool collapsed) const;
    Q_INVOKABLE QPointF buttonCenter(bool collapsed) const;
    Q_INVOKABLE QRectF dividerFrame(bool collapsed) const;
    Q_INVOKABLE double moreButtonX(bool bellShown) const;
    Q_INVOKABLE double trailingControlsStart(bool bellShown, bool moreShown) const;

    // The module's display title.
    Q_INVOKABLE QString moduleTitle(const QString& module) const;
    // The sidebar's rows, top to bottom: maps of module, title, gapBefore and top.
    Q_INVOKABLE QVariantList sidebarRows() const;
    Q_INVOKABLE double rowFrameWidth(bool collapsed) const;
    Q_INVOKABLE double rowLeadingPadding(bool collapsed) const;
    Q_INVOKABLE QRectF plateFrame(bool collapsed) const;
    Q_INVOKABLE double badgeOpacity(bool collapsed) const;
    Q_INVOKABLE QString rowHelp(bool collapsed, const QString& title) const;
    // "none", "hovered" or "selected".
    Q_INVOKABLE QString rowPlate(bool selected, bool hovering) const;
    Q_INVOKABLE bool glyphActive(bool selected, bool hovering) const;

    // "none", "dot" or "pie" for a controller phase (its enum value).
    Q_INVOKABLE QString badge(int phase) const;
    Q_INVOKABLE double pieFraction(double progress) const;
    // The pie in the rectangle (x, y, width, height), as SVG path data.
    Q_INVOKABLE QString pieSlice(double x, double y, double width, double height, double fraction) const;

    // The module's glyph: form ("symbol", "tile", "disc"), symbol, tile ("hexagon",
    // "roundedRect", "none"), tileCornerRadius, and the metrics for `size` (symbolSize,
    // tileSide, tileSymbolSize, discSide, dotSide, dotOffsetY, hexagonCornerRadius).
    Q_INVOKABLE QVariantMap glyph(const QString& module, double size) const;
    // bodyTop, bodyBottom, ink.
    Q_INVOKABLE QVariantMap glyphColors(const QString& module, bool active) const;
    // The module theme's colours (base, button, buttonText, ring, tint, accentDark, iconTop,
    // iconBottom, sidebarShadow1, sidebarShadow2) and shape name.
    Q_INVOKABLE QVariantMap theme(const QString& module) const;

    // What the main window does when it comes on screen: re-probe Full Disk Access, and present
    // the permission setup until it was completed once, afterwards while Full Disk Access is
    // missing.
    Q_INVOKABLE void presentPermissionSetupOnFirstLaunch(QObject* permissionCenter) const;
    static void presentPermissionSetupOnFirstLaunch(PermissionCenter& permissions);

signals:
    // The window buttons' layout changed, and with it where the bell and the More button go
    // (moreButtonX and trailingControlsStart answer anew).
    void windowButtonsChanged();
};

}  // namespace sorvanto
