#pragma once
// The numbers and small rules of the main window that the QML only draws: the fixed canvas, the
// sidebar column and its rows, the divider, the big action button's centre, the glow behind it,
// the collapsed sidebar's status badges with their pie, the module glyphs, the window's own
// close and minimise buttons, its corner radius and its fixed frame. All are points (used as pixels),
// y growing downwards unless stated.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <string>

#include "orchestration/ModuleController.h"
#include "model/ModuleKind.h"
#include "platform/WindowButtons.h"

namespace sorvanto::ShellLayout {

// ---- The canvas ----
inline constexpr double kWindowWidth = 1200;
inline constexpr double kWindowHeight = 720;
inline constexpr double kDefaultCornerRadius = 16;
inline constexpr double kBorderOpacity = 0.12;
// Durations of the window's animations, in milliseconds.
inline constexpr int kSelectionAnimationMs = 350;  // selecting a module
inline constexpr int kCollapseAnimationMs = 400;   // the sidebar collapsing when a scan starts
inline constexpr int kSetupFadeMs = 300;           // the permission setup fading in and out
inline constexpr int kBellFadeMs = 300;
inline constexpr int kButtonSwapMs = 300;  // the big button of another module
inline constexpr int kRowHoverMs = 180;    // ease-out
inline constexpr int kRowSelectionMs = 300;
inline constexpr int kPieProgressMs = 250;  // ease-out

// The sidebar column: 84 wide collapsed, 252 expanded.
double sidebarWidth(bool collapsed);
// The module content area left of it: 1200 less the sidebar.
double contentWidth(bool collapsed);
// The centre of the big action button: centred in the content area, 656 from the top.
QPointF buttonCenter(bool collapsed);
// The hairline at the sidebar's left edge: 1 x 400 at x = 1200 - sidebar, y = 102.
QRectF dividerFrame(bool collapsed);
// The bell: a 32-point tile 12 from the top and 12 from the right edge of the window.
QRectF bellFrame();

// Strength of the glow behind the big button: 0.45 while scanning or working, else 0.25.
double auroraIntensity(ModuleController::Phase phase);

// ---- The sidebar ----
inline constexpr double kSidebarTopPadding = 62;
inline constexpr double kSidebarLeadingPadding = 16;
inline constexpr double kRowHeight = 60;
inline constexpr double kGroupGap = 42;  // between Space Map and My Tools
inline constexpr double kPlateVerticalInset = 5;
inline constexpr double kPlateCornerRadius = 14;
inline constexpr double kRowSpacing = 17;  // between glyph and title
inline constexpr double kGlyphSize = 24;
inline constexpr double kGlyphFrame = 26;
inline constexpr double kTitleFontSize = 14;
inline constexpr double kBadgeSize = 20;
inline constexpr QPointF kBadgeOffset{32, 44};  // from the row's top-left corner

// The nine modules top to bottom: the seven with a scan flow in case order, then My Tools and
// My Activity after the gap.
const std::array<ModuleKind, 9>& sidebarOrder();
// Whether the gap comes before this module's row (My Tools).
bool gapBefore(ModuleKind module);
// The row's top edge below the window's top: 62 for the first, 60 per row, 42 more from My Tools
// on. The last row ends at 644.
double rowTop(ModuleKind module);
// The row's label frame: 52 wide collapsed, 220 expanded, 60 tall; its leading padding 13 or 18.
double rowFrameWidth(bool collapsed);
double rowLeadingPadding(bool collapsed);
// The selection or hover plate inside the row: padded 5 top and bottom, and 0 (collapsed) or 1
// (expanded) left and right of the label frame.
QRectF plateFrame(bool collapsed);
// The badge shows only on collapsed rows.
double badgeOpacity(bool collapsed);
// The tooltip: the title on collapsed rows, nothing on expanded ones.
QString rowHelp(bool collapsed, const QString& title);

enum class Plate { none, hovered, selected };
Plate rowPlate(bool selected, bool hovering);
// The glyph is drawn active for the selected and the hovered row.
bool glyphActive(bool selected, bool hovering);

// ---- The status badge ----
enum class Badge { none, dot, pie };
// results and manager: a glowing dot; scanning and working: a progress pie; otherwise nothing.
Badge badge(ModuleController::Phase phase);
// The pie's fraction: the progress, but never below 0.04 (also when it is not a number).
double pieFraction(double progress);
// A slice from 12 o'clock growing clockwise by min(fraction, 1) of a turn, in the centred square
// of `rect` (radius half its shorter side).
QPainterPath pieSlice(const QRectF& rect, double fraction);

// ---- Module glyphs ----
enum class GlyphForm {
    symbol,  // one symbol painted with the body gradient
    tile,    // a filled tile with a heavy symbol in the ink colour
    disc,    // Cleanup: a disc with a dot
};
enum class TileShape { none, hexagon, roundedRect };

struct Glyph {
    GlyphForm form = GlyphForm::symbol;
    std::string symbol;  // the symbol of the symbol and tile forms
    TileShape tile = TileShape::none;
    double tileCornerRadius = 0;  // of the rounded rectangle, as a fraction of the glyph size
    bool operator==(const Glyph&) const = default;
};
Glyph glyph(ModuleKind module);

// Sizes inside the glyph's square of side `size`.
struct GlyphMetrics {
    double symbolSize;           // 0.86 size
    double tileSide;             // 0.95 size
    double tileSymbolSize;       // 0.42 size
    double discSide;             // 0.92 size
    double dotSide;              // 0.2 size
    double dotOffsetY;           // -0.18 size
    double hexagonCornerRadius;  // 0.2 of the hexagon frame's shorter side
    bool operator==(const GlyphMetrics&) const = default;
};
GlyphMetrics glyphMetrics(double size);

// The glyph's colours from the module theme's tint: a top-to-bottom body gradient and the ink.
struct GlyphColors {
    QColor bodyTop;
    QColor bodyBottom;
    QColor ink;
};
GlyphColors glyphColors(ModuleKind module, bool active);

// ---- Window chrome ----
// The window's own buttons, drawn as the desktop's header bars draw theirs: round, 24 across, 6
// apart, 12 in from the window's side, centred level with the bell (28 below the top).
inline constexpr double kWindowButtonSize = 24;
inline constexpr double kWindowButtonSpacing = 6;
inline constexpr double kWindowButtonInset = 12;
inline constexpr double kWindowButtonTop = 16;
// The buttons the window shows on each side, in the desktop's order: its layout without
// maximise, which the desktop does not offer for a window of one size either. Close alone at the
// right until the application sets the desktop's layout.
platform::WindowButtons::Layout windowButtons();
void setWindowButtons(const platform::WindowButtons::Layout& desktop);
// The width `count` buttons take side by side; 0 for none.
double windowButtonsWidth(std::size_t count);
// Where the buttons on the right begin; 12 in from the right edge without any.
double rightButtonsStart();
// The left edge of the More button (shown where the desktop has no tray): left of the bell while
// the bell shows, else left of the buttons on the right (or where it was beside the bell).
double moreButtonX(bool bellShown);
// Where the window's controls at the top right begin: the More button, the bell or the buttons.
double trailingControlsStart(bool bellShown, bool moreShown);

// A corner radius the system reported is used only from 4 to 40, both included.
std::optional<double> acceptedCornerRadius(std::optional<double> reported);

// A window frame in the system's screen coordinates, y growing upwards.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
};
// The frame made 1200 x 720 with its left and top edges where they were; unchanged when it is
// that size already.
Frame fixedFrame(const Frame& frame);

}  // namespace sorvanto::ShellLayout
