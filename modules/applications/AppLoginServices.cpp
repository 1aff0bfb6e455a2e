/*
 * Turns the login-item records registered for one application into descriptions of its helpers
 * that can be checked again later. discover selects the records that point to the application,
 * requires a single matching parent registration and a valid application bundle, and lets
 * serviceOf tie each record to a helper on disk. The resulting values carry paths, identifiers and
 * digests, so verifyUnchanged can repeat the file checks from the value alone, without the
 * inventory. No state is kept between calls. A mismatch throws instead of being skipped, so a
 * caller receives descriptions of all the selected records or an error.
 */
#include "modules/applications/AppLoginServices.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/records/AppBackgroundService.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/ApplicationsLog.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/codesign/PropertyList.h"
#include "platform/codesign/StaticCode.h"

namespace sorvanto::AppLoginServices {

namespace {

namespace cs = platform::codesign;
using BackgroundItemInventory::Kind;
using BackgroundItemInventory::Record;
using cs::PropertyList;

constexpr const char* kLoginItemsFolder = "Contents/Library/LoginItems/";

[[noreturn]] void refuse() {
    throw AppActions::ActionError::installFailed(
        tr("A login helper's ownership or registration changed. Scan again before removing the application."));
}

// A link anywhere in the path makes the resolved text differ from the normalised one, so a bundle
// reached through a linked folder is refused too, not just one that is itself a link.
bool hasNoLink(const std::string& path) { return SafetyGuard::normalize(path) == SafetyGuard::resolveFully(path); }

// Every architecture, nested code included, under the strict rules: the check the system makes
// before it trusts a bundle's login items.
bool codeIsValid(const std::string& path) {
    using namespace cs::validation;
    try {
        const auto code = cs::StaticCode::create(path);
        return code && code->checkValidity(checkAllArchitectures | checkNestedCode | strictValidate).ok();
    } catch (const std::exception& error) {
        logging::debug(logging::applications, "the signature of {} could not be checked: {}", path, error.what());
        return false;  // a malformed signature is not valid code
    }
}

std::optional<std::string> codeDigest(const std::string& path) {
    return CodeSignature::info(path, false, CodeSignature::Validation::full).codeDigest;
}

// The executable lies in the helper's own "Contents/MacOS" folder once the links of the folders
// above it are resolved: a linked folder would run code from elsewhere under the helper's name.
bool insideExecutableFolder(const std::string& helperPath, const std::string& executablePath) {
    // The closing slash matters: without it a sibling folder such as "Contents/MacOS-old" would
    // match the prefix as well.
    return executablePath.starts_with(helperPath + "/Contents/MacOS/") &&
           std::string_view(SafetyGuard::normalize(executablePath))
               .starts_with(SafetyGuard::normalize(helperPath) + "/Contents/MacOS/");
}

// Compares whole components: "a/../b" is caught, while "a/..b" is not, because there the dots are
// just part of a name.
bool hasParentComponent(const std::string& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The bundle identifiers of the entries of the application's LoginItems folder.
std::set<std::string> bundledHelperIdentifiers(const InstalledApp& app) {
    std::set<std::string> identifiers;
    // Entries without a readable property list or identifier are passed over without an error,
    // since the set only helps discover to find candidates and proves nothing by itself.
    for (const auto& entry : FileWalker::children(app.path + "/Contents/Library/LoginItems")) {
        const auto info = AppBundledLoginHelpers::infoDictionary(entry);
        if (!info) continue;
        if (auto identifier = PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier"))) {
            identifiers.insert(*identifier);
        }
    }
    return identifiers;
}

// Ties one record to a helper on disk. The text of the record is checked before a path is built
// from it, and the helper's signature is checked before its digests are taken, so the digests
// describe code that passed validation.
AppLoginService serviceOf(const Record& item, const InstalledApp& app, const std::string& appDigest,
                          const std::string& parentIdentifier, std::int64_t uid) {
    if (!item.url || !item.url->starts_with(kLoginItemsFolder)) refuse();
    const std::string& url = *item.url;
    // The prefix test alone would accept "Contents/Library/LoginItems/../../x.app", which leads
    // out of the folder.
    if (hasParentComponent(url) || platform::PathText::hasNul(url)) refuse();
    if (!item.bundleIdentifier || !AppBackgroundService::validLabel(*item.bundleIdentifier)) refuse();
    const std::string& helperIdentifier = *item.bundleIdentifier;
    // The record's own identifier must agree with its bundle identifier: "com.example.helper" has
    // to be recorded as "4.com.example.helper".
    if (item.identifier != "4." + helperIdentifier) refuse();

    const std::string helperPath = app.path + "/" + url;
    if (!hasNoLink(helperPath)) refuse();
    // The helper must be a direct child of the folder;
    // "Contents/Library/LoginItems/Sub/Helper.app" passes the prefix test but is refused here.
    if (platform::PathText::deletingLastComponent(helperPath) != app.path + "/Contents/Library/LoginItems") refuse();
    // The length test comes first because subtracting 4 from a shorter unsigned size would wrap
    // around.
    if (helperPath.size() < 4 || helperPath.compare(helperPath.size() - 4, 4, ".app") != 0) refuse();

    const auto info = AppBundledLoginHelpers::infoDictionary(helperPath);
    // An absent identifier compares unequal to the recorded one, so it is refused like a different
    // one.
    if (!info || PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier")) != helperIdentifier) {
        refuse();
    }
    const auto executable = AppBundledLoginHelpers::mainExecutablePath(helperPath, info->root());
    if (!executable || !hasNoLink(*executable) || !insideExecutableFolder(helperPath, *executable)) refuse();

    if (!codeIsValid(helperPath)) refuse();
    const auto helperDigest = codeDigest(helperPath);
    if (!helperDigest) refuse();
    const auto executableDigest = CodeSignature::fileDigest(*executable);
    if (!executableDigest) refuse();

    return AppLoginService{app.path,    app.bundleID,      appDigest, helperPath,      helperIdentifier, *helperDigest,
                           *executable, *executableDigest, item.uuid, item.identifier, parentIdentifier, uid};
}

}  // namespace

std::vector<AppLoginService> discover(const InstalledApp& app, const std::vector<InstalledApp>& apps,
                                      const BackgroundItemInventory::Snapshot& snapshot, std::int64_t uid) {
    const std::vector<Record> records = snapshot.recordsOf(uid);

    std::vector<const Record*> parents;
    std::set<std::string> parentIdentifiers;
    // The kind, the bundle identifier and the exact path must all match, so a registration of the
    // same application at another path is not taken as a parent.
    for (const auto& record : records) {
        if (record.kind == Kind::application && record.bundleIdentifier == app.bundleID && record.url == app.path) {
            parents.push_back(&record);
            parentIdentifiers.insert(record.identifier);
        }
    }
    const std::set<std::string> helperIdentifiers = bundledHelperIdentifiers(app);

    // The selection is deliberately wide: one of three signs is enough. A record found only by its
    // bundled identifier but registered under another parent is thus refused further down, not
    // silently left out.
    std::vector<const Record*> candidates;
    for (const auto& record : records) {
        if (record.kind != Kind::loginItem) continue;
        const bool underParent = record.parentIdentifier && parentIdentifiers.count(*record.parentIdentifier) > 0;
        const bool underIdentifier = record.parentIdentifier == "2." + app.bundleID;
        const bool bundled = record.bundleIdentifier && helperIdentifiers.count(*record.bundleIdentifier) > 0;
        if (underParent || underIdentifier || bundled) candidates.push_back(&record);
    }
    // Something of a kind we cannot judge is registered under the application: stopping only
    // what we understand would leave it running against the removed files.
    for (const auto& record : records) {
        if (record.kind == Kind::unknown && record.parentIdentifier &&
            parentIdentifiers.count(*record.parentIdentifier) > 0) {
            refuse();
        }
    }
    // An application without login items ends here, so it is not refused for an invalid signature
    // or a second copy. The check for unknown kinds has to come before this return.
    if (candidates.empty()) return {};

    if (parents.size() != 1) refuse();
    const std::string& parentIdentifier = parents.front()->identifier;
    // The one application of this identifier must be this one: a copy elsewhere could be the
    // one the registration really launches.
    const auto copies = std::count_if(apps.begin(), apps.end(),
                                      [&](const InstalledApp& other) { return other.bundleID == app.bundleID; });
    const bool anotherCopy = std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& other) {
        return other.bundleID == app.bundleID && other.path != app.path;
    });
    // The count also refuses an application missing from the list; the path test covers a list
    // whose single entry with this identifier lies elsewhere.
    if (copies != 1 || anotherCopy) refuse();
    for (const Record* candidate : candidates) {
        if (candidate->parentIdentifier != parentIdentifier) refuse();
    }
    // The application is validated and its digest taken once, and all its services share the
    // result.
    if (!hasNoLink(app.path) || !codeIsValid(app.path)) refuse();
    const auto appDigest = codeDigest(app.path);
    if (!appDigest) refuse();

    std::vector<AppLoginService> services;
    services.reserve(candidates.size());
    for (const Record* candidate : candidates) {
        services.push_back(serviceOf(*candidate, app, *appDigest, parentIdentifier, uid));
    }
    return services;
}

// Repeats the file checks on a stored description. The path checks come before the signature
// checks, and the digests come last: a bundle replaced by another validly signed one passes
// validation but differs in its digest.
void verifyUnchanged(const AppLoginService& service) {
    // The job is addressed in the domain of the recorded user, so the description holds only for a
    // process running as that user.
    if (service.uid != static_cast<std::int64_t>(::getuid())) refuse();
    if (!hasNoLink(service.appPath) || !hasNoLink(service.helperPath)) refuse();
    if (!insideExecutableFolder(service.helperPath, service.executablePath)) refuse();
    if (!codeIsValid(service.appPath) || !codeIsValid(service.helperPath)) refuse();
    if (codeDigest(service.appPath) != service.appCodeDigest) refuse();
    if (codeDigest(service.helperPath) != service.helperCodeDigest) refuse();
    // A digest that cannot be computed is an empty optional, which differs from the stored value
    // and is therefore refused.
    if (CodeSignature::fileDigest(service.executablePath) != service.executableDigest) refuse();
}

}  // namespace sorvanto::AppLoginServices
