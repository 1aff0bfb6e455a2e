#include "platform/SearchIndex.h"

#include <sys/stat.h>

namespace sorvanto::platform::SearchIndex {

namespace {

const char* tool(Indexer indexer) { return indexer == Indexer::tracker ? "/usr/bin/tracker3" : "/usr/bin/balooctl"; }

bool executable(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH);
}

}  // namespace

std::optional<Indexer> installed() {
    for (Indexer indexer : {Indexer::tracker, Indexer::baloo}) {
        if (executable(tool(indexer))) return indexer;
    }
    return std::nullopt;
}

std::string name(Indexer indexer) { return indexer == Indexer::tracker ? "Tracker" : "Baloo"; }

std::vector<std::string> rebuildCommand(Indexer indexer) {
    if (indexer == Indexer::tracker) return {tool(indexer), "reset", "--filesystem"};
    return {tool(indexer), "purge"};
}

}  // namespace sorvanto::platform::SearchIndex
