#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

// One failed path of a run.
struct CleanFailure {
    std::string path;
    std::string reason;

    // The path immediately followed by the reason.
    std::string id() const { return path + reason; }

    bool operator==(const CleanFailure&) const = default;
    std::size_t hash() const { return hashFields(path, reason); }
};

// The outcome of one run.
struct CleanReport {
    int processedItems = 0;
    std::set<std::string> processedItemIDs;
    std::set<std::string> deferredItemIDs;
    bool deferredToLoginItemsSettings = false;
    bool deferredToInstaller = false;
    bool deferredToRecovery = false;
    // Some item was left for later because the user kept its application open when asked to quit.
    bool deferredForOpenApplications = false;
    bool startupInventoryRefreshed = false;
    std::int64_t freedBytes = 0;
    std::vector<CleanFailure> failures;  // in the order they happened
    std::set<std::string> keptItemIDs;
    std::vector<std::string> log;
    bool cancelled = false;
    bool dryRun = false;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::CleanFailure);
