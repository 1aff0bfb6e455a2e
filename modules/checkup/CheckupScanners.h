#pragma once
// Checkup's two scanners of its own, thin wrappers around the Clutter scan: duplicate copies
// inside the Downloads folder, and the large files of the whole home folder. Neither reports
// anything for the running user's own home without Full Disk Access.

#include <functional>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"
#include "modules/clutter/ClutterScanner.h"

namespace sorvanto {

// What both ask of the system; live() by default, tests replace members.
struct CheckupClutterRuntime {
    std::function<bool()> fullDiskAccess;
    // The running user's home folder (empty when it cannot be told).
    std::function<std::string()> userHome;
    // Runs a Clutter scan set up by the caller (live: the scanner's own scan).
    std::function<std::vector<CleanCategory>(const ClutterScanner&, const ScanContext&, const ProgressCallback&)>
        clutter;

    static CheckupClutterRuntime live();
    // Whether the gate lets a scan of this context through: another home always, the user's own
    // only with Full Disk Access.
    bool allows(const ScanContext& context) const;
};

class DuplicateDownloadsScanner final : public ModuleScanner {
public:
    explicit DuplicateDownloadsScanner(CheckupClutterRuntime runtime = CheckupClutterRuntime::live())
        : runtime_(std::move(runtime)) {}
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;
    // The Clutter scanner as this one sets it up.
    static ClutterScanner clutter();

private:
    CheckupClutterRuntime runtime_;
};

class CheckupLargeFilesScanner final : public ModuleScanner {
public:
    explicit CheckupLargeFilesScanner(CheckupClutterRuntime runtime = CheckupClutterRuntime::live())
        : runtime_(std::move(runtime)) {}
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;
    static ClutterScanner clutter();

private:
    CheckupClutterRuntime runtime_;
};

}  // namespace sorvanto
