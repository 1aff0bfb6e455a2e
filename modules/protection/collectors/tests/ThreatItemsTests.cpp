/*
 * Checks how threat findings that concern the same files are merged, and how a merged finding
 * becomes a list item. The first test takes three findings through Items::merged and then
 * Items::item, down to the id, tags, default selection and evidence. The second looks at merging
 * alone and runs the same five findings in two orders, because the result must not depend on which
 * came first. Both build their paths through the fixture's mac object.
 */
#include "modules/protection/collectors/ThreatItems.h"

#include <map>
#include <set>

#include "modules/protection/collectors/tests/CollectorsFixture.h"
#include "modules/protection/evidence/ThreatEvidence.h"

namespace {

using collectors_fixture::CollectorsTest;
using sorvanto::ThreatFinding;
using sorvanto::ThreatMatch;
using sorvanto::ThreatSeverity;
using sorvanto::ThreatSource;
namespace Items = sorvanto::ThreatItems;

const ThreatMatch kRule{"Evil", "adware", ThreatSource::localRule, ThreatSeverity::threat,
                        "Matches the Evil rule (adware)"};
const ThreatMatch kHeuristic{"Unsigned program", "suspicious", ThreatSource::heuristic, ThreatSeverity::suspicious,
                             "Hidden unsigned executable"};

TEST_F(CollectorsTest, FindingsOfOnePathMergeAndBecomeItemsWithEvidence) {
    const std::string program = marked(mac.inHome("Library/Application Support/X/agent"));
    ThreatFinding first;
    first.kind = ThreatFinding::Kind::file;
    first.name = "agent";
    first.paths = {program};
    first.matches = {kHeuristic};
    first.signaturePath = program;
    ThreatFinding second = first;
    // The "./" spells the same file differently, so the merge has to compare normalised paths
    // rather than raw text.
    second.paths = {mac.inHome("Library/Application Support/X/./agent")};
    second.matches = {kHeuristic, kRule};
    second.note = "later note";
    ThreatFinding other;
    other.name = "other";
    // With a subject and no paths, this finding shares no file with the others and must stay on
    // its own.
    other.subject = "cron:abc";
    other.matches = {kHeuristic};

    const auto merged = Items::merged({first, other, second});
    ASSERT_EQ(merged.size(), 2u);
    // kHeuristic is in both findings yet appears once, and the order of first appearance is kept.
    EXPECT_EQ(merged[0].matches, (std::vector<ThreatMatch>{kHeuristic, kRule}));
    EXPECT_EQ(merged[0].note, "later note");
    EXPECT_EQ(merged[0].paths, first.paths);

    const auto item = Items::item(merged[0]);
    EXPECT_EQ(item.id, "threat:" + program);
    // The name and kind come from kRule although kHeuristic stands first in the matches: the match
    // of threat severity outranks the suspicious one.
    EXPECT_EQ(item.detail, "Evil \u00B7 Adware \u00B7 " + sorvanto::title(ThreatFinding::Kind::file));
    EXPECT_TRUE(item.selectedByDefault);
    EXPECT_TRUE(item.tags.count("threat") && item.tags.count("adware") && item.tags.count("threatKind:file") &&
                item.tags.count("threatSource:heuristic") && item.tags.count("threatSource:localRule"));
    EXPECT_EQ(item.selectionReason, "Hidden unsigned executable; Matches the Evil rule (adware)");
    ASSERT_TRUE(item.threatEvidence);
    EXPECT_EQ(item.threatEvidence->reason, *item.detail);
    EXPECT_NO_THROW(sorvanto::ThreatEvidence::validate(*item.threatEvidence, item.paths));
    EXPECT_GT(item.size, 0);

    const auto setting = Items::item(merged[1]);
    // The only match here is a suspicious one, so the id takes the other prefix and the item is
    // not preselected.
    EXPECT_EQ(setting.id, "suspicious:cron:abc");
    EXPECT_FALSE(setting.selectedByDefault);
    ASSERT_TRUE(setting.threatEvidence);
    EXPECT_TRUE(setting.threatEvidence->files.empty());
    EXPECT_EQ(setting.threatEvidence->subject, "cron:abc");
    EXPECT_EQ(setting.threatEvidence->signatureStatus, "Setting, not a program");
}

// One file is one threat: a finding whose files another finding names as well (a hidden program
// its launch entry starts, a file inside a flagged bundle) goes into that one, whichever came first.
TEST_F(CollectorsTest, AFindingWhoseFilesAnotherNamesGoesIntoThatOne) {
    const std::string program = marked(mac.inHome(".config/.helper/helperd"));
    const std::string entry = mac.file(mac.inHome(".config/autostart/helper.desktop"), "[Desktop Entry]\n");
    const std::string bundle = mac.folder(mac.inHome("Applications/Tool.app"));
    ThreatFinding hidden;
    hidden.kind = ThreatFinding::Kind::file;
    hidden.name = "helperd";
    hidden.paths = {program};
    hidden.matches = {kHeuristic};
    ThreatFinding launch;
    launch.kind = ThreatFinding::Kind::launchItem;
    launch.name = "helper";
    launch.paths = {entry, program};
    launch.matches = {kRule};
    ThreatFinding inside = hidden;
    inside.paths = {bundle + "/Contents/MacOS/.agent"};
    ThreatFinding application;
    application.kind = ThreatFinding::Kind::application;
    application.name = "Tool";
    application.paths = {bundle};
    application.matches = {kRule};
    // This path lies in the same folder as helperd, which shows that a shared parent folder is not
    // enough to join two findings.
    ThreatFinding apart = hidden;
    apart.paths = {mac.inHome(".config/.helper/other")};

    for (const auto& order : {std::vector<ThreatFinding>{hidden, launch, inside, application, apart},
                              std::vector<ThreatFinding>{launch, application, apart, inside, hidden}}) {
        const auto merged = Items::merged(order);
        // Keying by first path shows which finding survived: had the hidden program absorbed the
        // launch entry, the key would be the program's path.
        std::map<std::string, std::set<std::string>> byFirstPath;
        for (const auto& finding : merged) {
            for (const auto& match : finding.matches) byFirstPath[finding.paths.front()].insert(match.reason);
        }
        ASSERT_EQ(byFirstPath.size(), 3u);
        // Two findings with the same first path would share one map key, so the findings
        // themselves are counted too.
        ASSERT_EQ(merged.size(), 3u);
        const std::set<std::string> both{kRule.reason, kHeuristic.reason};
        EXPECT_EQ(byFirstPath[entry], both);
        EXPECT_EQ(byFirstPath[bundle], both);
        EXPECT_EQ(byFirstPath[apart.paths.front()], std::set<std::string>{kHeuristic.reason});
    }
}

}  // namespace
