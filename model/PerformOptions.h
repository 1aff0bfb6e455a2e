#pragma once
// The options of one cleaning run.

#include <string>

#include "model/IgnoreList.h"

namespace sorvanto {

namespace platform {
class UserDefaults;
}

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

    // The options as the user's settings give them now ("dryRun", "alwaysTrash", "ignoreList",
    // "reopenAppsAfterCleaning"), with the current user's home folder. A value of the wrong
    // type reads as absent; reopening defaults to on. Callable from any thread.
    static PerformOptions current();
    static PerformOptions current(const platform::UserDefaults& defaults, std::string home);
};

}  // namespace sorvanto
