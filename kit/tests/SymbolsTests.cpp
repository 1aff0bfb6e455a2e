#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QImage>
#include <QRect>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/KitRules.h"
#include "kit/SymbolImageProvider.h"
#include "kit/Symbols.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> table() {
    return Symbols::parseTable(readFile(fs::path(SORVANTO_SOURCE_DIR) / "kit/symbols.table"));
}

// A source text with quotes written as ' so that the fixtures below hold no symbol names of
// their own for the repository scan to find.
std::string source(std::string text) {
    for (char& c : text) {
        if (c == '\'') c = '"';
    }
    return text;
}

TEST(SymbolTable, ParsesEntriesAndRejectsMalformedLines) {
    const auto parsed = Symbols::parseTable("# comment\n\nbell.fill   notifications\r\nxmark close\n");
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"bell.fill", "notifications"}, {"xmark", "close"}}));
    EXPECT_THROW(Symbols::parseTable("bell.fill\n"), std::invalid_argument);
    EXPECT_THROW(Symbols::parseTable("Bell notifications\n"), std::invalid_argument);
    EXPECT_THROW(Symbols::parseTable("xmark close\nxmark cancel\n"), std::invalid_argument);
}

TEST(SymbolTable, FillNamesTakeTheFilledArtwork) {
    EXPECT_TRUE(Symbols::isFilled("bell.fill"));
    EXPECT_TRUE(Symbols::isFilled("xmark.circle.fill"));
    EXPECT_TRUE(Symbols::isFilled("person.fill.badge"));
    EXPECT_FALSE(Symbols::isFilled("shield.lefthalf.filled"));
    EXPECT_FALSE(Symbols::isFilled("fillet"));
    EXPECT_EQ(Symbols::artworkFile("bell.fill", "notifications"), "rounded/notifications-fill.svg");
    EXPECT_EQ(Symbols::artworkFile("bell", "notifications"), "rounded/notifications.svg");
}

TEST(SymbolScan, FindsNamesWrittenByTheConvention) {
    using Symbols::SourceKind;
    EXPECT_EQ(Symbols::usedNames(source("Symbol {\n    name: 'bell.fill'\n    size: 14\n}\n"), SourceKind::qml),
              std::set<std::string>{"bell.fill"});
    EXPECT_EQ(Symbols::usedNames(source("CategoryIcon { symbol: on ? 'trash.fill' : 'trash' }"), SourceKind::qml),
              (std::set<std::string>{"trash", "trash.fill"}));
    EXPECT_EQ(Symbols::usedNames(source("iconSymbol: 'doc'\nsymbolName: 'folder'\ntitle: 'plain'"), SourceKind::qml),
              (std::set<std::string>{"doc", "folder"}));
    EXPECT_EQ(Symbols::usedNames(source("item.icon = ItemIcons::Symbol{'doc'};\n"
                                        "item.icon = ItemIcons::Symbol{.name = 'folder'};\n"
                                        "category.symbol = 'gearshape';\n"
                                        "return 'xmark' /*symbol*/;\n"
                                        "const char* title = 'Scan';\n"),
                                 SourceKind::cpp),
              (std::set<std::string>{"doc", "folder", "gearshape", "xmark"}));
    EXPECT_EQ(Symbols::usedNames(source("{'symbol': 'key', 'title': 'Keys', 'symbol2': 3}"), SourceKind::json),
              std::set<std::string>{"key"});
    // Texts that are not names are not taken: bindings, empty strings, capitals, other words.
    EXPECT_TRUE(Symbols::usedNames(source("symbol: model.symbol\nsymbol: ''\nsymbol: 'Has Space'\n"
                                          "symbolic: 'link'\n"),
                                   SourceKind::qml)
                    .empty());
}

TEST(SymbolTable, EveryEntryHasItsArtworkEmbedded) {
    const auto entries = table();
    ASSERT_FALSE(entries.empty());
    for (const auto& [name, artwork] : entries) {
        for (const int weight : Symbols::kArtworkWeights) {
            const std::string set = "svg-" + std::to_string(weight);
            EXPECT_TRUE(fs::exists(fs::path(SORVANTO_SYMBOL_ARTWORK) / set / Symbols::artworkFile(name, artwork)))
                << name << " " << weight;
            EXPECT_FALSE(Symbols::resourcePath(QString::fromStdString(name), weight).isEmpty())
                << name << " is not embedded at " << weight;
        }
    }
    EXPECT_TRUE(Symbols::resourcePath(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(Symbols::resourcePath(QStringLiteral("../fonts/Inter-Regular.otf")).isEmpty());
}

// Every symbol name written anywhere in the repository's QML, C++ and data must be in the table.
TEST(SymbolTable, EveryNameUsedInTheSourceTreeIsMapped) {
    const auto entries = table();
    const fs::path root(SORVANTO_SOURCE_DIR);
    std::map<std::string, std::string> unmapped;  // name -> first file using it
    std::size_t scanned = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name.starts_with("build") || name.starts_with(".") || name == "third_party" || name == "node_modules") {
                it.disable_recursion_pending();
            }
            continue;
        }
        const std::string extension = it->path().extension().string();
        Symbols::SourceKind kind;
        if (extension == ".qml" || extension == ".js")
            kind = Symbols::SourceKind::qml;
        else if (extension == ".h" || extension == ".cpp")
            kind = Symbols::SourceKind::cpp;
        else if (extension == ".json")
            kind = Symbols::SourceKind::json;
        else
            continue;
        ++scanned;
        for (const std::string& used : Symbols::usedNames(readFile(it->path()), kind)) {
            if (!entries.count(used)) unmapped.emplace(used, fs::relative(it->path(), root).string());
        }
    }
    EXPECT_GT(scanned, 10u);
    for (const auto& [used, file] : unmapped)
        ADD_FAILURE() << "symbol \"" << used << "\" used in " << file << " is not in kit/symbols.table";
}

TEST(SymbolTable, EachWeightTakesTheNearestArtworkSet) {
    struct Case {
        int weight;
        int set;
    };
    const Case cases[] = {
        {100, 400},
        {QFont::Light, 400},
        {QFont::Normal, 400},
        {449, 400},
        {450, 500},
        {QFont::Medium, 500},
        {QFont::DemiBold, 600},
        {QFont::Bold, 700},
        {QFont::ExtraBold, 700},
        {QFont::Black, 700},
        {0, 400},
        {2000, 700},
    };
    for (const Case& c : cases) EXPECT_EQ(Symbols::artworkWeight(c.weight), c.set) << c.weight;
    EXPECT_EQ(Symbols::resourcePath(QStringLiteral("checkmark"), QFont::Bold),
              QStringLiteral(":/sorvanto/symbols/700/checkmark.svg"));
    EXPECT_EQ(Symbols::resourcePath(QStringLiteral("checkmark"), QFont::ExtraBold),
              QStringLiteral(":/sorvanto/symbols/700/checkmark.svg"));
}

// The ink of an image: the box of the pixels at least half opaque, and how many are fully opaque.
struct Ink {
    QRect box;
    int solid = 0;
};

Ink inkOf(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha >= 128) ink.box |= QRect(x, y, 1, 1);
            ink.solid += alpha == 255;
        }
    }
    return ink;
}

// A symbol as the Symbol component draws it at `points` points and `weight`.
Ink drawn(const char* name, double points, int weight) {
    const KitRules rules;
    const int side = static_cast<int>(rules.symbolArtworkSide(points));
    return inkOf(SymbolImageProvider::render(QString::fromLatin1(name), side, Qt::white, Qt::white, weight));
}

// Heavier weights draw the heavier artwork: the same glyph at the same size has more ink.
TEST(SymbolImageProvider, HeavierWeightsDrawThickerStrokes) {
    const Ink regular = drawn("checkmark", 40, QFont::Normal);
    const Ink bold = drawn("checkmark", 40, QFont::Bold);
    EXPECT_GT(bold.solid, regular.solid * 5 / 4);
    const Ink medium = drawn("chevron.left", 40, QFont::Medium);
    const Ink semibold = drawn("chevron.left", 40, QFont::DemiBold);
    EXPECT_GT(semibold.solid, medium.solid);
}

// The size calibration: Inter's capital height, read from the embedded face, and the body of the
// artwork, measured on the stop square, are the two numbers the symbol size rests on.
TEST(SymbolSize, CalibrationMatchesTheFontAndTheArtwork) {
    QFile face(QStringLiteral(":/sorvanto/fonts/Inter-Regular.otf"));
    ASSERT_TRUE(face.open(QIODevice::ReadOnly));
    const QByteArray bytes = face.readAll();
    auto u16 = [&](qsizetype at) {
        return static_cast<int>((static_cast<unsigned char>(bytes[at]) << 8) |
                                static_cast<unsigned char>(bytes[at + 1]));
    };
    auto u32 = [&](qsizetype at) { return (static_cast<qsizetype>(u16(at)) << 16) | u16(at + 2); };
    qsizetype head = -1, os2 = -1;
    for (int i = 0; i < u16(4); ++i) {
        const qsizetype record = 12 + 16 * i;
        const QByteArray tag = bytes.mid(record, 4);
        if (tag == "head") head = u32(record + 8);
        if (tag == "OS/2") os2 = u32(record + 8);
    }
    ASSERT_GT(head, 0);
    ASSERT_GT(os2, 0);
    ASSERT_GE(u16(os2), 2);  // sCapHeight is in OS/2 version 2 and later
    const double capHeight = static_cast<double>(u16(os2 + 88)) / u16(head + 18);
    EXPECT_NEAR(capHeight, Symbols::kCapHeightEm, 0.003);

    const Ink stop = inkOf(SymbolImageProvider::render(QStringLiteral("stop.fill"), 480, Qt::white, Qt::white));
    EXPECT_NEAR(stop.box.height() * 24.0 / 480, Symbols::kBodyUnits, 0.1);
    EXPECT_NEAR(stop.box.width() * 24.0 / 480, Symbols::kBodyUnits, 0.1);
}

// Symbols at the sizes and weights the screens use, measured as drawn: their ink against the
// capital height of the interface font at the same size (27 pt capitals are 19.6 pixels high).
// Drawn the old way (the 24-unit box in an N-pixel square, regular weight) the Stop square was
// 13 x 13 pixels and the tick, the sparkle and the tile symbol had no pixel at the full colour.
TEST(SymbolSize, GlyphsHaveTheVisualSizeOfTheirPointSize) {
    struct Case {
        const char* name;
        double points;
        int weight;
        double minHeight, maxHeight;  // in capital heights
        double minWidth;              // in capital heights
        int minSolid;                 // pixels at the full ink colour
    };
    const Case cases[] = {
        {"stop.fill", 27, QFont::Medium, 0.95, 1.12, 0.95, 300},   // the big button's Stop square
        {"chevron.left", 14, QFont::Medium, 0.9, 1.2, 0.5, 0},     // the manager's Back chevron
        {"chevron.down", 10, QFont::DemiBold, 0.5, 0.75, 1.0, 0},  // the sort chevron
        {"sparkle", 11, QFont::Bold, 1.3, 1.8, 1.3, 10},           // the smart-select sparkle
        {"checkmark", 10, QFont::Bold, 0.8, 1.2, 1.1, 2},          // the manager's checkbox tick
        {"trash.fill", 10, QFont::ExtraBold, 1.1, 1.9, 0.9, 40},   // a sidebar tile's heavy symbol
    };
    for (const Case& c : cases) {
        const Ink ink = drawn(c.name, c.points, c.weight);
        const double cap = c.points * Symbols::kCapHeightEm;
        EXPECT_GE(ink.box.height(), c.minHeight * cap) << c.name;
        EXPECT_LE(ink.box.height(), c.maxHeight * cap) << c.name;
        EXPECT_GE(ink.box.width(), c.minWidth * cap) << c.name;
        // Strokes heavy enough to reach the full ink colour, not only grey fringes.
        EXPECT_GE(ink.solid, c.minSolid) << c.name;
    }
}

// The artwork square is centred on the symbol's point square: same parity, never smaller.
TEST(SymbolSize, ArtworkSquareIsCentredOnThePointSquare) {
    const KitRules rules;
    for (const double points : {9.0, 10.0, 11.0, 13.0, 14.0, 27.0, 48.0}) {
        const double side = rules.symbolArtworkSide(points);
        EXPECT_GE(side, Symbols::artworkSide(points)) << points;
        EXPECT_LT(side, Symbols::artworkSide(points) + 2) << points;
        EXPECT_EQ(static_cast<int>(side - points) % 2, 0) << points;
    }
    EXPECT_EQ(rules.symbolArtworkSide(0), 0);
    EXPECT_EQ(rules.symbolArtworkSide(-3), 0);
}

TEST(SymbolImageProvider, DrawsTheArtworkInTheColourOrGradient) {
    const QImage bell = SymbolImageProvider::render(QStringLiteral("bell.fill"), 48, Qt::white, QColor(217, 204, 235));
    ASSERT_EQ(bell.size(), QSize(48, 48));
    int opaque = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) opaque += qAlpha(bell.pixel(x, y)) == 255;
    }
    EXPECT_GT(opaque, 200);
    // Gradient: white near the top of the bell, the lilac near its bottom.
    QColor top, bottom;
    for (int y = 0; y < 48 && !top.isValid(); ++y) {
        if (qAlpha(bell.pixel(24, y)) == 255) top = bell.pixelColor(24, y);
    }
    for (int y = 47; y >= 0 && !bottom.isValid(); --y) {
        if (qAlpha(bell.pixel(24, y)) == 255) bottom = bell.pixelColor(24, y);
    }
    ASSERT_TRUE(top.isValid() && bottom.isValid());
    EXPECT_GT(top.green(), bottom.green());

    const QImage missing = SymbolImageProvider::render(QStringLiteral("no.such.symbol"), 16, Qt::white, Qt::white);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(qAlpha(missing.pixel(x, y)), 0);
    }
}

}  // namespace
}  // namespace sorvanto
