// Names and identifiers in the lists are drawn as they are written: the interface font turns an
// "x" between digits into a times sign by its contextual alternates, which a name must not get;
// and a name too long for its line takes the row's room before it is cut.

#include <QGlyphRun>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRawFont>
#include <QTextLayout>

#include <memory>

#include <gtest/gtest.h>

#include "app/tests/ShellHarness.h"
#include "kit/KitSetup.h"
#include "ui/manager/ManagerSession.h"

namespace sorvanto::testsupport {
namespace {

// The glyph drawn for the third character of "k3x9" in `font`, and the font's own "x".
std::pair<quint32, quint32> drawnX(const QFont& font) {
    QTextLayout layout(QStringLiteral("k3x9"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QVector<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) glyphs += run.glyphIndexes();
    const auto plain = QRawFont::fromFont(font).glyphIndexesForString(QStringLiteral("x"));
    return {glyphs.size() == 4 ? glyphs[2] : 0, plain.value(0)};
}

TEST(NameGlyphs, AnItemsNameIsDrawnAsWritten) {
    ensureGuiApplication();
    KitSetup::installApplication();
    QQmlEngine engine;
    KitSetup::installEngine(engine);
    ManagerSession::installEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Sorvanto.Manager
        ItemRow {
            width: 700
            index: 0; itemID: "profile"; name: "k3x9"; secondLine: "~/.mozilla/k3x9.default"
            sizeText: ""; dateText: ""; checked: false; mixed: false; iconSymbol: ""; iconPath: ""
            isImage: false; badgeShown: false; badgeOpacity: 0; badgeTooltip: ""; reason: ""
            canExpand: false; paths: []; hasThreat: false
        })",
                      QUrl());
    std::unique_ptr<QObject> row(component.create());
    ASSERT_TRUE(row) << component.errorString().toStdString();
    auto* name = row->findChild<QQuickItem*>(QStringLiteral("itemName"));
    ASSERT_TRUE(name);
    const QFont font = name->property("font").value<QFont>();

    // The interface font does make a times sign of it where nothing stops it.
    QFont shaped = font;
    shaped.setStyleStrategy(QFont::PreferDefault);
    const auto [alternate, x] = drawnX(shaped);
    ASSERT_NE(alternate, x) << "the font has no contextual times sign to avoid";

    const auto [drawn, plain] = drawnX(font);
    EXPECT_EQ(drawn, plain);
}

// In the manager's item column, with the date, size and disclosure columns, a long file name
// wraps onto the row's second line instead of losing its middle.
TEST(NameGlyphs, ALongNameUsesTheRowsRoomBeforeItIsCut) {
    ensureGuiApplication();
    KitSetup::installApplication();
    QQmlEngine engine;
    KitSetup::installEngine(engine);
    ManagerSession::installEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Sorvanto.Manager
        ItemRow {
            width: 545
            rowStyle: ({ showsDate: true, reservesDisclosure: true })
            index: 0; itemID: "copy"; name: "holiday-video-part.bin"; secondLine: "Videos › Holiday"
            sizeText: "303 KB"; dateText: "Dec 18, 2026"; checked: false; mixed: false; iconSymbol: ""; iconPath: ""
            isImage: false; badgeShown: false; badgeOpacity: 0; badgeTooltip: ""; reason: "Found twice"
            canExpand: false; paths: []; hasThreat: false
        })",
                      QUrl());
    std::unique_ptr<QObject> row(component.create());
    ASSERT_TRUE(row) << component.errorString().toStdString();
    auto* name = row->findChild<QQuickItem*>(QStringLiteral("itemName"));
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_EQ(name->property("lineCount").toInt(), 2) << "one line is not enough at this width";
    EXPECT_LE(name->y() + name->height(), 72) << "both lines and the folder fit the row";
}

}  // namespace
}  // namespace sorvanto::testsupport
