#pragma once
// Lists the installed applications for removal: one uninstall item per application, carrying its
// bundle and every support file, launch job, helper and receipt payload the ownership rules tie
// to it, each with its allocated size. Applications that belong to the system become reset items
// (their data can be reset, the application stays). The scan reads only; the uninstall and reset
// runs check everything again.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"
#include "model/records/BackgroundItemInventory.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/AppExtensionInventory.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/PackageReceipts.h"
#include "platform/Dates.h"
#include "platform/DesktopApplications.h"

namespace sorvanto {

class UninstallerScanner : public ModuleScanner {
public:
    // What a scan reads. Tests replace members of live().
    struct Runtime {
        std::function<std::vector<InstalledApp>(const std::string& home)> installedApps;
        // The support entries of the user's and the system's Library; throws when a folder cannot
        // be read.
        std::function<std::vector<AppInventory::SupportEntry>(const std::string& home)> supportEntries;
        std::function<PackageReceiptSnapshot()> receipts;
        std::function<std::optional<BackgroundItemInventory::Snapshot>()> startup;
        std::function<AppExtensionInventory::Snapshot()> extensions;
        std::function<bool()> fullDiskAccess;
        std::string privilegedHelperRoot;
        // This application's own bundle identifier: never listed.
        std::string ownBundleID;
        // This platform's desktop applications (DesktopAppFiles items beside the bundles), and
        // whether the system's package service answers. Unset: none.
        std::function<platform::DesktopApplications::Locations(const std::string& home)> desktopLocations;
        std::function<std::vector<platform::DesktopApplications::Application>(
            const platform::DesktopApplications::Locations&)>
            desktopApps;
        std::function<bool()> packageServiceAvailable;

        static Runtime live();
    };

    UninstallerScanner() : runtime_(Runtime::live()) {}
    explicit UninstallerScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

    // Zero or one category "uninstaller".
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // The uninstall item of one application (reset item for a system application). Without
    // `resources` the ownership rules run for this application alone over `supportEntries` (the
    // user's Library when none are given). A size missing from `sizes` is measured now.
    static CleanItem item(const InstalledApp& app, const ScanContext& context,
                          const std::optional<std::vector<AppInventory::SupportEntry>>& supportEntries,
                          const std::optional<std::vector<AppResource>>& resources,
                          const std::vector<AppExtensionRecord>& extensions,
                          const std::map<std::string, std::int64_t>& sizes,
                          Date now = std::chrono::system_clock::now());

    // The application's resources that may be offered for removal with it: not its bundle, and
    // passing the safety guard within their allowed root.
    static std::vector<AppResource> supportResources(const InstalledApp& app, const ScanContext& context,
                                                     const std::vector<AppResource>& resources);

    // The moment six calendar months before `now` in the local calendar (the day kept, or the
    // last day of a shorter month).
    static Date sixMonthsBefore(Date now);

private:
    Runtime runtime_;
};

}  // namespace sorvanto
