#pragma once
// Mac-shaped scan results for the manager's host, view tests and benchmark, and a controller
// that holds one as its last scan. Files live under a home folder of the caller's choosing;
// nothing here touches the real home.

#include <memory>
#include <string>
#include <vector>

#include "model/ScanResult.h"
#include "model/StatsStore.h"
#include "orchestration/ModuleController.h"
#include "orchestration/RunConfirmationMemory.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::DemoResults {

// Clutter: "duplicates" (groups of copies with kinds), "largeFiles" (kinds, sizes, ages).
std::vector<CleanCategory> clutter(const std::string& home, Date now);
// Applications: "updater" (updates with notes and screenshots), "uninstaller" (stores, vendors).
std::vector<CleanCategory> applications(const std::string& home, Date now);
// Cleanup: "systemJunk" with several groups.
std::vector<CleanCategory> cleanup(const std::string& home);
// One "largeFiles" category of `count` items (the benchmark's result).
std::vector<CleanCategory> largeResult(int count, Date now);

// A module controller whose last scan found the given categories. Owns its statistics store
// and preferences inside `folder`; `pump()` runs work the controller handed back to the GUI
// thread.
class Controller {
public:
    Controller(ModuleKind kind, std::vector<CleanCategory> categories, const std::string& folder);
    ~Controller();
    ModuleController& controller() { return *controller_; }
    void pump() { executor_->runAll(); }

private:
    std::shared_ptr<concurrency::ManualExecutor> executor_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<RunConfirmationMemory> memory_;
    std::unique_ptr<StatsStore> stats_;
    std::unique_ptr<ModuleController> controller_;
};

}  // namespace sorvanto::DemoResults
