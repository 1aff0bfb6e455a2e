/*
 * Runs two command-line tools and reduces their text to an indexing state and a busy flag. read()
 * is the one function that starts processes; parseIndexing and indexingCPU work on text alone, so
 * they can be tried with sample output. Nothing is kept between calls but the fixed set of process
 * names.
 */
#include "modules/performance/SpotlightStatus.h"

#include <algorithm>
#include <charconv>

#include "platform/CommandRunner.h"
#include "privileged/PrivilegedRunner.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace {

std::string_view trimmedHorizontal(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The line split at the first space after its first word, leading spaces skipped: the word and
// the rest as it stands. Nothing when either piece is empty.
bool splitOnce(std::string_view line, std::string_view& first, std::string_view& rest) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    first = line.substr(0, space);
    // Further spaces before the second piece are dropped as well: "  0.0   mds" gives "0.0" and
    // "mds". Spaces inside the rest stay, since a command name may hold some.
    rest = line.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return !rest.empty();
}

}  // namespace

SpotlightStatus SpotlightStatus::read() {
    SpotlightStatus status;
    const auto mdutil = CommandRunner::run("/usr/bin/mdutil", {"-s", "/"}, 10);
    const auto ps = CommandRunner::run(platform::SystemTools::processStatus(), {"-Aco", "pcpu=,comm="}, 5);
    // Output of a tool that ended with an error is not parsed at all, even if it holds one of the
    // known phrases.
    status.indexing = mdutil.status == 0 ? parseIndexing(mdutil.output) : Indexing::unknown;
    // The limit applies to the sum: mds at 25.0 and mds_stores at 15.0 together count as busy.
    status.isBusy = ps.status == 0 && indexingCPU(ps.output) >= 40.0;
    return status;
}

SpotlightStatus::Indexing SpotlightStatus::parseIndexing(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (lower.find("indexing enabled") != std::string::npos) return Indexing::enabled;
    // Each wording needs its own entry, as "indexing and searching disabled" does not contain
    // "indexing disabled".
    for (const char* phrase : {"indexing disabled", "indexing and searching disabled", "no index", "read-only"}) {
        if (lower.find(phrase) != std::string::npos) return Indexing::disabled;
    }
    return Indexing::unknown;
}

double SpotlightStatus::indexingCPU(std::string_view text) {
    double sum = 0;
    for (auto line : PrivilegedRunner::splitLines(text)) {
        std::string_view first;
        std::string_view rest;
        if (!splitOnce(line, first, rest)) continue;
        if (indexingProcesses().count(std::string(trimmedHorizontal(rest))) == 0) continue;
        std::string number(first);
        std::replace(number.begin(), number.end(), ',', '.');
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole word has to be a number: "12,5" became "12.5" and is added, while "1.234,5"
        // became "1.234.5", stops early and adds nothing.
        if (error == std::errc() && end == number.data() + number.size()) sum += value;
    }
    return sum;
}

const std::set<std::string>& SpotlightStatus::indexingProcesses() {
    static const std::set<std::string> names{"mds",    "mds_stores",    "mdworker", "mdworker_shared",
                                             "mdsync", "corespotlightd"};
    return names;
}

}  // namespace sorvanto
