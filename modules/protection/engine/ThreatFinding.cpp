/*
 * Turns severities, sources and kinds into texts and back, and decides which of a finding's
 * matches counts most. Constant tables hold the pairs, and both directions of a conversion walk
 * the same table, so a value and its text cannot drift apart. An unlisted value gives an empty
 * text, and an unknown text gives nothing. The severity and the primary match are worked out from
 * the list of matches at each call, so they follow when that list changes.
 */
#include "modules/protection/engine/ThreatFinding.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/Localization.h"

namespace sorvanto {

namespace {

// The array sizes here and below must equal the row counts: a row too few would leave an entry
// with a null text, which the lookups by text would then compare against.
constexpr std::array<std::pair<ThreatSeverity, const char*>, 2> kSeverities{{
    {ThreatSeverity::suspicious, "suspicious"},
    {ThreatSeverity::threat, "threat"},
}};

constexpr std::array<std::pair<ThreatSource, const char*>, 5> kSources{{
    {ThreatSource::localRule, "localRule"},
    {ThreatSource::localHash, "localHash"},
    {ThreatSource::xprotect, "xprotect"},
    {ThreatSource::signature, "signature"},
    {ThreatSource::heuristic, "heuristic"},
}};

struct KindRow {
    ThreatFinding::Kind kind;
    const char* raw;
    const char* title;
};

constexpr std::array<KindRow, 9> kKinds{{
    {ThreatFinding::Kind::launchItem, "launchItem", "Background item"},
    {ThreatFinding::Kind::application, "application", "Application"},
    {ThreatFinding::Kind::file, "file", "Hidden program"},
    {ThreatFinding::Kind::browserExtension, "browserExtension", "Browser extension"},
    {ThreatFinding::Kind::process, "process", "Running program"},
    {ThreatFinding::Kind::scheduledTask, "scheduledTask", "Scheduled task"},
    {ThreatFinding::Kind::profile, "profile", "Configuration profile"},
    {ThreatFinding::Kind::homepage, "homepage", "Browser start page"},
    {ThreatFinding::Kind::download, "download", "Downloaded file"},
}};

template <typename Table, typename Value>
std::string rawOf(const Table& table, Value value) {
    for (const auto& [v, raw] : table) {
        if (v == value) return raw;
    }
    return {};
}

template <typename Value, typename Table>
std::optional<Value> valueOf(const Table& table, const std::string& raw) {
    for (const auto& [v, r] : table) {
        if (raw == r) return v;
    }
    return std::nullopt;
}

// Earlier in this list ranks higher among matches of equal severity.
int sourceRank(ThreatSource source) {
    // Without a default label, a compiler that checks switches can report a source added to the
    // enum but not ranked here; until ranked it would get 5, behind the rest.
    switch (source) {
        case ThreatSource::xprotect:
            return 0;
        case ThreatSource::localHash:
            return 1;
        case ThreatSource::signature:
            return 2;
        case ThreatSource::localRule:
            return 3;
        case ThreatSource::heuristic:
            return 4;
    }
    return 5;
}

}  // namespace

std::string toRaw(ThreatSeverity severity) { return rawOf(kSeverities, severity); }
std::optional<ThreatSeverity> threatSeverityFromRaw(const std::string& raw) {
    return valueOf<ThreatSeverity>(kSeverities, raw);
}

std::string toRaw(ThreatSource source) { return rawOf(kSources, source); }
std::optional<ThreatSource> threatSourceFromRaw(const std::string& raw) { return valueOf<ThreatSource>(kSources, raw); }

std::string toRaw(ThreatFinding::Kind kind) {
    for (const auto& row : kKinds) {
        if (row.kind == kind) return row.raw;
    }
    return {};
}

std::optional<ThreatFinding::Kind> threatFindingKindFromRaw(const std::string& raw) {
    for (const auto& row : kKinds) {
        if (raw == row.raw) return row.kind;
    }
    return std::nullopt;
}

std::string title(ThreatFinding::Kind kind) {
    for (const auto& row : kKinds) {
        // The table holds the untranslated title, so the translation happens at each call.
        if (row.kind == kind) return tr(row.title);
    }
    return {};
}

ThreatSeverity ThreatFinding::severity() const {
    // One threat settles it, since no severity ranks higher.
    for (const auto& match : matches) {
        if (match.severity == ThreatSeverity::threat) return ThreatSeverity::threat;
    }
    return ThreatSeverity::suspicious;
}

std::optional<ThreatMatch> ThreatFinding::primary() const {
    if (matches.empty()) return std::nullopt;
    // Sorts a copy, so that matches keeps the order in which the reasons were found.
    std::vector<ThreatMatch> sorted = matches;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ThreatMatch& a, const ThreatMatch& b) {
        // Severity is compared before source: a heuristic threat beats a suspicious xprotect
        // match, while of two threats from localRule (rank 3) and localHash (rank 1) the localHash
        // one comes first.
        if (a.severity != b.severity) return a.severity == ThreatSeverity::threat;
        return sourceRank(a.source) < sourceRank(b.source);
    });
    return sorted.front();
}

}  // namespace sorvanto
