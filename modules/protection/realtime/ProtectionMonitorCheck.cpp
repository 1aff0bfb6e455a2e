/*
 * Turns a batch of changed subjects into reports in two stages that share no state. The first
 * `reports` orders the batch, drops what is gone or ignored, and sends each subject to the
 * inspection for its kind, which gives at most one finding. It then hands the findings to the
 * second `reports`, which merges them and pairs each with its review item.
 */
#include "modules/protection/realtime/ProtectionMonitorCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "modules/applications/AppInventory.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatItems.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ProtectionMonitorCheck {

namespace {

using Subject = ProtectionMonitorEvents::Subject;

// Gives nothing when the bundle cannot be loaded, is an Apple system app, or has no match, so a
// finding from here carries at least one match.
std::optional<ThreatFinding> applicationFinding(const std::string& bundle, const ThreatEngine& engine) {
    const auto app = AppInventory::load(bundle);
    if (!app || app->isAppleSystemApp) return std::nullopt;
    auto matches = ThreatCollectors::application(*app, engine);
    if (matches.empty()) return std::nullopt;
    ThreatFinding finding;
    finding.kind = ThreatFinding::Kind::application;
    finding.name = app->name;
    finding.paths = {bundle};
    finding.icon = ItemIcons::File{bundle};
    // "/Applications/A.app" gives "/Applications"; "/A.app" has its only slash at 0 and gives "/"
    // instead of an empty string.
    const auto slash = bundle.rfind('/');
    const std::string parent = slash == std::string::npos || slash == 0 ? "/" : bundle.substr(0, slash);
    // Removing or renaming an entry needs write permission on the folder that holds it, so the
    // parent is tested, not the bundle.
    finding.admin = ::access(parent.c_str(), W_OK) != 0;
    finding.matches = std::move(matches);
    finding.signaturePath = bundle;
    return finding;
}

// The finding of one autostart entry or unit, judged as the scan judges its folder.
std::optional<ThreatFinding> desktopLaunchFinding(const Subject& subject, const ThreatEngine& engine,
                                                  const IgnoreList& ignoreList) {
    ThreatCollectors::DesktopLaunchFolders folders;
    (subject.path.ends_with(".desktop") ? folders.autostart : folders.units).push_back(subject.folder);
    // The collector judges the whole folder, so its findings can include neighbours of the
    // subject; only the one that lists the subject's path is kept.
    for (auto& finding : ThreatCollectors::desktopLaunchItems(folders, engine, ignoreList)) {
        if (std::find(finding.paths.begin(), finding.paths.end(), subject.path) != finding.paths.end()) {
            return std::move(finding);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<Report> reports(const std::set<Subject>& subjects, const ThreatEngine& engine,
                            const IgnoreList& ignoreList) {
    // The set is ordered by the enum, with launch items first. Sorting by `text()` gives
    // application, desktopLaunchItem, download, launchItem, then path within a kind.
    std::vector<Subject> ordered(subjects.begin(), subjects.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const Subject& left, const Subject& right) { return left.text() < right.text(); });
    std::vector<ThreatFinding> findings;
    for (const auto& subject : ordered) {
        // Leaves the loop, not the function, so findings made before the cancellation are still
        // merged and returned.
        if (concurrency::isCancelled()) break;
        struct stat st {};
        // `lstat` does not follow links, so a link whose target is missing still counts as
        // present.
        if (::lstat(subject.path.c_str(), &st) != 0) continue;
        if (ignoreList.contains(subject.path)) continue;
        std::optional<ThreatFinding> finding;
        switch (subject.kind) {
            case Subject::Kind::launchItem:
                finding = ThreatCollectors::launchItem(subject.path, subject.folder, engine);
                break;
            case Subject::Kind::download:
                finding = ThreatCollectors::download(subject.path, engine, nullptr);
                break;
            case Subject::Kind::application:
                finding = applicationFinding(subject.path, engine);
                break;
            case Subject::Kind::desktopLaunchItem:
                finding = desktopLaunchFinding(subject, engine, ignoreList);
                break;
        }
        if (finding) findings.push_back(std::move(*finding));
    }
    return reports(findings);
}

std::vector<Report> reports(const std::vector<ThreatFinding>& findings) {
    std::vector<Report> made;
    for (auto& finding : ThreatItems::merged(findings)) {
        // The item must be built before the next line moves the finding away.
        CleanItem item = ThreatItems::item(finding);
        made.push_back({std::move(finding), std::move(item)});
    }
    return made;
}

}  // namespace sorvanto::ProtectionMonitorCheck
