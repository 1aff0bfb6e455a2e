#pragma once
// Symbol names and their artwork. The interface names its symbols the way the screens were
// designed, with dotted names such as "bell.fill" or "xmark.circle.fill"; symbols.table maps each
// name to one Material Symbols artwork (rounded style), embedded at build time in four weights as
// ":/sorvanto/symbols/<weight>/<name>.svg" (a name with a ".fill" component gets the filled
// artwork). QML shows them with the Symbol component, which draws through the "symbol" image
// provider (SymbolImageProvider).
//
// Rounded rather than outlined: at 9 to 15 points the outlined set's square stroke ends and sharp
// inner corners turn into grey fringes after antialiasing, while the rounded set's caps and
// corners keep the strokes solid and read as the soft, heavier glyphs the screens are drawn with.
//
// Size: a symbol at N points is drawn so that its body (the artwork's 12-unit core, the height of
// the stop square and of the chevrons in the 24-unit box) is as tall as the capitals of the
// interface font at N points. The 24-unit box is therefore larger than N and is centred on the
// N-point square the symbol occupies in a layout.
//
// How a name must be written so that the kit's tests find it (they scan every .qml, .js, .h,
// .cpp and .json file of the repository and fail on a name missing from the table):
//   - as a string literal right after an identifier ending in "symbol", "Symbol", "symbolName"
//     or "SymbolName" and one of ":", "=", "(" or "{": QML `symbol: "trash"`, C++
//     `.symbol = "trash"`, `symbol("trash")`, `ItemIcons::Symbol{"trash"}`; a conditional
//     `symbol: on ? "bell.fill" : "bell"` counts both names;
//   - in QML, as the `name` of a Symbol: `Symbol { name: "bell.fill" }`;
//   - in C++, as the `.name` of a Symbol initialiser: `ItemIcons::Symbol{.name = "doc"}`;
//   - in JSON, as the value of a key ending in "symbol" or "Symbol": `"symbol": "doc"`;
//   - anywhere else, as a literal followed by the comment /*symbol*/: `return "trash" /*symbol*/;`.
// Only texts of lower-case letters, digits and dots count as names.

#include <QString>

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace sorvanto::Symbols {

// The weights the artwork is embedded in, one set each.
inline constexpr std::array<int, 4> kArtworkWeights{400, 500, 600, 700};

// The embedded set nearest to a font weight on the 100-900 scale (300 light, 400 regular,
// 500 medium, 600 semibold, 700 bold, 800 heavy, 900 black): lighter than regular takes the
// regular set, heavier than bold the bold one, and a weight half-way between two sets the heavier.
int artworkWeight(int weight);

// Capital height of the interface font (Inter) as a fraction of its size, and the height of the
// artwork's body in units of its 24-unit box. Measured once; the kit's tests check both against
// the font and the artwork.
inline constexpr double kCapHeightEm = 0.727;
inline constexpr double kBodyUnits = 12.0;

// The side in pixels of the artwork's 24-unit box for a symbol at `points` points.
double artworkSide(double points);

// The embedded artwork of a name in the set nearest to `weight`
// (":/sorvanto/symbols/400/bell.fill.svg"), or an empty string when the name is not in the table.
QString resourcePath(const QString& name, int weight = 400);

// Whether a name takes the filled artwork: one of its dotted components is "fill".
bool isFilled(std::string_view name);

// The table's text parsed: symbol name to artwork name. Blank lines and lines starting with '#'
// are skipped; a line of any other shape is an error (std::invalid_argument naming the line).
std::map<std::string, std::string> parseTable(std::string_view text);

// The artwork file of an entry inside the Material Symbols package: "rounded/<artwork>.svg", or
// "rounded/<artwork>-fill.svg" for a filled name.
std::string artworkFile(std::string_view name, std::string_view artwork);

enum class SourceKind { qml, cpp, json };

// The symbol names written in a source text under the convention above.
std::set<std::string> usedNames(std::string_view text, SourceKind kind);

}  // namespace sorvanto::Symbols
