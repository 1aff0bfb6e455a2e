#pragma once
// The fixed colours every screen draws from. The application is always drawn dark; there is no
// light variant of any value here. QML reads them through the Colors singleton (KitPalette).

#include <QColor>

namespace sorvanto::Palette {

// Opaque sRGB colours.
QColor surfaceTop();          // (36, 43, 80)
QColor surfaceBottom();       // (23, 29, 56)
QColor surfaceInset();        // (28, 35, 66)
QColor surfaceSelection();    // (64, 78, 128)
QColor surfaceHover();        // (48, 59, 100)
QColor controlFill();         // (48, 58, 97)
QColor blueAccent();          // (169, 187, 255)
QColor blueAction();          // (89, 111, 231)
QColor blueActionBottom();    // (67, 86, 191)
QColor blueActionDisabled();  // (53, 65, 107)
QColor yellow1();             // (255, 208, 44)
QColor upTrend();             // (109, 255, 115)
// The badge colour is the blue accent; the name is historical.
QColor badgePink();

// White at a strength.
QColor textPrimary();    // 1
QColor textSecondary();  // 0.7
QColor textTertiary();   // 0.5
QColor glassFill();      // 0.08
QColor glassStroke();    // 0.12
QColor separator();      // 0.1

// The panel background runs from surfaceTop to surfaceBottom, both at this opacity, from the
// top-leading to the bottom-trailing corner.
inline constexpr double kSurfaceOpacity = 0.97;

// blueAction, then blueActionBottom: drawn top to bottom by the buttons.
QColor accentGradientTop();
QColor accentGradientBottom();

// Each sRGB component moved towards 1 by `amount` (r + (1 - r) * amount), opacity kept. Neither
// the amount nor the result is clamped. A colour that cannot be read in sRGB counts as white.
QColor lighter(const QColor& color, double amount);

// Each sRGB component scaled by (1 - amount), opacity kept; unclamped. A colour that cannot be
// read in sRGB counts as black.
QColor darker(const QColor& color, double amount);

// The colour at `opacity` times its own alpha (white when it cannot be read in sRGB).
QColor withOpacity(const QColor& color, double opacity);

}  // namespace sorvanto::Palette
