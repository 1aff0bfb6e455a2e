#pragma once
// The options of one cleaning run.

#include <string>

#include "model/IgnoreList.h"

namespace sorvanto {

struct PerformOptions {
    // Only log what would be done.
    bool dryRun = false;
    // Move to the Trash instead of deleting (not for items that need administrator rights).
    bool alwaysTrash = false;
    // Paths never removed.
    IgnoreList ignoreList;
    // The user's home folder.
    std::string home;
    // Reopen the applications that were quit for the run.
    bool reopenQuitApplications = true;
};

}  // namespace sorvanto
