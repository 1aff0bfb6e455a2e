#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/kit/SymbolImageProvider.h"
#include "ui/kit/Symbols.h"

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
    return Symbols::parseTable(readFile(fs::path(SORVANTO_SOURCE_DIR) / "ui/kit/symbols.table"));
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
        EXPECT_TRUE(fs::exists(fs::path(SORVANTO_SYMBOL_ARTWORK) / Symbols::artworkFile(name, artwork))) << name;
        EXPECT_FALSE(Symbols::resourcePath(QString::fromStdString(name)).isEmpty()) << name << " is not embedded";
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
        ADD_FAILURE() << "symbol \"" << used << "\" used in " << file << " is not in ui/kit/symbols.table";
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
