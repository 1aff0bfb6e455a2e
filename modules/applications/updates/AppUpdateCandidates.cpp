/*
 * Finds the replacement for an installed application in a download and decides whether it may take
 * that place. The archive's path is settled first, so that its suffix tells the kind; after
 * expansion, two depth-limited searches collect bundles and flat packages separately. Being found
 * proves nothing about a bundle, so it still has to pass the validation, which compares it with
 * the signing facts of the installed application.
 */
#include "modules/applications/updates/AppUpdateCandidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/updates/AppUpdateCompatibility.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "permissions/ProtectedLocations.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/StaticCode.h"
#include "platform/PathText.h"

namespace sorvanto::AppActions {

namespace {

namespace cs = platform::codesign;

// The cast to unsigned char matters: `tolower` is undefined for negative values, which bytes
// outside ASCII can have as plain char.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Gives the part after the last dot, so "a.tar.gz" yields "gz". A name whose only dot comes first,
// such as ".pkg", has no extension.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// Uses lstat, which describes a link itself, so a link to a folder is not taken for one.
bool isRealDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Stops at one character so that "/" is not reduced to an empty path.
std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string downloadArchivePath(const std::string& requestURL, const DownloadResponse& response,
                                const std::optional<std::string>& downloadedFile, const std::string& workFolder) {
    // The order of this list is the order of preference; a later name is tried only when the
    // earlier ones tell no kind.
    std::vector<std::string> names;
    if (auto name = AppUpdateEligibility::lastPathComponent(requestURL)) names.push_back(*name);
    if (response.url) {
        if (auto name = AppUpdateEligibility::lastPathComponent(*response.url)) names.push_back(*name);
    }
    if (response.suggestedFileName && !response.suggestedFileName->empty())
        names.push_back(*response.suggestedFileName);

    const std::string base = withoutTrailingSlash(workFolder) + "/archive";
    for (const std::string& name : names) {
        // Only the recognised kind enters the path, never the name itself, so a server's
        // suggestion cannot choose where the file goes. With the folder "/tmp/w/" and the kind
        // "zip" the result is "/tmp/w/archive.zip".
        if (auto kind = archiveSuffixOfName(platform::PathText::lastComponent(name))) return base + "." + *kind;
    }
    if (downloadedFile) {
        if (auto kind = archiveSuffixOfContents(*downloadedFile)) return base + "." + *kind;
    }
    return base;
}

std::vector<std::string> updateCandidates(const std::string& root, int remainingDepth) {
    std::vector<std::string> found;
    for (const std::string& child : FileWalker::children(root)) {
        // Asked before the folder test, so a blocked child is not even examined and is passed
        // over.
        const bool readable = !ProtectedLocations::blocksAccess(child);
        const bool directory = readable && isRealDirectory(child);
        if (child.ends_with(".app") && directory) {
            found.push_back(child);
        } else if (remainingDepth > 0 && directory && platform::PathText::lastComponent(child).rfind('.', 0) != 0) {
            // The depth limits entering, not listing: with 1, "A/B.app" under the root is found,
            // while "A/B/C.app" is not, because B would have to be entered at 0.
            auto nested = updateCandidates(child, remainingDepth - 1);
            found.insert(found.end(), nested.begin(), nested.end());
        }
    }
    return found;
}

std::vector<std::string> packageUpdateCandidates(const std::string& root, int remainingDepth) {
    std::vector<std::string> found;
    for (const std::string& child : FileWalker::children(root)) {
        if (SafetyGuard::resolveFully(child) != SafetyGuard::normalize(child)) continue;
        const std::string extension = lowered(extensionOf(platform::PathText::lastComponent(child)));
        // The extension is decided first, so a folder named like a package ends in this branch and
        // is neither listed nor searched.
        if (extension == "pkg" || extension == "mpkg") {
            if (!FileWalker::isDirectory(child)) found.push_back(child);
        } else if (remainingDepth > 0 && FileWalker::isDirectory(child) && !child.ends_with(".app") &&
                   platform::PathText::lastComponent(child).rfind('.', 0) != 0) {
            auto nested = packageUpdateCandidates(child, remainingDepth - 1);
            found.insert(found.end(), nested.begin(), nested.end());
        }
    }
    return found;
}

void validateUpdateCandidate(const std::string& path, const CodeSignatureInfo& installed) {
    const CodeSignatureInfo candidate = CodeSignature::info(path, false, CodeSignature::Validation::full);
    const auto mismatch = [] { return ActionError::signatureMismatch(); };
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) throw mismatch();
    if (!candidate.isSigned || !candidate.isValid) throw mismatch();
    // The installed team must be present and not empty, because two missing values would compare
    // as equal and let a bundle without a team through.
    if (!installed.teamID || installed.teamID->empty() || candidate.teamID != installed.teamID) throw mismatch();
    if (!installed.identifier || installed.identifier->empty() || candidate.identifier != installed.identifier)
        throw mismatch();
    auto code = cs::StaticCode::create(path);
    if (!code || !code->checkValidity(cs::validation::checkAllArchitectures | cs::validation::checkNestedCode |
                                      cs::validation::strictValidate)
                      .ok())
        throw mismatch();
    // The bundle's own identifier is stored apart from the signing identifier, so it is compared
    // separately. A property list that is unreadable or has no dictionary at its root is refused
    // as a mismatch.
    const auto infoPlist = platform::PropertyListFile::read(path + "/Contents/Info.plist");
    if (!infoPlist || !cs::PropertyList::isDictionary(infoPlist->root())) throw mismatch();
    const auto identifier = cs::PropertyList::string(cs::PropertyList::item(infoPlist->root(), "CFBundleIdentifier"));
    if (!identifier || *identifier != *installed.identifier) throw mismatch();
    // Comes last, so a compatibility refusal is raised only for a bundle already matched to the
    // installed application.
    AppUpdateCompatibility::validateApplication(path, AppUpdateCompatibility::hostArchitecture());
}

}  // namespace sorvanto::AppActions
