/*
 * Maps dotted symbol names to artwork files and finds such names in source text. parseTable and
 * artworkFile deal with the table and the package's file names, while resourcePath finds the
 * embedded picture by name and nearest weight. usedNames runs marker patterns over a text: scan
 * passes the end of each match to namesAt, which reads the literal there, and looksLikeName
 * decides whether it is kept.
 */
#include "kit/Symbols.h"

#include <QFile>

#include <regex>
#include <stdexcept>

namespace sorvanto::Symbols {
namespace {

bool looksLikeName(const std::string& text) {
    static const std::regex shape(R"re(^[a-z0-9]+(\.[a-z0-9]+)*$)re");
    return std::regex_match(text, shape);
}

// The names at `position`: a string literal, or a conditional whose two branches are literals;
// only up to the end of the line.
void namesAt(std::string_view text, std::size_t position, std::set<std::string>& names) {
    // A literal on the line after the marker is not seen, because the text is cut at the line end.
    const std::size_t end = text.find('\n', position);
    const std::string rest(
        text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
    static const std::regex literal(R"re(^\s*"([^"\\]*)")re");
    // The condition may not contain a quote, semicolon or brace, which keeps the match from
    // running into a later expression. After "symbol:", the rest ` on ? "bell.fill" : "bell"`
    // yields both names.
    static const std::regex conditional(R"re(^[^";{}]*\?\s*"([^"\\]*)"\s*:\s*"([^"\\]*)")re");
    std::smatch match;
    if (std::regex_search(rest, match, literal)) {
        if (looksLikeName(match[1].str())) names.insert(match[1].str());
    } else if (std::regex_search(rest, match, conditional)) {
        for (int i = 1; i <= 2; ++i) {
            if (looksLikeName(match[i].str())) names.insert(match[i].str());
        }
    }
}

void scan(std::string_view text, const std::regex& marker, std::set<std::string>& names) {
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), marker); it != std::sregex_iterator(); ++it) {
        namesAt(text, static_cast<std::size_t>(it->position(0) + it->length(0)), names);
    }
}

}  // namespace

int artworkWeight(int weight) {
    // The sets are in ascending order, so the last one whose threshold is reached wins: 449 stays
    // at 400, 450 takes 500, and 650 or more takes 700. Below 450 the first set remains.
    int nearest = kArtworkWeights.front();
    for (const int set : kArtworkWeights) {
        if (weight >= set - 50) nearest = set;
    }
    return nearest;
}

// At 10 points the capitals are 7.27 high; the body is half the box, so the box is 14.54.
double artworkSide(double points) { return points * kCapHeightEm * 24.0 / kBodyUnits; }

QString resourcePath(const QString& name, int weight) {
    const QString path =
        QStringLiteral(":/sorvanto/symbols/%1/").arg(artworkWeight(weight)) + name + QStringLiteral(".svg");
    // Refusing '/' keeps a name from reaching into another resource folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(path)) return {};
    return path;
}

bool isFilled(std::string_view name) {
    std::size_t start = 0;
    // Whole components are compared, so "bell.fill" is filled but "refill" is not. The bound
    // includes the size itself because a name ending in a dot leaves an empty last part.
    while (start <= name.size()) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part == "fill") return true;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return false;
}

std::map<std::string, std::string> parseTable(std::string_view text) {
    std::map<std::string, std::string> table;
    static const std::regex entry(R"re(^\s*([a-z0-9]+(?:\.[a-z0-9]+)*)\s+([a-z0-9_]+)\s*$)re");
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Counted before blank lines and comments are skipped, so errors give the line's true
        // position in the text.
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::smatch match;
        // Drops the carriage return of a CRLF line; the blank check above ensures that the line is
        // not empty here.
        const std::string trimmed = line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
        if (!std::regex_match(trimmed, match, entry)) {
            throw std::invalid_argument("symbols.table line " + std::to_string(number) + ": " + line);
        }
        // emplace leaves an existing entry alone and reports false, which makes a repeated name an
        // error instead of a silent overwrite.
        if (!table.emplace(match[1].str(), match[2].str()).second) {
            throw std::invalid_argument("symbols.table line " + std::to_string(number) + ": " + match[1].str() +
                                        " twice");
        }
    }
    return table;
}

std::string artworkFile(std::string_view name, std::string_view artwork) {
    return "rounded/" + std::string(artwork) + (isFilled(name) ? "-fill.svg" : ".svg");
}

std::set<std::string> usedNames(std::string_view text, SourceKind kind) {
    std::set<std::string> names;
    static const std::regex identifier(R"re(\b\w*[sS]ymbol(?:Name)?\s*[:=({])re");
    static const std::regex jsonKey(R"re("\w*[sS]ymbol(?:Name)?"\s*:)re");
    // The lazy match may cross lines but stops at the first '}', so `name` can follow other
    // properties.
    static const std::regex qmlSymbolName(R"re(\bSymbol\s*\{[^}]*?\bname\s*:)re");
    static const std::regex cppSymbolName(R"re(\bSymbol\s*\{\s*\.name\s*=)re");
    static const std::regex marked(R"re("([^"\\]*)"\s*/\*\s*symbol\s*\*/)re");
    switch (kind) {
        case SourceKind::qml:
            scan(text, identifier, names);
            scan(text, qmlSymbolName, names);
            break;
        case SourceKind::cpp:
            scan(text, identifier, names);
            scan(text, cppSymbolName, names);
            break;
        case SourceKind::json:
            scan(text, jsonKey, names);
            break;
    }
    // The marked form is looked for in all source kinds. Its name stands before the marker, so it
    // is taken from the match itself rather than through scan.
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), marked); it != std::sregex_iterator(); ++it) {
        if (looksLikeName((*it)[1].str())) names.insert((*it)[1].str());
    }
    return names;
}

}  // namespace sorvanto::Symbols
