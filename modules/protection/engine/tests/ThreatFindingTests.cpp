/*
 * Checks which match a ThreatFinding presents as its primary one, which severity it reports, and
 * the exact texts of its enumerations. The ranking test is driven by a table: a case fills in only
 * the matches of a fresh finding, so both answers must follow from that list alone. Asking for
 * them must not reorder it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/ThreatFinding.h"

namespace threat_finding_tests {

using sorvanto::ThreatFinding;
using sorvanto::ThreatMatch;
using sorvanto::ThreatSeverity;
using sorvanto::ThreatSource;

// Kind is fixed and the reason follows from the name, so the entries of a case differ only in what
// the ranking looks at and in the name that identifies the winner.
ThreatMatch matchOf(const std::string& name, ThreatSource source, ThreatSeverity severity) {
    return ThreatMatch{name, "malware", source, severity, "because " + name};
}

// An empty primary means that no match is expected at all.
struct PrimaryCase {
    const char* title;
    std::vector<ThreatMatch> matches;
    std::optional<std::string> primary;
    ThreatSeverity severity;
};

// Source counts only between equal severities: a heuristic threat beats a merely suspicious
// XProtect match. On a full tie the earlier entry wins.
TEST(ThreatFindingTest, PrimaryMatchRanksSeverityThenSourceThenOrder) {
    const std::vector<PrimaryCase> cases = {
        {"severity outranks source",
         {matchOf("heur", ThreatSource::heuristic, ThreatSeverity::threat),
          matchOf("xp", ThreatSource::xprotect, ThreatSeverity::suspicious)},
         "heur",
         ThreatSeverity::threat},
        {"local hash before local rule, whatever the order",
         {matchOf("rule", ThreatSource::localRule, ThreatSeverity::threat),
          matchOf("hash", ThreatSource::localHash, ThreatSeverity::threat)},
         "hash",
         ThreatSeverity::threat},
        {"equal severity and source keep their order",
         {matchOf("first", ThreatSource::signature, ThreatSeverity::threat),
          matchOf("second", ThreatSource::signature, ThreatSeverity::threat)},
         "first",
         ThreatSeverity::threat},
        {"xprotect leads the sources",
         {matchOf("sig", ThreatSource::signature, ThreatSeverity::suspicious),
          matchOf("rule", ThreatSource::localRule, ThreatSeverity::suspicious),
          matchOf("xp", ThreatSource::xprotect, ThreatSeverity::suspicious)},
         "xp",
         ThreatSeverity::suspicious},
        {"no matches", {}, std::nullopt, ThreatSeverity::suspicious},
    };
    for (const auto& c : cases) {
        ThreatFinding finding;
        finding.matches = c.matches;
        const auto primary = finding.primary();
        EXPECT_EQ(primary ? std::optional<std::string>(primary->name) : std::nullopt, c.primary) << c.title;
        // A finding without matches has no primary but still answers with a severity, suspicious.
        EXPECT_EQ(finding.severity(), c.severity) << c.title;
        // The matches themselves keep their order.
        EXPECT_EQ(finding.matches, c.matches) << c.title;
    }
}

// Raw texts are compared with their case, so "Threat" gives nothing instead of the nearest value.
TEST(ThreatFindingTest, RawValuesAreExact) {
    EXPECT_EQ(sorvanto::threatSeverityFromRaw("threat"), ThreatSeverity::threat);
    EXPECT_EQ(sorvanto::threatSeverityFromRaw("Threat"), std::nullopt);
    EXPECT_EQ(sorvanto::threatSourceFromRaw("localHash"), ThreatSource::localHash);
    EXPECT_EQ(sorvanto::threatSourceFromRaw("localhash"), std::nullopt);
    EXPECT_EQ(sorvanto::threatFindingKindFromRaw("scheduledTask"), ThreatFinding::Kind::scheduledTask);
    EXPECT_EQ(sorvanto::threatFindingKindFromRaw("ScheduledTask"), std::nullopt);
    EXPECT_EQ(sorvanto::toRaw(ThreatSource::xprotect), "xprotect");
    EXPECT_EQ(sorvanto::toRaw(ThreatFinding::Kind::browserExtension), "browserExtension");
    // The ranking by severity relies on this order of the enumerators.
    EXPECT_LT(ThreatSeverity::suspicious, ThreatSeverity::threat);
}

TEST(ThreatFindingTest, KindTitles) {
    EXPECT_EQ(sorvanto::title(ThreatFinding::Kind::file), "Hidden program");
    EXPECT_EQ(sorvanto::title(ThreatFinding::Kind::download), "Downloaded file");
    EXPECT_EQ(sorvanto::title(ThreatFinding::Kind::launchItem), "Background item");
    EXPECT_EQ(sorvanto::title(ThreatFinding::Kind::homepage), "Browser start page");
}

}  // namespace threat_finding_tests
