#pragma once
// Lists the leftovers of applications removed without an uninstaller as one category: the
// leftover rules (AppLeftovers) run for the current inventory. The scan reads only; removal is
// the "removeLeftovers" action.

#include <functional>
#include <string_view>
#include <vector>

#include "model/ModuleScanner.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/AppLeftovers.h"
#include "platform/DesktopApplications.h"

namespace sorvanto {

class LeftoversScanner : public ModuleScanner {
public:
    struct Runtime {
        // The installed applications of a home (the shared inventory, at most 30 s old).
        std::function<std::vector<InstalledApp>(const std::string& home)> installedApps;
        AppLeftovers::AppExistsTest appExists;
        // This platform's desktop applications, for the leftovers of gone ones. Unset: none.
        std::function<platform::DesktopApplications::Locations(const std::string& home)> desktopLocations;
        std::function<std::vector<platform::DesktopApplications::Application>(
            const platform::DesktopApplications::Locations&)>
            desktopApps;

        static Runtime live();
    };

    LeftoversScanner() : runtime_(Runtime::live()) {}
    explicit LeftoversScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

    // Zero or one category "leftovers"; throws CancellationError and the leftover rules' errors.
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // Whether a name has the shape of a reverse-DNS bundle identifier (the leftover rules' test).
    static bool looksLikeBundleID(std::string_view text) { return AppLeftovers::looksLikeBundleID(text); }

private:
    Runtime runtime_;
};

}  // namespace sorvanto
