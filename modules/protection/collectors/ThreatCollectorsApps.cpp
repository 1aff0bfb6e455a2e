// Installed applications and the Safari extensions inside them.

#include <map>

#include "model/FileWalker.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto::ThreatCollectors {

using namespace support;
using platform::codesign::PropertyList;

namespace {

// The comparison is exact and case-sensitive. A plug-in with another extension point, such as a
// share extension, gets no extension check at all.
bool isSafariExtensionPoint(const std::string& point) {
    return point == "com.apple.Safari.extension" || point == "com.apple.Safari.web-extension" ||
           point == "com.apple.Safari.content-blocker";
}

}  // namespace

// Each .appex in the app's PlugIns folder adds at most one match: the block list is asked first,
// then the family bundle rules. A plug-in without a readable Info.plist dictionary, an identifier
// or a Safari extension point is passed over silently.
std::vector<ThreatMatch> safariExtensionMatches(const std::string& appPath, const std::optional<std::string>& teamID,
                                                const ThreatEngine& engine) {
    std::vector<ThreatMatch> matches;
    for (const auto& entry : FileWalker::children(appPath + "/Contents/PlugIns")) {
        if (!endsWith(entry, ".appex")) continue;
        const auto plist = platform::PropertyListFile::read(entry + "/Contents/Info.plist");
        if (!plist || !PropertyList::isDictionary(plist->root())) continue;
        const auto bundleID = PropertyList::string(PropertyList::item(plist->root(), "CFBundleIdentifier"));
        if (!bundleID) continue;
        const auto extension = PropertyList::item(plist->root(), "NSExtension");
        if (!extension || !PropertyList::isDictionary(extension)) continue;
        const auto point = PropertyList::string(PropertyList::item(extension, "NSExtensionPointIdentifier"));
        if (!point || !isSafariExtensionPoint(*point)) continue;
        // The team is the one passed in for the containing app; the plug-in's own signature is not
        // read here.
        if (engine.xprotect.isBlockedExtension(*bundleID, teamID)) {
            matches.push_back({"XProtect", "adware", ThreatSource::xprotect, ThreatSeverity::threat,
                               tr("The built-in threat signatures block the browser extension ") + *bundleID});
            continue;
        }
        // An empty identifier may reach the block list above, but it is kept away from the bundle
        // patterns, where a broad pattern could match it.
        if (bundleID->empty()) continue;
        for (const auto& compiled : engine.rules.compiledFamilies) {
            // No signing facts of the plug-in are at hand, so a family limited to unsigned code
            // cannot be confirmed here.
            if (compiled.family.requireUnsigned.value_or(false)) continue;
            if (compiled.bundles && compiled.bundles->matches(*bundleID)) {
                matches.push_back(ThreatEngine::familyMatch(compiled.family));
                break;
            }
        }
    }
    return matches;
}

// A quick scan stops at the family rules and asks for no signing facts. Other depths collect
// signature, content, family and extension matches, then filter the joined list once, so no source
// bypasses the filter.
std::vector<ThreatMatch> application(const InstalledApp& app, const ThreatEngine& engine) {
    const auto family = [&] { return engine.rules.family(std::nullopt, app.path, app.bundleID, false); };
    if (engine.depth == ScanDepth::quick) {
        if (auto found = family()) return {ThreatEngine::familyMatch(*found)};
        return {};
    }
    const auto facts = engine.signing(app.path);
    auto matches = engine.codeMatches(facts);
    // Below a deep scan, content is read only when the signature is missing, invalid or ad hoc. A
    // validly signed but untrusted app from outside the App Store is therefore read at deep depth
    // alone.
    if (!engine.isTrusted(facts) && !app.isAppStore &&
        (engine.depth == ScanDepth::deep || !facts.isSigned || !facts.isValid || facts.isAdhoc)) {
        const auto content = engine.contentMatches(app.path);
        matches.insert(matches.end(), content.begin(), content.end());
    }
    if (auto found = family()) matches.push_back(ThreatEngine::familyMatch(*found));
    // Apple and platform code skips the extension check only while its signature is valid; once
    // that is broken, the claim of origin no longer counts.
    if (!facts.isValid || (!facts.isApple && !facts.isPlatformBinary)) {
        const auto extensions = safariExtensionMatches(app.path, facts.teamID, engine);
        matches.insert(matches.end(), extensions.begin(), extensions.end());
    }
    return unique(engine.filtered(matches, app.path, facts));
}

std::map<std::string, std::vector<ThreatMatch>> applications(const std::vector<InstalledApp>& apps,
                                                             const ThreatEngine& engine,
                                                             const std::function<void(const std::string&)>& checked) {
    std::map<std::string, std::string> names;
    for (const auto& app : apps) names.emplace(app.path, app.name);

    using Result = std::pair<std::string, std::vector<ThreatMatch>>;
    std::map<std::string, std::vector<ThreatMatch>> found;
    concurrency::TaskGroup<Result> group;
    std::size_t started = 0;
    auto start = [&] {
        // The task holds its own copies of the app and the engine. The index advances here, on the
        // calling thread, so two tasks cannot take the same entry.
        group.add([app = apps[started++], engine]() -> Result {
            concurrency::checkCancellation();
            return {app.path, application(app, engine)};
        });
    };
    while (started < apps.size() && started < kConcurrentChecks) start();
    // A failed child (cancellation) ends the whole call: next() rethrows after cancelling the
    // others, and the group joins them as it goes.
    while (auto result = group.next()) {
        if (!result->second.empty()) found[result->first] = std::move(result->second);
        if (checked) checked(names[result->first]);
        // One finished check starts one more. With a limit of 4 and 10 apps, 4 start up front and
        // 6 follow singly, so no more than 4 are outstanding.
        if (started < apps.size()) start();
    }
    return found;
}

}  // namespace sorvanto::ThreatCollectors
