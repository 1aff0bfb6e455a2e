#pragma once
// The new application inside an expanded download: the name the download is stored under, the
// application bundles and flat installer packages an expanded archive holds, and the check that
// a new bundle may replace the installed one. Nothing here writes anything or keeps state.

#include <optional>
#include <string>
#include <vector>

#include "model/CodeSignatureInfo.h"

namespace sorvanto::AppActions {

// What the server said about a download beyond its bytes.
struct DownloadResponse {
    // The address that answered, after redirects.
    std::optional<std::string> url;
    // The file name the server suggested (Content-Disposition).
    std::optional<std::string> suggestedFileName;
};

// Where a download goes inside the working folder: "archive." plus its kind told by the requested
// address's last component, the answering address's, the suggested name (the first that names a
// known archive kind), else by the downloaded file's first bytes; plain "archive" when nothing
// tells the kind.
std::string downloadArchivePath(const std::string& requestURL, const DownloadResponse& response,
                                const std::optional<std::string>& downloadedFile, const std::string& workFolder);

// The application bundles under `root`, in listing order: a real folder named "*.app" is a
// candidate and is not entered; other real folders not starting with "." are searched while
// `remainingDepth` allows. Links are neither candidates nor entered.
std::vector<std::string> updateCandidates(const std::string& root, int remainingDepth);

// The flat installer packages ("pkg", "mpkg" in any case, regular files) under `root`; bundle
// packages, links, application bundles and hidden folders are left out.
std::vector<std::string> packageUpdateCandidates(const std::string& root, int remainingDepth);

// Throws ActionError signatureMismatch unless the bundle at `path` is no link, is signed and
// valid by the installed application's team with the installed signing identifier (which its
// Info.plist also names), and passes the strict static code check; then the compatibility check
// with this machine's architecture, whose refusal passes through.
void validateUpdateCandidate(const std::string& path, const CodeSignatureInfo& installed);

}  // namespace sorvanto::AppActions
