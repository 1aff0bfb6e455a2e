#pragma once
// The Downloads category of a Clutter scan: the files a download history names, grouped by the
// application and profile or workspace that downloaded them, then the installers, archives and
// long-untouched files of the reviewed folder. Each item tells when it was downloaded, where it
// lies when that is outside the folder, and whether the application an installer installs is
// already there. Nothing is selected; removal moves to the Trash.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/IgnoreList.h"
#include "model/ScanAccess.h"
#include "model/ScanResult.h"
#include "modules/clutter/DownloadSources.h"

namespace sorvanto::DownloadsReview {

const std::vector<std::string>& installerExtensions();
const std::vector<std::string>& archiveExtensions();
const std::vector<std::string>& installerNoise();

// Nothing when no group has an item.
std::optional<CleanCategory> category(const std::string& folder, const std::string& home, const IgnoreList& ignoreList,
                                      const std::vector<DownloadSources::Record>& sources, const ScanAccess& access,
                                      const std::optional<std::set<std::string>>& installedApps, Date now);

// Whether a history may name this path as an item: below the home folder, no hidden name on the
// way (".ssh", ".gnupg", ...), and not in the folders a Clutter scan leaves alone (the home's
// Library, Trash and media libraries) or one whose reading would be blocked.
bool isReviewable(const std::string& path, const std::string& home);

std::set<std::string> installedApplicationNames(const std::string& home);
std::optional<std::string> installedApp(const std::string& installerPath, const std::set<std::string>& apps);
std::string normalizedInstallerName(const std::string& path);
// "lastWeek", "overWeek", "overMonth", "overHalfYear" or "overYear".
std::string ageBucket(Date modified, Date accessed, Date now);

}  // namespace sorvanto::DownloadsReview
