/*
 * Turns crontab text into entries and finds the program behind an entry's command. parse cuts the
 * text into lines, drops what is not a complete entry and splits the others into schedule and
 * command. executable then takes such a command, skips its leading assignments and, when the
 * program is a runner, asks ThreatCommandLine for what that runs. Nothing is kept between calls.
 */
#include "modules/protection/collectors/ThreatCron.h"

#include <algorithm>

#include "modules/protection/collectors/ThreatCommandLine.h"
#include "platform/codesign/Digest.h"

namespace sorvanto {

std::string threatDigest(std::string_view text) {
    using namespace platform::codesign;
    return toHex(digestOf(HashType::sha256, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

namespace ThreatCron {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Only spaces and tabs go, so a carriage return at the end of a line survives. A text of blanks
// alone gives an empty string.
std::string trimBlanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::vector<Entry> parse(std::string_view text) {
    // Lines end at a line feed; a carriage return before it makes one character of the two, which
    // does not end a line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        // Empty lines are dropped here, and the views point into text, which has to outlive them.
        if (i > start) lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    std::vector<Entry> entries;
    for (const std::string_view piece : lines) {
        const std::string t = trimBlanks(piece);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '@') {
            std::size_t gap = 0;
            while (gap < t.size() && !isSpace(t[gap])) ++gap;
            std::size_t rest = gap;
            while (rest < t.size() && isSpace(t[rest])) ++rest;
            // A keyword without a command is no entry; "@reboot /opt/a" gives the schedule
            // "@reboot" and the command "/opt/a".
            if (gap == t.size() || rest == t.size()) continue;
            entries.push_back({std::string(piece), t.substr(0, gap), trimBlanks(t.substr(rest))});
            continue;
        }
        const std::size_t equals = t.find('=');
        // White space before the "=" tells the cases apart: "A=1" is a setting, while in "0 5 * *
        // * A=1 /opt/x" the "=" belongs to the command. "A = 1" passes this test but fails below,
        // having only three fields.
        if (equals != std::string::npos &&
            std::none_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(equals), isSpace)) {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t at = 0;
        while (fields.size() < 5 && at < t.size()) {
            while (at < t.size() && isSpace(t[at])) ++at;
            std::size_t stop = at;
            while (stop < t.size() && !isSpace(t[stop])) ++stop;
            if (stop > at) fields.push_back(t.substr(at, stop - at));
            at = stop;
        }
        // The rest after the first whitespace run that follows the fifth field, kept as it is.
        if (fields.size() != 5 || at >= t.size()) continue;
        ++at;  // one whitespace character splits; more stay with the command
        // Reached when a lone carriage return follows the fifth field: trimBlanks left it there,
        // and stepping over it leaves no command.
        if (at >= t.size()) continue;
        std::string command = t.substr(at);
        std::string schedule = fields[0];
        for (std::size_t i = 1; i < 5; ++i) schedule += " " + fields[i];
        entries.push_back({std::string(piece), schedule, command});
    }
    return entries;
}

std::optional<std::string> executable(const std::string& command, const std::string& home) {
    auto words = ThreatCommandLine::tokens(command);
    std::size_t first = 0;
    // "A=1 /opt/x" runs /opt/x, so leading assignments are skipped. Calling front is valid because
    // tokens returns no empty words.
    while (first < words.size() && words[first].find('=') != std::string::npos && words[first].front() != '/') {
        ++first;
    }
    if (first >= words.size()) return std::nullopt;
    const std::string program = ThreatCommandLine::expand(words[first], home);
    if (program.empty() || program.front() != '/') return std::nullopt;
    if (ThreatCommandLine::isRunner(ThreatCommandLine::name(program))) {
        const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
        // "/bin/sh /opt/a.sh" gives "/opt/a.sh"; "/bin/sh" alone has no payload and gives
        // "/bin/sh".
        return ThreatCommandLine::payload(rest, home).value_or(program);
    }
    return program;
}

}  // namespace ThreatCron
}  // namespace sorvanto
