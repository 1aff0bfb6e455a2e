/*
 * Turns a newer release from a feed or from the cask catalogue into a CleanItem, provided the
 * installed copy passes a chain of checks. feedItem and caskItem run the same way: gate first,
 * then an UpdateInfo filled from the release, then the shared item function that joins it to the
 * application. gate wraps gateUnchecked and turns an exception into a plain refusal, so the checks
 * inside are free to throw. The signature checks and the network probe go through Runtime, whose
 * empty members fall back to the live functions here.
 */
#include "modules/applications/updates/AppUpdateItems.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/ApplicationsLog.h"
#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/ArchiveVerification.h"
#include "platform/Localization.h"
#include "platform/codesign/StaticCode.h"

namespace sorvanto::AppUpdateItems {

namespace {

namespace cs = platform::codesign;

CodeSignatureInfo liveSignature(const std::string& path) {
    return CodeSignature::info(path, true, CodeSignature::Validation::full);
}

// These are the flags that staticCodeChecks in AppUpdateLifecycle passes as well. Loosening them
// here alone would let the scan offer updates that the later capture refuses.
bool liveStaticCodeCheck(const std::string& path) {
    auto code = cs::StaticCode::create(path);
    if (!code) return false;
    return code
        ->checkValidity(cs::validation::checkAllArchitectures | cs::validation::checkNestedCode |
                        cs::validation::strictValidate)
        .ok();
}

std::optional<std::string> liveRemoteArchiveSuffix(const std::string& url) {
    return AppUpdateEligibility::remoteArchiveSuffix(url,
                                                     AppUpdateEligibility::httpKindTransport(HttpClient::shared()));
}

// The folder within which SafetyGuard::check is asked to allow the bundle. "/Applications/Foo.app"
// gives "/Applications"; "/Foo.app" gives "/", which needs its own case because the text before
// that slash is empty.
std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool gateUnchecked(const InstalledApp& app, const std::string& downloadURL,
                   const std::optional<AppcastSignatureVerification::Policy>& policy, const ScanContext& context,
                   const Runtime& runtime) {
    // An application managed by a store, or by the system, is never updated here.
    if (app.store) return false;
    if (app.isAppleSystemApp) return false;

    // The Info.plist entry must exist; it may itself be a link.
    struct stat status {};
    if (::lstat((app.path + "/Contents/Info.plist").c_str(), &status) != 0) return false;
    // The bundle itself is no link to a bundle elsewhere.
    if (SafetyGuard::resolveFully(app.path) != SafetyGuard::normalize(app.path)) return false;
    // The guard refuses by throwing. Catching it here makes that an ordinary refusal, without the
    // log line that gate writes for other exceptions.
    try {
        SafetyGuard::check(app.path, parentFolder(app.path), context.ignoreList, context.home);
    } catch (const std::exception&) {
        return false;
    }

    // Only a copy signed by a team, valid, with a code digest, is replaced: an unsigned or ad hoc
    // signed copy has no identity the new version could be held to.
    const CodeSignatureInfo signature = runtime.signature ? runtime.signature(app.path) : liveSignature(app.path);
    if (!signature.isSigned || !signature.isValid || !signature.teamID || signature.teamID->empty() ||
        !signature.codeDigest) {
        return false;
    }
    if (!(runtime.staticCodeCheck ? runtime.staticCodeCheck(app.path) : liveStaticCodeCheck(app.path))) return false;

    // This has to stay ahead of the probe at the end, which would otherwise send a request to an
    // address that is not HTTPS.
    if (!AppUpdateSources::secureURL(downloadURL)) return false;
    if (!policy) return false;
    // The result is dropped on purpose: the call can refuse only by throwing, and gate turns that
    // into no offer before any item exists.
    AppcastSignatureVerification::inputs(app.path, downloadURL, policy);

    // The kind only admits the release; the run tells it again from the file it downloads.
    const auto name = AppUpdateEligibility::lastPathComponent(downloadURL);
    // A file name that tells the archive kind settles the matter without a request; the probe
    // below runs only when the name is missing or tells nothing.
    if (name && AppActions::archiveSuffixOfName(*name)) return true;
    const auto probed =
        runtime.remoteArchiveSuffix ? runtime.remoteArchiveSuffix(downloadURL) : liveRemoteArchiveSuffix(downloadURL);
    return probed.has_value();
}

// The id and paths come from the install alone, so a feed release and a catalogue release for one
// install share an id, while their actions differ by source. With app.version "1.2" and newVersion
// "1.3" the detail reads "1.2 → 1.3".
CleanItem item(const InstalledApp& app, std::string source, std::string newVersion, UpdateInfo info) {
    CleanItem item;
    item.id = itemID(app);
    item.name = app.name;
    item.detail = app.version + " \u2192 " + newVersion;
    item.paths = {app.path};
    item.size = 0;
    item.date = app.lastUsed;
    item.icon = ItemIcons::File{app.path};
    item.action = ItemActions::Custom{customActionID(source)};
    item.selectedByDefault = true;
    item.requiresAdmin = false;
    item.tags = {std::string(kTag)};
    item.update = std::move(info);
    item.application = app;
    return item;
}

}  // namespace

// Filled by position, so the order has to follow the member declarations: signature,
// staticCodeCheck, remoteArchiveSuffix.
Runtime Runtime::live() { return Runtime{liveSignature, liveStaticCodeCheck, liveRemoteArchiveSuffix}; }

std::string feedSource(const AppcastRelease& release) {
    const bool package = release.installationType == "package";
    return std::string(package ? kAppcastPackagePrefix : kAppcastPrefix) + release.downloadURL;
}

std::string caskSource(const HomebrewCasks::Release& release) { return std::string(kCaskPrefix) + release.downloadURL; }

// A source of "cask:" and an address becomes "update|cask:" and that address. The first "|" ends
// the action prefix even when the address contains another one.
std::string customActionID(std::string_view source) { return std::string(kActionPrefix) + std::string(source); }

std::string itemID(const InstalledApp& app) { return std::string(kItemPrefix) + app.path; }

bool gate(const InstalledApp& app, const std::string& downloadURL,
          const std::optional<AppcastSignatureVerification::Policy>& policy, const ScanContext& context,
          const Runtime& runtime) {
    try {
        return gateUnchecked(app, downloadURL, policy, context, runtime);
    } catch (const std::exception& error) {
        // Whatever the called checks throw (cancellation included) means no update is offered.
        logging::debug(logging::applications, "no update offered for {}: {}", app.path, error.what());
        return false;
    }
}

std::optional<CleanItem> feedItem(const InstalledApp& app, const AppcastRelease& release,
                                  const std::optional<AppcastSignatureVerification::Policy>& policy,
                                  const ScanContext& context, const Runtime& runtime) {
    // A missing policy already fails in the gate, so the policy stored in info below holds a
    // value.
    if (!gate(app, release.downloadURL, policy, context, runtime)) return std::nullopt;
    // The same exact comparison as in feedSource. If the two drifted apart, the label could
    // announce an installer while the action carries the plain prefix.
    const bool package = release.installationType == "package";
    UpdateInfo info;
    info.source = package ? tr("Developer Website \u00B7 Installer") : tr("Developer Website");
    info.currentVersion = app.version;
    info.newVersion = release.displayVersion;
    info.releaseDate = release.pubDate;
    info.size = release.length;
    info.notes = release.notes;
    info.appcastVerification = policy;
    return item(app, feedSource(release), release.displayVersion, std::move(info));
}

std::optional<CleanItem> caskItem(const InstalledApp& app, const HomebrewCasks::Release& release,
                                  const AppcastSignatureVerification::Policy& policy, const ScanContext& context,
                                  const Runtime& runtime) {
    if (!gate(app, release.downloadURL, policy, context, runtime)) return std::nullopt;
    // The release date and size are not set here, so for catalogue items they keep the defaults of
    // UpdateInfo; feedItem fills both.
    UpdateInfo info;
    info.source = tr("Homebrew");
    info.currentVersion = app.version;
    info.newVersion = release.version;
    info.notes = release.notes;
    info.appcastVerification = policy;
    return item(app, caskSource(release), release.version, std::move(info));
}

}  // namespace sorvanto::AppUpdateItems
