#pragma once
// Symbol names and their artwork. The interface names its symbols the way the screens were
// designed, with dotted names such as "bell.fill" or "xmark.circle.fill"; symbols.table maps each
// name to one Material Symbols artwork, embedded at build time as ":/sorvanto/symbols/<name>.svg"
// (a name with a ".fill" component gets the filled artwork). QML shows them with the Symbol
// component, which draws through the "symbol" image provider (SymbolImageProvider).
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

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace sorvanto::Symbols {

// The embedded artwork of a name (":/sorvanto/symbols/bell.fill.svg"), or an empty string when the
// name is not in the table.
QString resourcePath(const QString& name);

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
