#include "modules/protection/collectors/ThreatItems.h"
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
    second.paths = {mac.inHome("Library/Application Support/X/./agent")};
    second.matches = {kHeuristic, kRule};
    second.note = "later note";
    ThreatFinding other;
    other.name = "other";
    other.subject = "cron:abc";
    other.matches = {kHeuristic};

    const auto merged = Items::merged({first, other, second});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].matches, (std::vector<ThreatMatch>{kHeuristic, kRule}));
    EXPECT_EQ(merged[0].note, "later note");
    EXPECT_EQ(merged[0].paths, first.paths);

    const auto item = Items::item(merged[0]);
    EXPECT_EQ(item.id, "threat:" + program);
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
    EXPECT_EQ(setting.id, "suspicious:cron:abc");
    EXPECT_FALSE(setting.selectedByDefault);
    ASSERT_TRUE(setting.threatEvidence);
    EXPECT_TRUE(setting.threatEvidence->files.empty());
    EXPECT_EQ(setting.threatEvidence->subject, "cron:abc");
    EXPECT_EQ(setting.threatEvidence->signatureStatus, "Setting, not a program");
}

}  // namespace
