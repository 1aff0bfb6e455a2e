#include "modules/applications/module/LeftoversScanner.h"

#include <algorithm>
#include <chrono>

#include "modules/applications/DesktopAppFiles.h"
#include "modules/applications/SharedAppInventory.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

LeftoversScanner::Runtime LeftoversScanner::Runtime::live() {
    Runtime runtime;
    runtime.installedApps = [](const std::string& home) {
        return SharedAppInventory::shared().apps(home, std::chrono::seconds(30));
    };
    runtime.appExists = [](const std::string& id) { return AppLeftovers::registeredAppExists(id); };
    runtime.desktopLocations = [](const std::string& home) {
        return platform::DesktopApplications::Locations::forHome(home);
    };
    runtime.desktopApps = [](const platform::DesktopApplications::Locations& locations) {
        return platform::DesktopApplications::installed(locations);
    };
    return runtime;
}

std::vector<CleanCategory> LeftoversScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    concurrency::checkCancellation();
    if (progress) progress(ProgressUpdate{std::nullopt, tr("Checking leftover ownership")});
    const auto installed = runtime_.installedApps(context.home);
    auto items = AppLeftovers::items(context, installed, runtime_.appExists, std::nullopt, true);
    if (runtime_.desktopApps && runtime_.desktopLocations) {
        concurrency::checkCancellation();
        const auto locations = runtime_.desktopLocations(context.home);
        for (auto& item : DesktopAppFiles::leftoverItems(locations, runtime_.desktopApps(locations), context))
            items.push_back(std::move(item));
    }
    concurrency::checkCancellation();
    if (progress) progress(ProgressUpdate{1.0, std::nullopt});
    if (items.empty()) return {};

    CleanGroup group;
    group.id = "leftovers";
    group.title = tr("Leftovers");
    group.icon = ItemIcons::Symbol{"puzzlepiece.extension"};
    group.items = sortedBySize(std::move(items));

    CleanCategory category;
    category.id = "leftovers";
    category.title = tr("File Leftovers");
    category.summary = tr("Support files of apps that were removed without an uninstaller.");
    category.symbol = "puzzlepiece.extension.fill";
    category.groups = {std::move(group)};
    // Sandbox containers are spoken of only where the scan found one: this platform keeps none.
    const auto& found = category.groups.front().items;
    const bool containers = std::any_of(found.begin(), found.end(), [](const CleanItem& item) {
        return std::any_of(item.resources.begin(), item.resources.end(), [](const AppResource& resource) {
            return resource.evidence.count(AppOwnershipEvidence::containerMetadata) > 0;
        });
    });
    category.note =
        containers
            ? tr("No installed or running application was found for these identifiers. Container metadata, the same "
                 "identifier in separate data folders, or a background service, autostart entry or application entry "
                 "whose program is gone are strong evidence; an identifier found in one place only is listed for "
                 "review. Containers without metadata and application scripts are kept. Modification dates do not "
                 "prove ownership.")
            : tr("No installed or running application was found for these identifiers. The same identifier in "
                 "separate data folders, or a background service, autostart entry or menu entry whose program is gone "
                 "are strong evidence; an identifier found in one place only is listed for review. Application scripts "
                 "are kept. Modification dates do not prove ownership.");
    category.managerTitle = tr("Leftovers");
    return {std::move(category)};
}

}  // namespace sorvanto
