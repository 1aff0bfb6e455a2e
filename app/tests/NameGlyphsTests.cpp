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

// An item row of the manager's list: `properties` give its width, name, folder line, size, date and
// reason over a plain, unticked file's other roles.
class NameGlyphs : public ::testing::Test {
protected:
    void SetUp() override {
        ensureGuiApplication();
        KitSetup::installApplication();
        engine = std::make_unique<QQmlEngine>();
        KitSetup::installEngine(*engine);
        ManagerSession::installEngine(*engine);
    }
    QQuickItem* rowName(const QString& properties) {
        QQmlComponent component(engine.get());
        component.setData(QStringLiteral(R"(
            import QtQuick
            import Sorvanto.Manager
            ItemRow {
                index: 0; itemID: "item"; checked: false; mixed: false; iconSymbol: ""; iconPath: ""
                isImage: false; badgeShown: false; badgeOpacity: 0; badgeTooltip: ""; canExpand: false
                paths: []; hasThreat: false
                %1
            })")
                              .arg(properties)
                              .toUtf8(),
                          QUrl());
        row.reset(component.create());
        EXPECT_TRUE(row) << component.errorString().toStdString();
        return row ? row->findChild<QQuickItem*>(QStringLiteral("itemName")) : nullptr;
    }
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> row;
};

TEST_F(NameGlyphs, AnItemsNameIsDrawnAsWritten) {
    auto* name = rowName(QStringLiteral(
        "width: 700; name: \"k3x9\"; secondLine: \"~/.mozilla/k3x9.default\"; sizeText: \"\"; dateText: \"\"; "
        "reason: \"\""));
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
TEST_F(NameGlyphs, ALongNameUsesTheRowsRoomBeforeItIsCut) {
    auto* name = rowName(QStringLiteral(
        "width: 545; rowStyle: ({ showsDate: true, reservesDisclosure: true }); name: \"holiday-video-part.bin\"; "
        "secondLine: \"Videos › Holiday\"; sizeText: \"303 KB\"; dateText: \"Dec 18, 2026\"; reason: \"Large\""));
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_EQ(name->property("lineCount").toInt(), 2) << "one line is not enough at this width";
    EXPECT_LE(name->y() + name->height(), 72) << "both lines and the folder fit the row";
}

// A result tile's description takes the lines the tile has room for above its buttons instead of
// stopping at its usual two.
TEST_F(NameGlyphs, ATilesDescriptionUsesTheRoomAboveItsButtons) {
    QQmlComponent component(engine.get());
    component.setData(R"(
        import QtQuick
        import Sorvanto.Flow
        ResultTile {
            width: 697
            height: 195
            data_: ({ title: "You Have 3 Login Items", descriptionLines: 2, padLeading: 22, padTop: 22,
                      padTrailing: 200, actionTitle: "Review",
                      description: "Review the list of applications that open automatically when you start up "
                                   + "your computer. You can remove the ones you do not need to start faster." })
        })",
                      QUrl());
    std::unique_ptr<QObject> tile(component.create());
    ASSERT_TRUE(tile) << component.errorString().toStdString();
    auto* description = tile->findChild<QQuickItem*>(QStringLiteral("tileDescription"));
    ASSERT_TRUE(description);
    EXPECT_FALSE(description->property("truncated").toBool());
    EXPECT_EQ(description->property("lineCount").toInt(), 3);
}

}  // namespace
}  // namespace sorvanto::testsupport
