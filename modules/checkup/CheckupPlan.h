#pragma once
// Turns the set of switched-off Checkup tasks into the ordered scanners of one Checkup scan:
// system junk, Mail attachments, Trash bins, malware, maintenance, updates, duplicate downloads,
// large files. Rebuilt at every scan; nothing cached. A task that cannot apply on the system being
// scanned (CheckupTasks::canApply) counts as switched off.

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"

namespace sorvanto::CheckupPlan {

using ScannerPtr = std::shared_ptr<const ModuleScanner>;

// The makers of the scanners a plan may hold; live() gives the real ones, tests their own.
struct Sources {
    // The system-junk scanner skipping these task ids.
    std::function<ScannerPtr(const std::set<std::string>& disabledTasks)> systemJunk;
    std::function<ScannerPtr()> mailAttachments;
    // The trash-bins scanner skipping these group ids.
    std::function<ScannerPtr(const std::set<std::string>& disabledGroups)> trashBins;
    std::function<ScannerPtr()> malware;
    std::function<ScannerPtr()> maintenance;
    std::function<ScannerPtr()> updates;
    std::function<ScannerPtr()> duplicates;
    std::function<ScannerPtr()> largeFiles;

    static Sources live();
};

// Thrown by NothingToScan.
class AllTasksDisabled : public std::runtime_error {
public:
    AllTasksDisabled();
};

// The plan when every task is off: its scan fails at once.
class NothingToScan final : public ModuleScanner {
public:
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;
};

std::vector<ScannerPtr> scanners(const std::set<std::string>& disabled, const Sources& sources = Sources::live());

}  // namespace sorvanto::CheckupPlan
