#include "platform/SearchIndex.h"

#include <sys/stat.h>

#include "platform/Localization.h"

namespace sorvanto::platform::SearchIndex {

namespace {

const char* tool(Indexer indexer) { return indexer == Indexer::tracker ? "/usr/bin/tracker3" : "/usr/bin/balooctl"; }

bool executable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH);
}

bool trackerRebuilds(const Tools& tools) {
    return executable(tools.tracker) && executable(tools.trackerReset) && executable(tools.trackerMiner);
}

}  // namespace

std::optional<Indexer> installed(const Tools& tools) {
    if (trackerRebuilds(tools)) return Indexer::tracker;
    if (executable(tools.baloo)) return Indexer::baloo;
    return std::nullopt;
}

std::string missing(const Tools& tools) {
    if (installed(tools)) return {};
    if (executable(tools.tracker))
        return tr(
            "Tracker's tracker3 is installed without its file indexer, which rebuilds the index (install "
            "tracker-miner-fs)");
    return tr("no search indexer is installed (looked for Tracker's tracker3 and Baloo's balooctl)");
}

std::string name(Indexer indexer) { return indexer == Indexer::tracker ? "Tracker" : "Baloo"; }

std::vector<std::string> rebuildCommand(Indexer indexer) {
    if (indexer == Indexer::tracker) return {tool(indexer), "reset", "--filesystem"};
    return {tool(indexer), "purge"};
}

}  // namespace sorvanto::platform::SearchIndex
