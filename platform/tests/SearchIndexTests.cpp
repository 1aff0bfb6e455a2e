// Which desktop indexer can rebuild its index: Tracker only with the reset command and the file
// indexer that tracker-miner-fs brings, not with the query tool alone.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/SearchIndex.h"

namespace sorvanto::platform {
namespace {

TEST(SearchIndex, TrackerIsOfferedOnlyWithItsResetAndFileIndexer) {
    char pattern[] = "/tmp/search-index-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    SearchIndex::Tools tools{root + "/tracker3", root + "/reset", root + "/tracker-miner-fs-3", root + "/balooctl"};
    const auto install = [](const std::string& path) {
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    };
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::optional<SearchIndex::Indexer> indexer;
        std::string missing;
    };
    const std::string none = "no search indexer is installed (looked for Tracker's tracker3 and Baloo's balooctl)";
    const std::string noMiner =
        "Tracker's tracker3 is installed without its file indexer, which rebuilds the index (install "
        "tracker-miner-fs)";
    const Case cases[] = {
        {"nothing", {}, std::nullopt, none},
        {"the query tool alone (the tracker package)", {tools.tracker}, std::nullopt, noMiner},
        {"no reset command", {tools.tracker, tools.trackerMiner}, std::nullopt, noMiner},
        {"the full Tracker",
         {tools.tracker, tools.trackerReset, tools.trackerMiner},
         SearchIndex::Indexer::tracker,
         ""},
        {"half a Tracker beside Baloo", {tools.tracker, tools.baloo}, SearchIndex::Indexer::baloo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& path : {tools.tracker, tools.trackerReset, tools.trackerMiner, tools.baloo})
            ::unlink(path.c_str());
        for (const auto& path : c.present) install(path);
        EXPECT_EQ(SearchIndex::installed(tools), c.indexer);
        EXPECT_EQ(SearchIndex::missing(tools), c.missing);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sorvanto::platform
