/*
 * Hands the numbers and choices of ShellLayout to QML in types it can read: maps with string keys,
 * lists, colours, words for enum values and SVG path data. Modules come in as raw strings and
 * phases as integers, and both are checked before they reach the layout functions. The
 * window-button layout is shared by the whole process, so a change to it is signalled through
 * every live ShellRules object. The rule that decides at launch whether to present the permission
 * setup is here as well.
 */
#include "app/ShellRules.h"

#include "app/ShellLayout.h"

#include <vector>

#include "orchestration/ModuleController.h"
#include "model/ModuleKind.h"
#include "orchestration/ModuleTheme.h"
#include "permissions/PermissionCenter.h"
#include "kit/ShapeGeometry.h"

namespace sorvanto {

namespace L = ShellLayout;

namespace {

// An unknown name falls back to checkup, so the methods that take a module string always have a
// title, glyph and theme to return instead of failing.
ModuleKind moduleOf(const QString& raw) { return moduleKindFromRaw(raw.toStdString()).value_or(ModuleKind::checkup); }

QColor qcolor(const ThemeColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

}  // namespace

double ShellRules::windowWidth() const { return L::kWindowWidth; }
double ShellRules::windowHeight() const { return L::kWindowHeight; }
double ShellRules::defaultCornerRadius() const { return L::kDefaultCornerRadius; }

// The keys are matched by text in QML, where a missing one reads as undefined instead of failing
// to build. Renaming a key here therefore means renaming it in its users too.
QVariantMap ShellRules::animations() const {
    return {
        {QStringLiteral("selection"), L::kSelectionAnimationMs}, {QStringLiteral("collapse"), L::kCollapseAnimationMs},
        {QStringLiteral("setupFade"), L::kSetupFadeMs},          {QStringLiteral("bellFade"), L::kBellFadeMs},
        {QStringLiteral("buttonSwap"), L::kButtonSwapMs},        {QStringLiteral("rowHover"), L::kRowHoverMs},
        {QStringLiteral("rowSelection"), L::kRowSelectionMs},    {QStringLiteral("pieProgress"), L::kPieProgressMs},
    };
}

// QML gets the badge offset as two plain numbers, badgeX 32 and badgeY 44, each measured from the
// row's top-left corner.
QVariantMap ShellRules::sidebar() const {
    return {
        {QStringLiteral("topPadding"), L::kSidebarTopPadding},
        {QStringLiteral("leadingPadding"), L::kSidebarLeadingPadding},
        {QStringLiteral("rowHeight"), L::kRowHeight},
        {QStringLiteral("groupGap"), L::kGroupGap},
        {QStringLiteral("plateCornerRadius"), L::kPlateCornerRadius},
        {QStringLiteral("rowSpacing"), L::kRowSpacing},
        {QStringLiteral("glyphSize"), L::kGlyphSize},
        {QStringLiteral("glyphFrame"), L::kGlyphFrame},
        {QStringLiteral("titleFontSize"), L::kTitleFontSize},
        {QStringLiteral("badgeSize"), L::kBadgeSize},
        {QStringLiteral("badgeX"), L::kBadgeOffset.x()},
        {QStringLiteral("badgeY"), L::kBadgeOffset.y()},
    };
}

namespace {

// The Shell singletons alive (one per engine), told when the buttons' layout changes.
std::vector<ShellRules*>& liveRules() {
    // Holds plain pointers that it does not own; the constructor adds each object and the
    // destructor takes it out.
    static std::vector<ShellRules*> rules;
    return rules;
}

}  // namespace

ShellRules::ShellRules(QObject* parent) : QObject(parent) { liveRules().push_back(this); }

// Without this removal, the next layout change would emit a signal on a destroyed object.
ShellRules::~ShellRules() { std::erase(liveRules(), this); }

void ShellRules::setDesktopWindowButtons(const platform::WindowButtons::Layout& layout) {
    // A copy taken before the change, since the setter overwrites the shared layout.
    const auto before = L::windowButtons();
    L::setWindowButtons(layout);
    // Compares what is shown, after maximise has been filtered out. A desktop layout that differs
    // only in its maximise button therefore signals nothing.
    if (L::windowButtons() == before) return;
    // The loop walks the live list itself, so a slot connected to this signal must not create or
    // destroy a ShellRules: that would change the vector during the walk.
    for (auto* rules : liveRules()) emit rules->windowButtonsChanged();
}

QVariantMap ShellRules::windowButtons() const {
    const auto layout = L::windowButtons();
    const auto names = [](const std::vector<platform::WindowButtons::Button>& side) {
        QStringList list;
        for (const auto button : side) list.push_back(QString::fromStdString(platform::WindowButtons::toRaw(button)));
        return list;
    };
    // The right edge of the buttons on the left, measured from the window's left side: two buttons
    // end at 12 + 54 = 66. With none it is 0, without the inset, so nothing is reserved there. For
    // the right side, trailingControlsStart gives the matching limit.
    const double leftEnd = layout.left.empty() ? 0 : L::kWindowButtonInset + L::windowButtonsWidth(layout.left.size());
    return {
        {QStringLiteral("left"), names(layout.left)},
        {QStringLiteral("right"), names(layout.right)},
        {QStringLiteral("size"), L::kWindowButtonSize},
        {QStringLiteral("spacing"), L::kWindowButtonSpacing},
        {QStringLiteral("inset"), L::kWindowButtonInset},
        {QStringLiteral("top"), L::kWindowButtonTop},
        {QStringLiteral("leftEnd"), leftEnd},
    };
}

QRectF ShellRules::bellFrame() const { return L::bellFrame(); }

double ShellRules::sidebarWidth(bool collapsed) const { return L::sidebarWidth(collapsed); }
double ShellRules::contentWidth(bool collapsed) const { return L::contentWidth(collapsed); }
QPointF ShellRules::buttonCenter(bool collapsed) const { return L::buttonCenter(collapsed); }
QRectF ShellRules::dividerFrame(bool collapsed) const { return L::dividerFrame(collapsed); }
double ShellRules::moreButtonX(bool bellShown) const { return L::moreButtonX(bellShown); }
double ShellRules::trailingControlsStart(bool bellShown, bool moreShown) const {
    return L::trailingControlsStart(bellShown, moreShown);
}

// Rows come in sidebar order, and each top already includes the gap, so a user of top must not add
// the group gap again. The module value is the raw name that glyph, glyphColors and theme take.
QVariantList ShellRules::sidebarRows() const {
    QVariantList rows;
    for (const ModuleKind module : L::sidebarOrder()) {
        rows.push_back(QVariantMap{
            {QStringLiteral("module"), QString::fromStdString(toRaw(module))},
            {QStringLiteral("title"), QString::fromStdString(title(module))},
            {QStringLiteral("gapBefore"), L::gapBefore(module)},
            {QStringLiteral("top"), L::rowTop(module)},
        });
    }
    return rows;
}

double ShellRules::rowFrameWidth(bool collapsed) const { return L::rowFrameWidth(collapsed); }
double ShellRules::rowLeadingPadding(bool collapsed) const { return L::rowLeadingPadding(collapsed); }
QRectF ShellRules::plateFrame(bool collapsed) const { return L::plateFrame(collapsed); }
double ShellRules::badgeOpacity(bool collapsed) const { return L::badgeOpacity(collapsed); }
QString ShellRules::rowHelp(bool collapsed, const QString& title) const { return L::rowHelp(collapsed, title); }

QString ShellRules::rowPlate(bool selected, bool hovering) const {
    switch (L::rowPlate(selected, hovering)) {
        case L::Plate::selected:
            return QStringLiteral("selected");
        case L::Plate::hovered:
            return QStringLiteral("hovered");
        case L::Plate::none:
            break;
    }
    return QStringLiteral("none");
}

bool ShellRules::glyphActive(bool selected, bool hovering) const { return L::glyphActive(selected, hovering); }

QString ShellRules::badge(int phase) const {
    // The range is checked before the cast because the integer comes from outside the enum's type.
    // The check takes complete as the last phase: one added after it would get no badge until this
    // bound moves.
    if (phase < 0 || phase > static_cast<int>(ModuleController::Phase::complete)) return QStringLiteral("none");
    switch (L::badge(static_cast<ModuleController::Phase>(phase))) {
        case L::Badge::dot:
            return QStringLiteral("dot");
        case L::Badge::pie:
            return QStringLiteral("pie");
        case L::Badge::none:
            break;
    }
    return QStringLiteral("none");
}

double ShellRules::pieFraction(double progress) const { return L::pieFraction(progress); }

QString ShellRules::pieSlice(double x, double y, double width, double height, double fraction) const {
    // Only the clamp to 0 to 1 applies on this path. The minimum of 0.04 comes from pieFraction,
    // so progress has to go through that first for a slice to show at the very start.
    return ShapeGeometry::svgPathData(L::pieSlice(QRectF(x, y, width, height), fraction));
}

QString ShellRules::moduleTitle(const QString& module) const { return QString::fromStdString(title(moduleOf(module))); }

QVariantMap ShellRules::glyph(const QString& module, double size) const {
    const auto drawing = L::glyph(moduleOf(module));
    const auto metrics = L::glyphMetrics(size);
    // Form and tile begin with a default word and are overwritten on a match. A new enumerator
    // would go out as "symbol" or "none" until it gets a line of its own.
    QString form = QStringLiteral("symbol");
    if (drawing.form == L::GlyphForm::tile) form = QStringLiteral("tile");
    if (drawing.form == L::GlyphForm::disc) form = QStringLiteral("disc");
    QString tile = QStringLiteral("none");
    if (drawing.tile == L::TileShape::hexagon) tile = QStringLiteral("hexagon");
    if (drawing.tile == L::TileShape::roundedRect) tile = QStringLiteral("roundedRect");
    // The tile's corner radius is stored as a fraction and turned into points here: 0.28 at size
    // 24 gives 6.72. The hexagon's radius remains a fraction of its frame, so the two must not be
    // used alike.
    return {
        {QStringLiteral("form"), form},
        {QStringLiteral("symbol"), QString::fromStdString(drawing.symbol)},
        {QStringLiteral("tile"), tile},
        {QStringLiteral("tileCornerRadius"), drawing.tileCornerRadius * size},
        {QStringLiteral("symbolSize"), metrics.symbolSize},
        {QStringLiteral("tileSide"), metrics.tileSide},
        {QStringLiteral("tileSymbolSize"), metrics.tileSymbolSize},
        {QStringLiteral("discSide"), metrics.discSide},
        {QStringLiteral("dotSide"), metrics.dotSide},
        {QStringLiteral("dotOffsetY"), metrics.dotOffsetY},
        {QStringLiteral("hexagonCornerRadius"), metrics.hexagonCornerRadius},
    };
}

QVariantMap ShellRules::glyphColors(const QString& module, bool active) const {
    const auto colors = L::glyphColors(moduleOf(module), active);
    return {
        {QStringLiteral("bodyTop"), colors.bodyTop},
        {QStringLiteral("bodyBottom"), colors.bodyBottom},
        {QStringLiteral("ink"), colors.ink},
    };
}

// Flattens the theme for QML: the shadow pair becomes two separate keys and the shape travels as
// its raw name, while the other entries are converted to QColor.
QVariantMap ShellRules::theme(const QString& module) const {
    const ModuleTheme theme = ModuleTheme::of(moduleOf(module));
    return {
        {QStringLiteral("base"), qcolor(theme.base)},
        {QStringLiteral("button"), qcolor(theme.button)},
        {QStringLiteral("buttonText"), qcolor(theme.buttonText)},
        {QStringLiteral("ring"), qcolor(theme.ring)},
        {QStringLiteral("tint"), qcolor(theme.tint)},
        {QStringLiteral("accentDark"), qcolor(theme.accentDark)},
        {QStringLiteral("iconTop"), qcolor(theme.iconTop)},
        {QStringLiteral("iconBottom"), qcolor(theme.iconBottom)},
        {QStringLiteral("sidebarShadow1"), qcolor(theme.sidebarShadow.first)},
        {QStringLiteral("sidebarShadow2"), qcolor(theme.sidebarShadow.second)},
        {QStringLiteral("shape"), QString::fromLatin1(toRaw(theme.shape))},
    };
}

void ShellRules::presentPermissionSetupOnFirstLaunch(QObject* permissionCenter) const {
    // qobject_cast gives null for a null pointer and for an object of another type; in both cases
    // nothing is presented.
    if (auto* center = qobject_cast<PermissionCenter*>(permissionCenter)) presentPermissionSetupOnFirstLaunch(*center);
}

void ShellRules::presentPermissionSetupOnFirstLaunch(PermissionCenter& permissions) {
    // Refreshed first, so that the access state read at the end is current and not left from an
    // earlier look.
    permissions.refreshFullDiskAccess();
    if (!permissions.setupCompleted()) {
        permissions.presentSetup();
        // Leaving here keeps the setup from being presented twice when it is unfinished and access
        // is missing as well.
        return;
    }
    // A completed setup is presented again whenever full disk access is in any state but granted,
    // so this can act on later launches too. Only a completed setup with access granted passes
    // without it.
    if (permissions.fullDiskAccess() != PermissionState::granted) permissions.presentSetup();
}

}  // namespace sorvanto
