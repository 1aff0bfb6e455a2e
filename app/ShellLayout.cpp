/*
 * Works out the main window's geometry and picks the look of rows, badges and glyphs from plain
 * inputs. The one piece of changing state is the window-button layout, a static that
 * setWindowButtons replaces. Positions at the top right build on it in a chain: the buttons'
 * start, then the bell, then the More button. A caller that keeps such a position has to ask again
 * after the layout changes.
 */
#include "app/ShellLayout.h"

#include <algorithm>
#include <cmath>

#include "orchestration/ModuleTheme.h"
#include "kit/Palette.h"

namespace sorvanto::ShellLayout {

namespace {

QColor qcolor(const ThemeColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

// The place in this array decides a row's position: rowTop multiplies it by the row height. Moving
// My Tools also means changing the index tested there.
constexpr std::array<ModuleKind, 9> kOrder{
    ModuleKind::checkup,     ModuleKind::cleanup,      ModuleKind::protection,
    ModuleKind::performance, ModuleKind::applications, ModuleKind::clutter,
    ModuleKind::spaceMap,    ModuleKind::myTools,      ModuleKind::myActivity,
};

}  // namespace

double sidebarWidth(bool collapsed) { return collapsed ? 84 : 252; }

double contentWidth(bool collapsed) { return kWindowWidth - sidebarWidth(collapsed); }

// Centred in the content area, so x moves with the sidebar: (1200 - 84) / 2 = 558 collapsed and
// (1200 - 252) / 2 = 474 expanded.
QPointF buttonCenter(bool collapsed) { return {contentWidth(collapsed) / 2, 656}; }

QRectF dividerFrame(bool collapsed) { return {kWindowWidth - sidebarWidth(collapsed), 102, 1, 400}; }

namespace {

platform::WindowButtons::Layout& shownButtons() {
    static platform::WindowButtons::Layout layout =
        platform::WindowButtons::defaultFor(platform::WindowButtons::Desktop::gnome);
    return layout;
}

}  // namespace

platform::WindowButtons::Layout windowButtons() { return shownButtons(); }

// Filters both sides but keeps their order, so minimise, maximise, close becomes minimise, close.
// The whole layout is replaced, and nothing of the earlier one remains.
void setWindowButtons(const platform::WindowButtons::Layout& desktop) {
    const auto shown = [](const std::vector<platform::WindowButtons::Button>& side) {
        std::vector<platform::WindowButtons::Button> kept;
        for (const auto button : side) {
            if (button != platform::WindowButtons::Button::maximize) kept.push_back(button);
        }
        return kept;
    };
    shownButtons() = {shown(desktop.left), shown(desktop.right)};
}

double windowButtonsWidth(std::size_t count) {
    // Zero has to leave here: count is unsigned, so count - 1 would wrap to a huge number. Two
    // buttons take 2 * 24 + 6 = 54.
    if (count == 0) return 0;
    return static_cast<double>(count) * kWindowButtonSize + static_cast<double>(count - 1) * kWindowButtonSpacing;
}

double rightButtonsStart() {
    const std::size_t right = shownButtons().right.size();
    // With one button this is 1200 - 12 - 24 = 1164; with none it is 1188, the inset alone.
    return kWindowWidth - kWindowButtonInset - windowButtonsWidth(right);
}

// The bell keeps 12 from the top and right edges, left of the buttons on the right when there are any.
QRectF bellFrame() {
    const bool buttons = !shownButtons().right.empty();
    // The extra inset separates the bell from the buttons. One button gives x = 1164 - 32 - 12 =
    // 1120; without buttons the bell starts at 1188 - 32 = 1156.
    return {rightButtonsStart() - 32 - (buttons ? kWindowButtonInset : 0), 12, 32, 32};
}

double moreButtonX(bool bellShown) {
    const bool buttons = !shownButtons().right.empty();
    // Without buttons the place beside the bell is kept even while the bell is hidden, so x stays
    // 1156 - 32 - 10 = 1114. With one button it is 1120 - 42 = 1078 beside the bell and 1164 - 42
    // = 1122 without it.
    return (bellShown || !buttons ? bellFrame().x() : rightButtonsStart()) - 32 - 10;
}

double trailingControlsStart(bool bellShown, bool moreShown) {
    // The More button stands left of both the bell and the buttons, so when shown it alone decides
    // the start.
    if (moreShown) return moreButtonX(bellShown);
    return bellShown ? bellFrame().x() : rightButtonsStart();
}

double auroraIntensity(ModuleController::Phase phase) {
    return phase == ModuleController::Phase::scanning || phase == ModuleController::Phase::working ? 0.45 : 0.25;
}

const std::array<ModuleKind, 9>& sidebarOrder() { return kOrder; }

bool gapBefore(ModuleKind module) { return module == ModuleKind::myTools; }

double rowTop(ModuleKind module) {
    const auto at = std::find(kOrder.begin(), kOrder.end(), module);
    const auto index = static_cast<double>(at - kOrder.begin());
    // Index 7 is My Tools in kOrder and must agree with gapBefore. Its top is 62 + 7 * 60 + 42 =
    // 524.
    const bool afterGap = index >= 7;
    return kSidebarTopPadding + index * kRowHeight + (afterGap ? kGroupGap : 0);
}

double rowFrameWidth(bool collapsed) { return collapsed ? 52 : 220; }

double rowLeadingPadding(bool collapsed) { return collapsed ? 13 : 18; }

QRectF plateFrame(bool collapsed) {
    const double inset = collapsed ? 0 : 1;
    // Coordinates are relative to the label frame, so the expanded plate starts at x = -1 and is
    // 220 + 2 = 222 wide. Its height is 60 - 10 = 50 in both states.
    return {-inset, kPlateVerticalInset, rowFrameWidth(collapsed) + 2 * inset, kRowHeight - 2 * kPlateVerticalInset};
}

double badgeOpacity(bool collapsed) { return collapsed ? 1 : 0; }

QString rowHelp(bool collapsed, const QString& title) { return collapsed ? title : QString(); }

Plate rowPlate(bool selected, bool hovering) {
    // Selection is tested first, so a row that is both selected and hovered gets the selected
    // plate.
    if (selected) return Plate::selected;
    return hovering ? Plate::hovered : Plate::none;
}

bool glyphActive(bool selected, bool hovering) { return selected || hovering; }

Badge badge(ModuleController::Phase phase) {
    switch (phase) {
        case ModuleController::Phase::results:
        case ModuleController::Phase::manager:
            return Badge::dot;
        case ModuleController::Phase::scanning:
        case ModuleController::Phase::working:
            return Badge::pie;
        case ModuleController::Phase::intro:
        case ModuleController::Phase::complete:
            return Badge::none;
    }
    return Badge::none;
}

double pieFraction(double progress) {
    // std::max would return a NaN first argument unchanged, since comparisons with NaN are false.
    // Values above 1 pass through here; pieSlice limits them.
    if (std::isnan(progress)) return 0.04;
    return std::max(progress, 0.04);
}

QPainterPath pieSlice(const QRectF& rect, double fraction) {
    const QPointF centre = rect.center();
    const double radius = std::min(rect.width(), rect.height()) / 2;
    // NaN is replaced before the clamp, which would let it through. Negative fractions become 0
    // and those above 1 a full turn.
    const double turn = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    QPainterPath path;
    // Starting at the centre makes arcTo add a straight line to the arc's start, and closing the
    // subpath adds the second edge of the wedge. A fraction of 0.25 sweeps -90 degrees, from 12 to
    // 3 o'clock.
    path.moveTo(centre);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // QPainterPath angles run counter-clockwise on screen from 3 o'clock: start at 12 o'clock
    // (90) and sweep clockwise (negative).
    path.arcTo(circle, 90, -turn * 360);
    path.closeSubpath();
    return path;
}

Glyph glyph(ModuleKind module) {
    switch (module) {
        case ModuleKind::checkup:
            return {GlyphForm::symbol, "display" /*symbol*/, TileShape::none, 0};
        case ModuleKind::cleanup:
            return {GlyphForm::disc, "", TileShape::none, 0};
        case ModuleKind::protection:
            return {GlyphForm::symbol, "hand.raised.fill" /*symbol*/, TileShape::none, 0};
        case ModuleKind::performance:
            return {GlyphForm::symbol, "bolt.fill" /*symbol*/, TileShape::none, 0};
        case ModuleKind::applications:
            return {GlyphForm::tile, "xmark" /*symbol*/, TileShape::hexagon, 0};
        case ModuleKind::clutter:
            return {GlyphForm::symbol, "folder.fill" /*symbol*/, TileShape::none, 0};
        case ModuleKind::spaceMap:
            return {GlyphForm::tile, "magnifyingglass" /*symbol*/, TileShape::roundedRect, 0.28};
        case ModuleKind::myTools:
            return {GlyphForm::symbol, "square.3.layers.3d" /*symbol*/, TileShape::none, 0};
        case ModuleKind::myActivity:
            return {GlyphForm::tile, "chart.line.uptrend.xyaxis" /*symbol*/, TileShape::roundedRect, 0.24};
    }
    return {};
}

// Everything scales with size except hexagonCornerRadius, which stays a fraction. At size 24 the
// dot is 4.8 across and sits 4.32 above the middle, as y grows downwards.
GlyphMetrics glyphMetrics(double size) {
    return GlyphMetrics{
        .symbolSize = 0.86 * size,
        .tileSide = 0.95 * size,
        .tileSymbolSize = 0.42 * size,
        .discSide = 0.92 * size,
        .dotSide = 0.2 * size,
        .dotOffsetY = -0.18 * size,
        .hexagonCornerRadius = 0.2,
    };
}

GlyphColors glyphColors(ModuleKind module, bool active) {
    // Inactive glyphs share one set of greys, whatever the module; the theme is read only for
    // active ones.
    if (!active) {
        return GlyphColors{
            .bodyTop = QColor(255, 255, 255),
            .bodyBottom = QColor(185, 178, 204),
            .ink = QColor(111, 104, 134),
        };
    }
    const QColor tint = qcolor(ModuleTheme::of(module).tint);
    return GlyphColors{
        .bodyTop = Palette::lighter(tint, 0.3),
        .bodyBottom = Palette::darker(tint, 0.2),
        .ink = Palette::darker(tint, 0.6),
    };
}

std::optional<double> acceptedCornerRadius(std::optional<double> reported) {
    // NaN needs its own test because both range comparisons below are false for it, which would
    // accept it.
    if (!reported || std::isnan(*reported)) return std::nullopt;
    if (*reported < 4 || *reported > 40) return std::nullopt;
    return reported;
}

Frame fixedFrame(const Frame& frame) {
    if (frame.width == kWindowWidth && frame.height == kWindowHeight) return frame;
    // y is the bottom edge here, so keeping the top in place means moving y by the change in
    // height. A frame 800 tall at y = 100 has its top at 900 and gets y = 900 - 720 = 180.
    return Frame{frame.x, frame.y + frame.height - kWindowHeight, kWindowWidth, kWindowHeight};
}

}  // namespace sorvanto::ShellLayout
