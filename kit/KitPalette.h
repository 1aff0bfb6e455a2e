/*
 * Exposes the C++ palette to QML as a singleton of read-only properties and a few colour helpers.
 * The object stores no colours: getters and helpers such as lighter call Palette anew, while white
 * and rgb build their colour here.
 */
#pragma once
// The palette as QML reads it: `Colors.blueAccent`, `Colors.lighter(color, 0.2)`. (QtQuick already
// has a type named Palette, the controls' colour roles, so the QML name is Colors.)

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "kit/Palette.h"

namespace sorvanto {

// Declares the property and its getter from one word, so that word must also be the name of a
// static function in Palette. CONSTANT promises QML that the value stays the same: there is no
// change signal, and a colour that could vary at run time would leave bindings with the old value.
#define SORVANTO_PALETTE_COLOR(member)             \
    Q_PROPERTY(QColor member READ member CONSTANT) \
    QColor member() const { return Palette::member(); }

class KitPalette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Colors)
    QML_SINGLETON

public:
    using QObject::QObject;

    SORVANTO_PALETTE_COLOR(surfaceTop)
    SORVANTO_PALETTE_COLOR(surfaceBottom)
    SORVANTO_PALETTE_COLOR(surfaceInset)
    SORVANTO_PALETTE_COLOR(surfaceSelection)
    SORVANTO_PALETTE_COLOR(surfaceHover)
    SORVANTO_PALETTE_COLOR(controlFill)
    SORVANTO_PALETTE_COLOR(blueAccent)
    SORVANTO_PALETTE_COLOR(blueAction)
    SORVANTO_PALETTE_COLOR(blueActionBottom)
    SORVANTO_PALETTE_COLOR(blueActionDisabled)
    SORVANTO_PALETTE_COLOR(textPrimary)
    SORVANTO_PALETTE_COLOR(textSecondary)
    SORVANTO_PALETTE_COLOR(textTertiary)
    SORVANTO_PALETTE_COLOR(glassFill)
    SORVANTO_PALETTE_COLOR(glassStroke)
    SORVANTO_PALETTE_COLOR(separator)
    SORVANTO_PALETTE_COLOR(badgePink)
    SORVANTO_PALETTE_COLOR(yellow1)
    SORVANTO_PALETTE_COLOR(upTrend)
    SORVANTO_PALETTE_COLOR(accentGradientTop)
    SORVANTO_PALETTE_COLOR(accentGradientBottom)
    Q_PROPERTY(double surfaceOpacity READ surfaceOpacity CONSTANT)
    double surfaceOpacity() const { return Palette::kSurfaceOpacity; }

    Q_INVOKABLE QColor lighter(const QColor& color, double amount) const { return Palette::lighter(color, amount); }
    Q_INVOKABLE QColor darker(const QColor& color, double amount) const { return Palette::darker(color, amount); }
    Q_INVOKABLE QColor withOpacity(const QColor& color, double opacity) const {
        return Palette::withOpacity(color, opacity);
    }
    // White at an opacity.
    Q_INVOKABLE QColor white(double opacity) const { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
    // An opaque sRGB colour from 0-255 components.
    Q_INVOKABLE QColor rgb(int r, int g, int b, double opacity = 1.0) const {
        // Dividing by 255.0f keeps the fraction; integer division would turn components below 255
        // into 0. For example rgb(255, 128, 0) becomes about 1.0, 0.502 and 0.0.
        return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, static_cast<float>(opacity));
    }
};

#undef SORVANTO_PALETTE_COLOR

}  // namespace sorvanto
