/*
 * Checks the shell window's geometry, its sidebar rows, badges and glyphs, and how the desktop's
 * title bar button layout is read and shown. Values are checked in the ShellLayout functions and,
 * for several of them, again through ShellRules, which gives them out as strings, lists and maps.
 * Reading the desktop runs against a made-up environment with its own variables, config folders
 * and gsettings answer. The button layout in use is shared by the whole process and moves the bell
 * and the More button, so a test that sets it saves the old one first and puts it back at the end.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/ShellLayout.h"
#include "app/ShellRules.h"
#include "orchestration/ModuleTheme.h"
#include "kit/Palette.h"
#include "platform/CommandRunner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace L = ShellLayout;
using Phase = ModuleController::Phase;

TEST(ShellLayoutTest, TheWindowsGeometryCollapsedAndExpanded) {
    struct Case {
        bool collapsed;
        double sidebar;
        double content;
        double dividerX;
        QPointF button;
    };
    // Sidebar and content add up to 1200 in both states: 84 + 1116 and 252 + 948. The button is
    // centred in the content, at 1116 / 2 = 558 or 948 / 2 = 474, and the divider's x equals the
    // content width.
    const std::vector<Case> cases{
        {true, 84, 1116, 1116, {558, 656}},
        {false, 252, 948, 948, {474, 656}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collapsed ? "collapsed" : "expanded");
        EXPECT_EQ(L::sidebarWidth(c.collapsed), c.sidebar);
        EXPECT_EQ(L::contentWidth(c.collapsed), c.content);
        EXPECT_EQ(L::buttonCenter(c.collapsed), c.button);
        EXPECT_EQ(L::dividerFrame(c.collapsed), QRectF(c.dividerX, 102, 1, 400));
        // QRectF::bottom() is y plus height, without the one-off of QRect, so 102 + 400 gives
        // exactly 502.
        EXPECT_EQ(L::dividerFrame(c.collapsed).bottom(), 502);
    }
    // This x of 1120 needs a layout with one button on the right: 1200 less the margin 12, the
    // button 24, the gap 12 and the bell's own 32. Two buttons there give 1090 and none gives
    // 1156, so a layout left behind by another test would break this line.
    EXPECT_EQ(L::bellFrame(), QRectF(1156 - 24 - 12, 12, 32, 32)) << "12 from the top, left of the close button";
}

TEST(ShellLayoutTest, TheGlowIsStrongerWhileBusy) {
    const std::vector<std::pair<Phase, double>> cases{
        {Phase::intro, 0.25},   {Phase::scanning, 0.45}, {Phase::results, 0.25},
        {Phase::manager, 0.25}, {Phase::working, 0.45},  {Phase::complete, 0.25},
    };
    for (const auto& [phase, intensity] : cases) EXPECT_EQ(L::auroraIntensity(phase), intensity);
}

TEST(ShellLayoutTest, TheSidebarListsNineModulesWithAGapBeforeMyTools) {
    const std::array<ModuleKind, 9> expected{
        ModuleKind::checkup,     ModuleKind::cleanup,      ModuleKind::protection,
        ModuleKind::performance, ModuleKind::applications, ModuleKind::clutter,
        ModuleKind::spaceMap,    ModuleKind::myTools,      ModuleKind::myActivity,
    };
    EXPECT_EQ(L::sidebarOrder(), expected);
    for (const ModuleKind module : expected) {
        EXPECT_EQ(L::gapBefore(module), module == ModuleKind::myTools) << toRaw(module);
        // Ties two rules together: the modules with a scan flow are exactly those whose rows lie
        // above My Tools. A module added to one group and not to the other fails here.
        EXPECT_EQ(hasScanFlow(module), L::rowTop(module) < L::rowTop(ModuleKind::myTools)) << toRaw(module);
    }
    // Rows are 60 apart, so six steps lead from 62 to 422. A seventh would give 482, so My Tools
    // at 524 has a gap of 42 before it, and My Activity follows at 584.
    EXPECT_EQ(L::rowTop(ModuleKind::checkup), 62);
    EXPECT_EQ(L::rowTop(ModuleKind::spaceMap), 422);
    EXPECT_EQ(L::rowTop(ModuleKind::myTools), 524);
    EXPECT_EQ(L::rowTop(ModuleKind::myActivity) + L::kRowHeight, 644) << "the last row ends at 644";

    ShellRules rules;
    const QVariantList rows = rules.sidebarRows();
    // An assertion that stops the test, because the loop below indexes nine rows and would read
    // past the end of a shorter list.
    ASSERT_EQ(rows.size(), 9);
    const QStringList titles{"Checkup", "Cleanup",   "Protection", "Performance", "Applications",
                             "Clutter", "Space Map", "My Tools",   "My Activity"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[i].toMap()["title"].toString(), titles[i]);
}

TEST(ShellLayoutTest, RowFramesPlatesBadgesAndTooltips) {
    EXPECT_EQ(L::rowFrameWidth(true), 52);
    EXPECT_EQ(L::rowFrameWidth(false), 220);
    EXPECT_EQ(L::rowLeadingPadding(true), 13);
    EXPECT_EQ(L::rowLeadingPadding(false), 18);
    // The visible plate is 50 tall and 5 in from the row's top and bottom.
    EXPECT_EQ(L::plateFrame(true), QRectF(0, 5, 52, 50));
    // Expanded, the plate reaches one point past the 220 wide row on each side, hence x -1 and
    // width 222. Collapsed, it is exactly as wide as the row.
    EXPECT_EQ(L::plateFrame(false), QRectF(-1, 5, 222, 50));
    EXPECT_EQ(L::badgeOpacity(true), 1);
    EXPECT_EQ(L::badgeOpacity(false), 0) << "expanded rows show no badge";
    EXPECT_EQ(L::rowHelp(true, "Space Map"), "Space Map");
    EXPECT_TRUE(L::rowHelp(false, "Space Map").isEmpty());

    // The first argument is selection and the second is hover. Selection wins when both hold,
    // while the glyph below is active for either one.
    EXPECT_EQ(L::rowPlate(true, false), L::Plate::selected);
    EXPECT_EQ(L::rowPlate(true, true), L::Plate::selected);
    EXPECT_EQ(L::rowPlate(false, true), L::Plate::hovered);
    EXPECT_EQ(L::rowPlate(false, false), L::Plate::none);
    EXPECT_TRUE(L::glyphActive(false, true));
    EXPECT_TRUE(L::glyphActive(true, false));
    EXPECT_FALSE(L::glyphActive(false, false));
}

TEST(ShellLayoutTest, TheBadgeByPhaseAndItsPieFraction) {
    const std::vector<std::pair<Phase, L::Badge>> cases{
        {Phase::intro, L::Badge::none},  {Phase::scanning, L::Badge::pie}, {Phase::results, L::Badge::dot},
        {Phase::manager, L::Badge::dot}, {Phase::working, L::Badge::pie},  {Phase::complete, L::Badge::none},
    };
    for (const auto& [phase, badge] : cases) EXPECT_EQ(L::badge(phase), badge);

    ShellRules rules;
    EXPECT_EQ(rules.badge(static_cast<int>(Phase::scanning)), "pie");
    EXPECT_EQ(rules.badge(static_cast<int>(Phase::manager)), "dot");
    // The phase arrives here as a plain int, so numbers outside the enum have to give "none"
    // instead of being taken for a phase.
    EXPECT_EQ(rules.badge(-1), "none");
    EXPECT_EQ(rules.badge(99), "none");

    // Only the lower end is limited: anything under 0.04, and NaN too, becomes 0.04 so that a pie
    // is always visible. Values over 1 pass unchanged, as 1.7 does, so pieSlice has to cope with
    // more than one turn.
    const std::vector<std::pair<double, double>> fractions{
        {0, 0.04}, {0.01, 0.04}, {0.04, 0.04}, {0.5, 0.5},
        {1, 1},    {1.7, 1.7},   {-2, 0.04},   {std::numeric_limits<double>::quiet_NaN(), 0.04},
    };
    for (const auto& [progress, fraction] : fractions) EXPECT_EQ(L::pieFraction(progress), fraction) << progress;
}

TEST(ShellLayoutTest, ThePieGrowsClockwiseFromTwelveOClock) {
    const QRectF box(0, 0, 20, 20);
    const QPointF centre = box.center();
    // Points halfway out in the middle of each quarter, clockwise from 12 o'clock.
    const auto at = [&](double degreesFromTwelve) {
        const double radians = degreesFromTwelve * M_PI / 180;
        // The y axis grows downwards, so the cosine is subtracted to put 0 degrees at the top. At
        // 45 degrees the point is about (13.5, 6.5), up and to the right of the centre (10, 10).
        return QPointF(centre.x() + 5 * std::sin(radians), centre.y() - 5 * std::cos(radians));
    };

    const QPainterPath quarter = L::pieSlice(box, 0.25);
    EXPECT_TRUE(quarter.contains(at(45))) << "12 to 3 o'clock";
    EXPECT_FALSE(quarter.contains(at(135)));
    EXPECT_FALSE(quarter.contains(at(225)));
    EXPECT_FALSE(quarter.contains(at(315))) << "not the quarter before 12";

    // The smallest pie, 0.04 of a turn, is 14.4 degrees.
    const QPainterPath least = L::pieSlice(box, L::pieFraction(0));
    EXPECT_TRUE(least.contains(at(7)));
    EXPECT_FALSE(least.contains(at(20)));

    // One turn or more is the full disc within the square's circle.
    for (const double fraction : {1.0, 1.5}) {
        // 1.5 must give the whole disc and not half of one, because pieFraction hands on values
        // over 1 as they are.
        const QPainterPath full = L::pieSlice(box, fraction);
        for (const double degrees : {45.0, 135.0, 225.0, 315.0}) EXPECT_TRUE(full.contains(at(degrees)));
    }
    // A wide rectangle: the radius is half the shorter side, around the centre.
    const QRectF wide(0, 0, 40, 20);
    // The shorter side is 20, so the radius is 10 around the centre (20, 10), and the disc spans x
    // from 10 to 30.
    EXPECT_EQ(L::pieSlice(wide, 1).boundingRect(), QRectF(10, 0, 20, 20));
}

TEST(ShellLayoutTest, GlyphDrawingsByModule) {
    struct Case {
        ModuleKind module;
        L::Glyph glyph;
    };
    // The last number is the tile's corner radius as a fraction of the glyph's size, not in
    // points; the next test multiplies it by 24. The disc form carries no symbol name, and only
    // the tile form has a shape other than none.
    const std::vector<Case> cases{
        {ModuleKind::checkup, {L::GlyphForm::symbol, "display", L::TileShape::none, 0}},
        {ModuleKind::cleanup, {L::GlyphForm::disc, "", L::TileShape::none, 0}},
        {ModuleKind::protection, {L::GlyphForm::symbol, "hand.raised.fill", L::TileShape::none, 0}},
        {ModuleKind::performance, {L::GlyphForm::symbol, "bolt.fill", L::TileShape::none, 0}},
        {ModuleKind::applications, {L::GlyphForm::tile, "xmark", L::TileShape::hexagon, 0}},
        {ModuleKind::clutter, {L::GlyphForm::symbol, "folder.fill", L::TileShape::none, 0}},
        {ModuleKind::spaceMap, {L::GlyphForm::tile, "magnifyingglass", L::TileShape::roundedRect, 0.28}},
        {ModuleKind::myTools, {L::GlyphForm::symbol, "square.3.layers.3d", L::TileShape::none, 0}},
        {ModuleKind::myActivity, {L::GlyphForm::tile, "chart.line.uptrend.xyaxis", L::TileShape::roundedRect, 0.24}},
    };
    for (const auto& c : cases) EXPECT_EQ(L::glyph(c.module), c.glyph) << toRaw(c.module);
}

TEST(ShellLayoutTest, GlyphSizesAtTheSidebarsTwentyFourPoints) {
    // The sizes scale with the glyph: at 24 the symbol takes 0.86 of it, the tile 0.95, the symbol
    // inside a tile 0.42, the disc 0.92 and the dot 0.2. The dot's offset is -0.18 of the size.
    // The comparisons allow for floating-point rounding in these products.
    const L::GlyphMetrics metrics = L::glyphMetrics(24);
    EXPECT_DOUBLE_EQ(metrics.symbolSize, 20.64);
    EXPECT_DOUBLE_EQ(metrics.tileSide, 22.8);
    EXPECT_DOUBLE_EQ(metrics.tileSymbolSize, 10.08);
    EXPECT_DOUBLE_EQ(metrics.discSide, 22.08);
    EXPECT_DOUBLE_EQ(metrics.dotSide, 4.8);
    EXPECT_DOUBLE_EQ(metrics.dotOffsetY, -4.32);
    EXPECT_DOUBLE_EQ(metrics.hexagonCornerRadius, 0.2);

    ShellRules rules;
    const QVariantMap spaceMap = rules.glyph("spaceMap", 24);
    EXPECT_EQ(spaceMap["form"].toString(), "tile");
    EXPECT_EQ(spaceMap["tile"].toString(), "roundedRect");
    // ShellRules gives the radius in points, so the fraction 0.28 becomes 6.72 at size 24.
    EXPECT_DOUBLE_EQ(spaceMap["tileCornerRadius"].toDouble(), 0.28 * 24);
    EXPECT_DOUBLE_EQ(rules.glyph("myActivity", 24)["tileCornerRadius"].toDouble(), 0.24 * 24);
}

TEST(ShellLayoutTest, ActiveAndInactiveGlyphsDifferOnlyInColour) {
    for (const ModuleKind module : kAllModuleKinds) {
        SCOPED_TRACE(toRaw(module));
        const auto active = L::glyphColors(module, true);
        const auto inactive = L::glyphColors(module, false);
        EXPECT_NE(active.bodyTop, inactive.bodyTop);
        EXPECT_NE(active.ink, inactive.ink);
        // The inactive colours are the same three for every module, so only the active ones depend
        // on the theme.
        EXPECT_EQ(inactive.bodyTop, QColor(255, 255, 255));
        EXPECT_EQ(inactive.bodyBottom, QColor(185, 178, 204));
        EXPECT_EQ(inactive.ink, QColor(111, 104, 134));

        const ThemeColor tintColor = ModuleTheme::of(module).tint;
        // The active colours are computed from the module's own tint, so a changed theme colour
        // needs no change here. The theme's channels are narrowed to the float that Qt 6's
        // fromRgbF takes.
        const QColor tint = QColor::fromRgbF(static_cast<float>(tintColor.red), static_cast<float>(tintColor.green),
                                             static_cast<float>(tintColor.blue));
        EXPECT_EQ(active.bodyTop, Palette::lighter(tint, 0.3));
        EXPECT_EQ(active.bodyBottom, Palette::darker(tint, 0.2));
        EXPECT_EQ(active.ink, Palette::darker(tint, 0.6));
    }
}

// Both ends of the range count as valid. A value outside it is dropped, not moved to the nearest
// end: 41 gives no radius, not 40. NaN and a missing value also give none.
TEST(ShellLayoutTest, ASystemCornerRadiusCountsOnlyFromFourToForty) {
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> cases{
        {3.5, std::nullopt},
        {4.0, 4.0},
        {10.0, 10.0},
        {40.0, 40.0},
        {41.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [reported, accepted] : cases) {
        // The -1 only labels a missing value in the failure message; the function itself receives
        // the empty optional.
        EXPECT_EQ(L::acceptedCornerRadius(reported), accepted) << reported.value_or(-1);
    }
}

TEST(ShellLayoutTest, AWindowOfAnotherSizeBecomesFixedKeepingItsTopEdge) {
    // Screen coordinates with y growing upwards: a 1000 x 600 window whose top edge is at 900.
    const L::Frame opened{100, 300, 1000, 600};
    const L::Frame fixed = L::fixedFrame(opened);
    // The top edge is y + height = 300 + 600 = 900, so at a height of 720 the new y is 900 - 720 =
    // 180. The left edge stays at 100 and the window widens to the right.
    EXPECT_EQ(fixed, (L::Frame{100, 180, 1200, 720}));
    EXPECT_EQ(fixed.y + fixed.height, 900);
    EXPECT_EQ(L::fixedFrame(fixed), fixed) << "a fixed frame stays as it is";
}

// The desktop's button layout as gsettings prints it: the names left and right of the colon, in
// order, each once; names without a button of ours are left out.
TEST(ShellLayoutTest, TheDesktopsButtonLayoutIsRead) {
    using platform::WindowButtons::Button;
    using platform::WindowButtons::Layout;
    // Quotes and the trailing newline are optional. Text without a colon gives no layout at all,
    // which differs from a layout with two empty sides. A short unknown name such as "spacer" is
    // only skipped, but the value with a 300-character name is refused whole, although a valid
    // "close" follows it.
    const struct {
        std::string value;
        std::optional<Layout> layout;
    } cases[] = {
        {"'appmenu:close'\n", Layout{{}, {Button::close}}},
        {"'appmenu:minimize,maximize,close'", Layout{{}, {Button::minimize, Button::maximize, Button::close}}},
        {"'close,minimize,maximize:'", Layout{{Button::close, Button::minimize, Button::maximize}, {}}},
        {"icon:spacer,close,close", Layout{{}, {Button::close}}},
        {"'close'", std::nullopt},
        {"", std::nullopt},
        {"'" + std::string(300, 'a') + ":close'", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::WindowButtons::parse(c.value), c.layout) << c.value;
}

// The layout is read from the desktop the session runs: GNOME's family through gsettings (each
// its own schema), KDE from kwinrc (the user's file before the system's, KWin's defaults for what
// neither sets), and any other desktop gets minimise, maximise and close at the right without
// anything being run. Before it is read the window shows the desktop's own default.
TEST(ShellLayoutTest, TheButtonLayoutIsReadFromTheDesktopInUse) {
    using platform::WindowButtons::Button;
    using platform::WindowButtons::Layout;
    namespace WB = platform::WindowButtons;
    testsupport::TemporaryFolder folder;
    const std::string user = folder / "config";
    const std::string system = folder / "xdg";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(system);
    std::vector<std::vector<std::string>> asked;
    std::map<std::string, std::string> variables;
    WB::Environment environment;
    // Indexing the map creates an empty string for a name that was not set, so an unset variable
    // reads as empty.
    environment.variable = [&](const char* name) { return variables[name]; };
    environment.configHome = user;
    // Stands in for running gsettings: it notes the arguments, so the test can tell whether and
    // how it was asked, and answers with success. The answer differs from each default below, so a
    // read that fell back to the default would not pass.
    environment.gsettings = [&](const std::vector<std::string>& arguments) {
        asked.push_back(arguments);
        return CommandRunner::Result{0, "'close,minimize:appmenu'\n"};
    };
    const Layout gnomeSetting{{Button::close, Button::minimize}, {}};
    const Layout most{{}, {Button::minimize, Button::maximize, Button::close}};
    // `layout` is what read() returns after asking, and `expected` is what expected() gives
    // beforehand without asking. `schema` is empty where gsettings must not be run. In a list such
    // as "ubuntu:GNOME" the GNOME entry decides, although it comes second.
    const struct {
        std::string desktop;
        Layout layout;
        std::optional<std::string> schema;
        Layout expected;
    } cases[] = {
        {"GNOME", gnomeSetting, "org.gnome.desktop.wm.preferences", Layout{{}, {Button::close}}},
        {"ubuntu:GNOME", gnomeSetting, "org.gnome.desktop.wm.preferences", Layout{{}, {Button::close}}},
        {"Budgie:GNOME", gnomeSetting, "org.gnome.desktop.wm.preferences", Layout{{}, {Button::close}}},
        {"X-Cinnamon", gnomeSetting, "org.cinnamon.desktop.wm.preferences", most},
        {"MATE", gnomeSetting, "org.mate.Marco.general", most},
        {"KDE", most, std::nullopt, most},  // no kwinrc: KWin's own "MS" and "HIAX"
        {"XFCE", most, std::nullopt, most},
        {"", most, std::nullopt, most},
    };
    for (const auto& c : cases) {
        // The list is emptied for each case, so the check after read() sees one call with exactly
        // these arguments and nothing left from the case before.
        asked.clear();
        variables["XDG_CURRENT_DESKTOP"] = c.desktop;
        variables["XDG_CONFIG_DIRS"] = system;
        EXPECT_EQ(WB::expected(environment), c.expected) << c.desktop;
        EXPECT_TRUE(asked.empty()) << "the default is known without asking: " << c.desktop;
        EXPECT_EQ(WB::read(environment), c.layout) << c.desktop;
        if (c.schema) {
            EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"get", *c.schema, "button-layout"}})) << c.desktop;
        } else {
            EXPECT_TRUE(asked.empty()) << c.desktop;
        }
    }

    // KDE: the system's file sets both sides, the user's file the left one, which wins there.
    variables["XDG_CURRENT_DESKTOP"] = "KDE";
    std::ofstream(system + "/kwinrc") << "[org.kde.kdecoration2]\nButtonsOnLeft=MSX\nButtonsOnRight=HIA\n";
    EXPECT_EQ(WB::read(environment), (Layout{{Button::close}, {Button::minimize, Button::maximize}}));
    // The entry under [Windows] must be ignored, as only the decoration group counts. "NIX" then
    // puts minimise and close on the left. The right side still comes from the system's "HIA", but
    // minimise is already on the left and a button appears once, so only maximise remains there.
    std::ofstream(user + "/kwinrc") << "[Windows]\nButtonsOnLeft=X\n[org.kde.kdecoration2]\nButtonsOnLeft=NIX\n";
    EXPECT_EQ(WB::read(environment), (Layout{{Button::minimize, Button::close}, {Button::maximize}}));
    // A GNOME whose setting cannot be read keeps GNOME's default.
    variables["XDG_CURRENT_DESKTOP"] = "GNOME";
    // Exit status 1 makes the read fail, whatever text came with it.
    environment.gsettings = [](const std::vector<std::string>&) { return CommandRunner::Result{1, "No such schema"}; };
    EXPECT_EQ(WB::read(environment), (Layout{{}, {Button::close}}));
    // Close is taken by the left side, so both X letters on the right are dropped.
    EXPECT_EQ(WB::parseKde("MSX", "HIAXX"), (Layout{{Button::close}, {Button::minimize, Button::maximize}}));
}

// The layout read after the first frame reaches QML: the Shell singleton says it changed (once,
// and not for the layout already shown).
TEST(ShellLayoutTest, ALayoutReadLaterIsAnnounced) {
    using platform::WindowButtons::Button;
    // The layout is saved because it outlives the test. The checks below are EXPECTs, which carry
    // on after a failure, so the restoring call at the end is still reached.
    const auto before = L::windowButtons();
    L::setWindowButtons({{}, {Button::close}});
    ShellRules rules;
    int changes = 0;
    QObject::connect(&rules, &ShellRules::windowButtonsChanged, [&] { ++changes; });
    // Sets the very layout already in use, so no signal may follow. Only the different one set
    // next is announced.
    ShellRules::setDesktopWindowButtons({{}, {Button::close}});
    EXPECT_EQ(changes, 0);
    ShellRules::setDesktopWindowButtons({{Button::close, Button::minimize}, {}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rules.windowButtons()["left"].toStringList(), (QStringList{"close", "minimize"}));
    L::setWindowButtons(before);
}

// The window shows its close and minimise buttons on the desktop's side (no maximise: the window
// has one size), round, 24 across and level with the bell, which moves left of buttons on the
// right.
TEST(ShellLayoutTest, TheWindowButtonsFollowTheDesktopsLayout) {
    using platform::WindowButtons::Button;
    const auto before = L::windowButtons();
    ShellRules rules;

    // Maximise is in the desktop's layout but has no button in this window, so two buttons remain
    // on the right and the widths below count only two.
    L::setWindowButtons({{}, {Button::minimize, Button::maximize, Button::close}});
    QVariantMap buttons = rules.windowButtons();
    EXPECT_EQ(buttons["left"].toStringList(), QStringList{});
    EXPECT_EQ(buttons["right"].toStringList(), (QStringList{"minimize", "close"}));
    EXPECT_EQ(buttons["size"].toDouble(), 24);
    // Half the 24 point button is 12 and the bell's centre is at 12 + 16 = 28, so the buttons
    // start at 16 from the top.
    EXPECT_EQ(buttons["top"].toDouble() + 12, L::bellFrame().center().y());
    EXPECT_EQ(buttons["leftEnd"].toDouble(), 0);
    // From the right edge: margin 12, close 24, gap 6, minimise 24, gap 12 and the bell's 32,
    // which leaves x at 1090.
    EXPECT_EQ(L::bellFrame(), QRectF(1200 - 12 - 24 - 6 - 24 - 12 - 32, 12, 32, 32));
    // The More button goes left of the bell, or left of the buttons while the bell is hidden
    // (the sidebar collapsed), and what reaches over the flow moves its Start Over aside.
    EXPECT_EQ(L::moreButtonX(true), L::bellFrame().x() - 42);
    // With the bell hidden, the 54 is the two buttons and their gap, 24 + 6 + 24. The More button
    // starts 42 left of them, at 1092.
    EXPECT_EQ(L::moreButtonX(false), 1200 - 12 - 54 - 42);
    // The first argument is whether the bell shows, the second whether the More button does. The
    // result is the left edge of the leftmost control: 1092 with More, 1134 with the window
    // buttons alone, 1090 with the bell.
    EXPECT_EQ(L::trailingControlsStart(false, true), L::moreButtonX(false));
    EXPECT_EQ(L::trailingControlsStart(false, false), 1200 - 12 - 54);
    EXPECT_EQ(L::trailingControlsStart(true, false), L::bellFrame().x());

    L::setWindowButtons({{Button::close, Button::maximize, Button::minimize}, {}});
    buttons = rules.windowButtons();
    EXPECT_EQ(buttons["left"].toStringList(), (QStringList{"close", "minimize"}));
    EXPECT_EQ(buttons["right"].toStringList(), QStringList{});
    // The left group ends at 66: margin 12, two buttons of 24 and the gap of 6 between them. With
    // no buttons on that side it was 0.
    EXPECT_EQ(buttons["leftEnd"].toDouble(), 12 + 24 + 6 + 24);
    EXPECT_EQ(L::bellFrame(), QRectF(1156, 12, 32, 32));
    // With nothing on the right, the More button keeps clear of the bell's place even while the
    // bell is hidden: 1156 - 42 = 1114.
    EXPECT_EQ(L::moreButtonX(false), 1114) << "beside the bell's place, as without buttons on the right";

    L::setWindowButtons(before);
}

}  // namespace
}  // namespace sorvanto
