/*
 * Finds the helper applications in a bundle's LoginItems folder, records what identifies each one,
 * and later holds that record against the disk. `discover` lists the folder and passes its ".app"
 * entries to `read`, which gets the identifier and executable name from the information dictionary
 * and adds the digests. An entry that fails a check becomes an issue in the result instead of an
 * error. verifyUnchanged repeats the link, folder, identifier and digest checks on a stored record
 * and throws at the first mismatch, so it belongs directly before any step that relies on the
 * record.
 */
#include "modules/applications/AppBundledLoginHelpers.h"

#include <unistd.h>

#include <algorithm>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/records/AppBackgroundService.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"

namespace sorvanto::AppBundledLoginHelpers {

using platform::codesign::PropertyList;

namespace {

bool endsInLink(const std::string& path) { return SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path); }

// A name that stays one entry of the folder it is joined to.
bool validComponent(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && !platform::PathText::hasNul(name) && name != "." &&
           name != "..";
}

// The executable really lies in the helper's own "Contents/MacOS" folder: a linked "Contents"
// or "MacOS" folder would let the record name one file while the digest and the stopper meet
// another.
bool insideExecutableFolder(const std::string& helperPath, const std::string& executablePath) {
    // If "MacOS" were a link to "/tmp/m", the executable would normalize to "/tmp/m/x" and lose
    // this prefix. The closing slash keeps a folder such as "MacOS2" from matching.
    const std::string folder = SafetyGuard::normalize(helperPath) + "/Contents/MacOS/";
    return SafetyGuard::normalize(executablePath).compare(0, folder.size(), folder) == 0;
}

// Empty when there is no code digest to report. The empty value is recorded and compared like any
// other, so a helper that gains or loses its code digest counts as changed.
std::optional<std::string> helperCodeDigest(const std::string& helperPath) {
    return CodeSignature::info(helperPath, false, CodeSignature::Validation::signatureOnly).codeDigest;
}

[[noreturn]] void helperChanged() {
    throw AppActions::ActionError::installFailed(
        tr("A login helper inside the application changed. Scan again before removing or updating it."));
}

}  // namespace

std::optional<PropertyList> infoDictionary(const std::string& bundlePath) {
    if (platform::PathText::hasNul(bundlePath)) return std::nullopt;
    const std::string path = bundlePath + "/Contents/Info.plist";
    // A link here could point the reader at any file of the user's; links of the folders above
    // are the bundle's own business.
    if (endsInLink(path)) return std::nullopt;
    auto list = platform::PropertyListFile::read(path, kInfoPlistLimit);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return list;
}

std::optional<std::string> mainExecutablePath(const std::string& bundlePath, plist_t info) {
    const auto name = PropertyList::string(PropertyList::item(info, "CFBundleExecutable"));
    if (!name || !validComponent(*name)) return std::nullopt;
    return bundlePath + "/Contents/MacOS/" + *name;
}

Discovery discover(const InstalledApp& app, const std::vector<InstalledApp>& apps, std::int64_t uid) {
    const std::string folder = app.path + "/Contents/Library/LoginItems";
    // `apps` may contain `app` itself, so the path has to differ as well: the same identifier in
    // "/Applications/A.app" and "/Users/u/A.app" is shared, a single copy is not.
    const bool shared = std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& other) {
        return other.bundleID == app.bundleID && other.path != app.path;
    });
    std::vector<std::string> entries = FileWalker::children(folder);
    // Sorting makes the result independent of the order in which the folder is listed.
    std::sort(entries.begin(), entries.end());

    Discovery discovery;
    for (const auto& entry : entries) {
        // Entries with another extension are passed over without raising an issue.
        if (platform::PathText::pathExtension(entry) != "app") continue;
        if (auto helper = read(entry, app, shared, uid)) {
            discovery.helpers.push_back(std::move(*helper));
        } else {
            // One text stands for any number of failed entries, and the helpers that could be read
            // are kept: three bundles with one unreadable give two helpers and the issue.
            discovery.issue = tr("A login helper inside the application could not be verified — kept");
        }
    }
    return discovery;
}

std::optional<AppBundledLoginHelper> read(const std::string& helperPath, const InstalledApp& app, bool sharesIdentifier,
                                          std::int64_t uid) {
    // The link test is needed beside the folder test, because a link that leads to a folder can
    // look like one.
    if (endsInLink(helperPath) || !FileWalker::isDirectory(helperPath)) return std::nullopt;
    const auto info = infoDictionary(helperPath);
    if (!info) return std::nullopt;
    const auto identifier = PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier"));
    // The stopper puts this identifier into its launchd target, as in
    // "gui/501/com.example.helper", so it must be a valid label.
    if (!identifier || !AppBackgroundService::validLabel(*identifier)) return std::nullopt;
    const auto executable = mainExecutablePath(helperPath, info->root());
    if (!executable || endsInLink(*executable) || !insideExecutableFolder(helperPath, *executable)) return std::nullopt;
    // The file digest is mandatory, since verifyUnchanged compares against it; the code digest
    // further down may be empty.
    auto digest = CodeSignature::fileDigest(*executable);
    if (!digest) return std::nullopt;

    AppBundledLoginHelper helper;
    helper.appPath = app.path;
    helper.appIdentifier = app.bundleID;
    helper.helperPath = helperPath;
    helper.helperIdentifier = *identifier;
    helper.executablePath = *executable;
    helper.executableDigest = std::move(*digest);
    helper.helperCodeDigest = helperCodeDigest(helperPath);
    helper.sharesIdentifierWithAnotherCopy = sharesIdentifier;
    helper.uid = uid;
    return helper;
}

void verifyUnchanged(const AppBundledLoginHelper& helper) {
    // The record belongs to one user's session, so a record made for user 501 is refused in a
    // process running as root, whose id is 0.
    if (helper.uid != static_cast<std::int64_t>(::getuid())) helperChanged();
    // This compares plain text, so helperPath must be spelled the way `discover` built it from the
    // application's path.
    if (platform::PathText::deletingLastComponent(helper.helperPath) !=
        helper.appPath + "/Contents/Library/LoginItems") {
        helperChanged();
    }
    // These come before the reads below, so that the dictionary and digests are taken from the
    // recorded places and not through a link.
    if (endsInLink(helper.helperPath) || endsInLink(helper.executablePath) ||
        !insideExecutableFolder(helper.helperPath, helper.executablePath)) {
        helperChanged();
    }
    const auto info = infoDictionary(helper.helperPath);
    // A dictionary without an identifier gives an empty optional, which never equals the recorded
    // text, so it is refused as well.
    if (!info ||
        PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier")) != helper.helperIdentifier) {
        helperChanged();
    }
    // An executable that is gone or unreadable gives no digest and therefore fails this comparison
    // too.
    if (CodeSignature::fileDigest(helper.executablePath) != helper.executableDigest) helperChanged();
    if (helperCodeDigest(helper.helperPath) != helper.helperCodeDigest) helperChanged();
}

}  // namespace sorvanto::AppBundledLoginHelpers
