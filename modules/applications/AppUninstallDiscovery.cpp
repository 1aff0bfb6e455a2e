/*
 * Works out, for a set of applications, which files on disk belong to each and which of them have
 * to stay. The stages share one map from normalised path to resource: the first add support
 * entries, bundles, receipt payload and helpers, the middle ones attach launchd jobs and bundled
 * services, and the last spread keep reasons and split the map into one list per owner. The order
 * is part of the logic: a launchd job takes owners from its program's resource, so that resource
 * must already be in the map, and folding into folders must see the final keep reasons. A second
 * entry point takes a finished item and picks the jobs to stop before given paths are removed.
 */
#include "modules/applications/AppUninstallDiscovery.h"

#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/AppFileKindClassification.h"
#include "modules/applications/AppLoginServices.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/AppResourceSources.h"
#include "modules/applications/PackageReceiptCandidates.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedHelperOwnership.h"

namespace sorvanto::AppUninstallDiscovery {

namespace {

using platform::codesign::PropertyList;
using platform::PathText::deletingLastComponent;
using platform::PathText::lastComponent;
using E = AppOwnershipEvidence;

// The working map: one resource per normalised path.
using ResourceMap = std::map<std::string, AppResource>;

// `path` is `folder` or lies inside it.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    // The added slash keeps siblings apart: "/a/bc" starts with "/a/b" but not with "/a/b/", so it
    // does not count as inside it.
    return path == folder || path.starts_with(folder + "/");
}

bool hasAny(const std::set<E>& evidence, std::initializer_list<E> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [&](E kind) { return evidence.count(kind) > 0; });
}

bool isSoleOwner(const std::set<std::string>& owners, const std::string& owner) {
    // An empty owner set is not a sole owner, so a job that nobody owns is treated like a shared
    // one.
    return owners.size() == 1 && *owners.begin() == owner;
}

// Shared or kept: what makes everything that contains a resource stay too.
bool mustStay(const AppResource& resource) {
    // The test is for exactly one owner, so a resource without owners stays just like one with
    // two.
    return resource.owners.size() != 1 || resource.protectionReason.has_value();
}

std::string containsSharedReason() { return tr("Contains shared application resources \u2014 kept"); }

// Adds `incoming` to the map: a new path is stored as it is; a known one keeps its fields and
// takes the union of evidence, owners and packages, and a keep reason or helper proof when it
// has none yet.
void merge(ResourceMap& map, AppResource incoming) {
    // Only the key is normalised. The stored resource keeps the spelling of `path` it arrived
    // with, and later stages compare that spelling with InstalledApp::path.
    const std::string key = SafetyGuard::normalize(incoming.path);
    auto found = map.find(key);
    // The first arrival decides path, kind, allowed root and canonical path, so the order of the
    // merging stages matters. Jobs and login helpers of a second arrival are not taken over; the
    // stages that fill those fields therefore run after the last merge.
    if (found == map.end()) {
        map.emplace(key, std::move(incoming));
        return;
    }
    AppResource& stored = found->second;
    stored.evidence.insert(incoming.evidence.begin(), incoming.evidence.end());
    stored.owners.insert(incoming.owners.begin(), incoming.owners.end());
    stored.packageIDs.insert(incoming.packageIDs.begin(), incoming.packageIDs.end());
    // The first keep reason wins here and is never cleared by a later source. The later stages
    // assign the field directly and do replace an earlier reason.
    if (!stored.protectionReason) stored.protectionReason = std::move(incoming.protectionReason);
    if (!stored.helperProof) stored.helperProof = std::move(incoming.helperProof);
}

// A resource this discovery makes itself: size 0 and nothing attached yet.
AppResource made(const std::string& path, AppFileKind kind, std::set<E> evidence, std::set<std::string> owners,
                 std::string allowedRoot) {
    AppResource resource;
    resource.path = path;
    resource.kind = kind;
    resource.evidence = std::move(evidence);
    resource.owners = std::move(owners);
    resource.allowedRoot = std::move(allowedRoot);
    resource.canonicalPath = SafetyGuard::normalize(path);
    return resource;
}

// The pointer stays good while other paths are added, because std::map does not move its nodes. It
// is null when the path itself is no key, even if a folder around it is one.
AppResource* lookup(ResourceMap& map, const std::string& path) {
    const auto found = map.find(SafetyGuard::normalize(path));
    return found == map.end() ? nullptr : &found->second;
}

// The number of characters as the user sees them (extended grapheme clusters), which orders
// the keys: a folder always counts fewer than anything inside it.
class CharacterCounter {
public:
    CharacterCounter() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Without an iterator `count` falls back to code points. A folder's path is a proper
        // beginning of the paths inside it, so it still counts fewer and the order the later
        // stages need holds.
        if (U_FAILURE(status)) iterator_.reset();
    }

    std::size_t count(const std::string& text) {
        if (text.empty()) return 0;
        const icu::UnicodeString value =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        if (!iterator_) return static_cast<std::size_t>(value.countChar32());
        iterator_->setText(value);
        // Counts the boundaries after the first one: "ab" has boundaries at 0, 1 and 2, `first`
        // takes 0, and two calls of `next` succeed, which gives 2.
        std::size_t characters = 0;
        iterator_->first();
        while (iterator_->next() != icu::BreakIterator::DONE) ++characters;
        return characters;
    }

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// The map's keys, shorter first by characters; keys of equal length keep the map's order.
std::vector<std::string> keysByLength(const ResourceMap& map) {
    CharacterCounter counter;
    // Each count is worked out once and kept beside its key, so the sort compares numbers instead
    // of segmenting the text at every comparison.
    std::vector<std::pair<std::size_t, std::string>> counted;
    counted.reserve(map.size());
    for (const auto& [key, resource] : map) counted.emplace_back(counter.count(key), key);
    std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    keys.reserve(counted.size());
    for (auto& [count, key] : counted) keys.push_back(std::move(key));
    return keys;
}

// The keys of the map that are folders around `key`, nearest first.
std::vector<std::string> ancestors(const ResourceMap& map, const std::string& key) {
    std::vector<std::string> found;
    std::string folder = deletingLastComponent(key);
    // Folders that are not in the map are stepped over, not taken as the end: for "/a/b/c/d" with
    // "/a" and "/a/b/c" in the map the result is "/a/b/c", "/a". The key itself and "/" are never
    // reported.
    while (!folder.empty() && folder != "/") {
        if (map.count(folder)) found.push_back(folder);
        std::string parent = deletingLastComponent(folder);
        // Ends the walk when a path is its own parent, which would otherwise loop for ever.
        if (parent == folder) break;
        folder = std::move(parent);
    }
    return found;
}

// ---- The stages ----

void mergeSupportEntries(ResourceMap& map, const std::vector<InstalledApp>& apps,
                         const std::vector<AppInventory::SupportEntry>& entries) {
    for (auto& [owner, list] : AppOwnershipIndex{apps}.resourcesByApplication(entries)) {
        // A path found in the lists of two applications ends as one resource that carries the
        // owners of both copies.
        for (auto& resource : list) merge(map, std::move(resource));
    }
}

// Gives each application a key of its own, which attachToBundles relies on when it calls `map.at`
// for the bundle. No stage removes keys, so that lookup cannot fail later.
void mergeBundles(ResourceMap& map, const std::vector<InstalledApp>& apps) {
    for (const auto& app : apps) {
        merge(map, made(app.path, AppFileKind::binaries, {E::applicationBundle}, {app.path},
                        deletingLastComponent(app.path)));
    }
}

void mergeInstallerPayload(ResourceMap& map, const std::vector<InstalledApp>& apps,
                           const PackageReceiptSnapshot& receipts, const std::string& home,
                           const std::optional<std::string>& replacingApp) {
    const std::optional<std::string> replaced =
        replacingApp ? std::optional<std::string>(SafetyGuard::normalize(*replacingApp)) : std::nullopt;
    for (auto& candidate : PackageReceipts::candidates(apps, receipts, home)) {
        // Only the bundle path itself is left out. Payload of the same packages at other paths,
        // inside the bundle or elsewhere, is still gathered.
        if (replaced && SafetyGuard::normalize(candidate.path) == *replaced) continue;
        AppResource resource;
        resource.path = candidate.path;
        resource.kind = appFileKindOfPath(candidate.path);
        resource.evidence = {E::packageReceipt};
        resource.owners = std::move(candidate.owners);
        resource.allowedRoot = std::move(candidate.allowedRoot);
        resource.canonicalPath = std::move(candidate.canonicalPath);
        resource.packageIDs = std::move(candidate.packageIDs);
        resource.protectionReason = std::move(candidate.protectionReason);
        merge(map, std::move(resource));
    }
}

void mergeOtherSources(ResourceMap& map, const std::vector<InstalledApp>& apps, const std::string& home,
                       const std::string& privilegedHelperRoot, bool fullDiskAccess) {
    std::vector<AppResource> found = AppResourceSources::crashReports(apps, home);
    auto append = [&](std::vector<AppResource> more) {
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    append(AppResourceSources::pluginCopies(apps, home));
    append(AppResourceSources::associatedHelperBundles(apps, privilegedHelperRoot));
    if (fullDiskAccess) append(AppResourceSources::installerImages(apps, home));
    for (auto& resource : found) {
        concurrency::checkCancellation();
        merge(map, std::move(resource));
    }
}

// The application's "SMPrivilegedExecutables": label to code requirement. Nothing when the
// Info.plist cannot be read or the value is not a non-empty dictionary of texts.
std::map<std::string, std::string> declaredHelpers(const InstalledApp& app) {
    std::map<std::string, std::string> declared;
    const auto info = AppBundledLoginHelpers::infoDictionary(app.path);
    if (!info) return declared;
    const plist_t executables = PropertyList::item(info->root(), "SMPrivilegedExecutables");
    if (!executables || !PropertyList::isDictionary(executables)) return declared;
    for (const auto& [label, value] : PropertyList::entries(executables)) {
        auto requirement = PropertyList::string(value);
        // One value that is not text drops the labels already collected too, so a partly malformed
        // dictionary declares no helper at all.
        if (!requirement) return {};
        declared.emplace(label, std::move(*requirement));
    }
    return declared;
}

// Whether something is installed under the label, the final link not followed. The label must
// name an entry of the folder itself: "." and ".." pass the label rules but would name the
// folder or its parent.
bool helperInstalled(const std::string& root, const std::string& label) {
    if (label == "." || label == "..") return false;
    const std::string path = root + "/" + label;
    struct stat status {};
    // A dangling link counts as installed, since the link itself exists. Any failure of lstat, a
    // denied search as well as a missing entry, counts as not installed.
    return ::lstat(path.c_str(), &status) == 0;
}

void mergeDeclaredHelpers(ResourceMap& map, const std::vector<InstalledApp>& apps,
                          const std::optional<std::string>& revalidatingApp, const std::string& privilegedHelperRoot) {
    for (const auto& app : apps) {
        concurrency::checkCancellation();
        std::map<std::string, std::string> kept;
        for (auto& [label, requirement] : declaredHelpers(app)) {
            // Labels are filtered before any signature is read, so an application with no
            // installed helper never pays for the full validation below.
            if (AppBackgroundService::validLabel(label) && helperInstalled(privilegedHelperRoot, label)) {
                kept.emplace(label, std::move(requirement));
            }
        }
        if (kept.empty()) continue;

        // The paths are compared as given, not normalised, so the caller has to pass
        // `revalidatingApp` in the spelling of InstalledApp::path.
        const bool fresh = revalidatingApp && *revalidatingApp == app.path;
        // One reading of the application's signature serves all its labels. The second argument
        // allows cached facts and is false just for the application being revalidated.
        const CodeSignatureInfo facts = CodeSignature::info(app.path, !fresh, CodeSignature::Validation::full);
        for (const auto& [label, requirement] : kept) {
            const std::string installed = privilegedHelperRoot + "/" + label;
            auto proof = PrivilegedHelperOwnership::verify(app, label, requirement, installed, facts);
            // The kind of evidence matters to attachLaunchdEntries: a bare declaration passes the
            // owner on to a job that runs the helper, but does not by itself allow the job's
            // property list to be read as proof.
            E evidence = E::helperDeclaration;
            if (proof) {
                evidence =
                    proof->method == PrivilegedHelperProof::Method::developerTeam ? E::signedHelper : E::sealedHelper;
            }
            AppResource helper =
                made(installed, AppFileKind::backgroundServices, {evidence}, {app.path}, privilegedHelperRoot);
            helper.helperProof = std::move(proof);
            // Tests the member, because `proof` has just been moved from.
            if (!helper.helperProof) {
                helper.protectionReason =
                    tr("Privileged helper ownership could not be verified by signature or signed payload \u2014 kept");
            }
            // When two applications declare the same label, the merged helper has both owners. If
            // one proves ownership and the other does not, it ends with the proof of the one and
            // the keep reason of the other, in whichever order they come.
            merge(map, std::move(helper));
        }
    }
}

bool isLaunchdEntry(const AppInventory::SupportEntry& entry) {
    // Looks at the immediate parent folder only: "x/LaunchAgents/a.plist" qualifies,
    // "x/LaunchAgents/old/a.plist" does not.
    const std::string folder = lastComponent(deletingLastComponent(entry.path));
    return folder == "LaunchAgents" || folder == "LaunchDaemons";
}

void attachLaunchdEntries(ResourceMap& map, const std::vector<AppInventory::SupportEntry>& entries,
                          const std::string& home) {
    for (const auto& entry : entries) {
        if (!isLaunchdEntry(entry)) continue;
        concurrency::checkCancellation();
        const std::string key = SafetyGuard::normalize(entry.path);
        const auto stored = map.find(key);

        std::set<std::string> owners;
        if (stored != map.end()) owners = stored->second.owners;
        // Matches the program's exact path. A program inside a bundle usually has no key of its
        // own, so such a job needs owners from its support entry; attachToBundles links it to the
        // bundle later.
        const AppResource* program = entry.programPath ? lookup(map, *entry.programPath) : nullptr;
        // Ownership flows from program to job only on receipt or helper evidence. A program that
        // is in the map for another reason, such as a plug-in copy, does not make its owners the
        // owners of the job.
        if (program &&
            hasAny(program->evidence, {E::packageReceipt, E::signedHelper, E::sealedHelper, E::helperDeclaration})) {
            owners.insert(program->owners.begin(), program->owners.end());
        }
        // A job that no application can be tied to stays out of the map altogether, rather than
        // being listed as kept.
        if (owners.empty()) continue;

        // Works on a copy, or on a new resource with no evidence, and writes it back at the end of
        // the loop. `program` points into the map and stays valid meanwhile.
        AppResource resource = stored != map.end() ? stored->second
                                                   : made(entry.path, AppFileKind::backgroundServices, {}, {},
                                                          deletingLastComponent(entry.path));
        resource.owners.insert(owners.begin(), owners.end());

        // helperDeclaration is left out here on purpose of the branches below: a job of an
        // unproven helper has an owner but is not read, and takes over the helper's keep reason
        // instead.
        const bool readable =
            hasAny(resource.evidence, {E::launchdMetadata, E::packageReceipt}) ||
            (program && hasAny(program->evidence, {E::packageReceipt, E::signedHelper, E::sealedHelper}));
        std::optional<AppBackgroundService> job;
        if (readable) job = AppBackgroundServices::read(entry.path, std::nullopt, resource.owners, home);
        if (job) {
            // Looks the program up again, because the path read from the property list now need
            // not be the one recorded in the entry. A proven helper lends the job its proof and
            // digest.
            if (const AppResource* runs = lookup(map, job->programPath); runs && runs->helperProof) {
                job->executableDigest = runs->helperProof->installedDigest;
                job->helperProof = runs->helperProof;
            }
            // A property list describes one job, so the list is replaced, not extended.
            resource.backgroundServices = {std::move(*job)};
            resource.evidence.insert(E::launchdMetadata);
        } else if (program && program->protectionReason) {
            // Repeats the program's own reason, which tells the user more than the general one
            // below.
            resource.protectionReason = program->protectionReason;
        } else {
            resource.protectionReason =
                tr("Background service ownership or configuration could not be verified \u2014 kept");
        }
        map.insert_or_assign(key, std::move(resource));
    }
}

// A proven helper carries every job that runs it, so that removing the helper stops them.
void attachJobsToHelpers(ResourceMap& map) {
    // The jobs are copied out before any is attached. Helpers are in the same map, so appending
    // during the walk would visit the appended jobs again and could grow a list while it is being
    // read.
    std::vector<AppBackgroundService> jobs;
    for (const auto& [key, resource] : map) {
        jobs.insert(jobs.end(), resource.backgroundServices.begin(), resource.backgroundServices.end());
    }
    for (auto& job : jobs) {
        // Unproven helpers get no jobs here; mergeDeclaredHelpers has already given them a keep
        // reason.
        if (AppResource* helper = lookup(map, job.programPath); helper && helper->helperProof) {
            helper->backgroundServices.push_back(std::move(job));
        }
    }
}

void attachToBundles(ResourceMap& map, const std::vector<InstalledApp>& apps,
                     const std::vector<AppInventory::SupportEntry>& entries, const std::string& home,
                     const std::optional<BackgroundItemInventory::Snapshot>& startup) {
    // An index of the keys by owner, taken once. It stays correct through the loop below because
    // that changes fields of bundles but neither keys nor owners.
    std::map<std::string, std::vector<std::string>> keysByOwner;
    for (const auto& [key, resource] : map) {
        for (const auto& owner : resource.owners) keysByOwner[owner].push_back(key);
    }
    // Remembers which program a launchd entry names, for jobs that could not be read and so have
    // no record to ask. Keyed by the entry's path as given, which is also how a resource made from
    // it spells its path.
    std::map<std::string, std::string> programByPlist;
    for (const auto& entry : entries) {
        if (isLaunchdEntry(entry) && entry.programPath) programByPlist.emplace(entry.path, *entry.programPath);
    }
    const auto uid = static_cast<std::int64_t>(::getuid());

    for (const auto& app : apps) {
        const std::string appKey = SafetyGuard::normalize(app.path);
        const std::string appRoot = appKey + "/";
        AppResource& bundle = map.at(appKey);

        std::vector<AppBackgroundService> jobs;
        for (const char* name : {"LaunchAgents", "LaunchDaemons"}) {
            const std::string folder = app.path + "/Contents/Library/" + name;
            // A link on the way below the bundle would make the lists of another folder pass for
            // the bundle's own jobs: such a folder is not read, and the bundle stays.
            const std::string resolved = SafetyGuard::resolveFully(folder);
            // The bundle's own path is resolved on both sides, so a link above the bundle makes no
            // difference. If "Contents/Library" links to "/Library", the folder resolves to
            // "/Library/LaunchAgents", which differs, and the bundle is kept. A folder that does
            // not exist is no reason to keep it.
            if (resolved != SafetyGuard::resolveFully(app.path) + "/Contents/Library/" + name &&
                FileWalker::isDirectory(resolved)) {
                bundle.protectionReason = tr("A bundled background service could not be verified \u2014 kept");
                continue;
            }
            for (const auto& child : FileWalker::checkedChildren(folder)) {
                if (!child.ends_with(".plist")) continue;
                if (auto job = AppBackgroundServices::read(child, app.path, {app.path}, home)) {
                    jobs.push_back(std::move(*job));
                } else {
                    // The loop goes on after an unreadable list, so the bundle still carries the
                    // jobs that could be read.
                    bundle.protectionReason = tr("A bundled background service could not be verified \u2014 kept");
                }
            }
        }

        if (const auto owned = keysByOwner.find(app.path); owned != keysByOwner.end()) {
            for (const auto& key : owned->second) {
                const AppResource& resource = map.at(key);
                // The bundle is in its own owner's index, but its jobs are what is being put
                // together here.
                if (resource.path == app.path || !resource.owners.count(app.path)) continue;
                for (const auto& job : resource.backgroundServices) {
                    // Takes in jobs installed outside the bundle that run code inside it. With the
                    // bundle at "/Applications/X.app", a job running
                    // "/Applications/X.app/Contents/MacOS/d" is added, and one running an
                    // installed helper is not.
                    if (SafetyGuard::normalize(job.programPath).starts_with(appRoot)) jobs.push_back(job);
                }
                // A launchd resource without a job is one that could not be verified. If its entry
                // names a program in this bundle, the bundle has to stay, or the job would be left
                // pointing at a program that is gone.
                if (resource.kind == AppFileKind::backgroundServices && resource.backgroundServices.empty()) {
                    const auto program = programByPlist.find(resource.path);
                    if (program != programByPlist.end() &&
                        SafetyGuard::normalize(program->second).starts_with(appRoot)) {
                        bundle.protectionReason =
                            tr("An application background service could not be verified \u2014 kept");
                    }
                }
            }
        }
        // Copied, not moved, because the check for shared jobs at the end of the loop still reads
        // `jobs`.
        bundle.backgroundServices = jobs;

        auto helpers = AppBundledLoginHelpers::discover(app, apps, uid);
        bundle.bundledLoginHelpers = std::move(helpers.helpers);
        if (helpers.issue) bundle.protectionReason = std::move(helpers.issue);

        if (startup) {
            // Set before the discovery, so it records that the registrations were looked at even
            // when the discovery ends in a keep reason.
            bundle.startupInventoryChecked = true;
            try {
                bundle.loginServices = AppLoginServices::discover(app, apps, *startup, uid);
            } catch (const AppActions::ActionError& error) {
                bundle.protectionReason = error.errorDescription();
            }
        }

        // Comes last, so this reason replaces one set earlier for the same bundle. The bundle's
        // own lists were read with this application as the owner; a job from outside may have
        // more, and removing the bundle would break it for the others.
        if (std::any_of(jobs.begin(), jobs.end(),
                        [&](const AppBackgroundService& job) { return !isSoleOwner(job.owners, app.path); })) {
            bundle.protectionReason = tr("A background service is shared by other applications \u2014 kept");
        }
    }
}

// Every program a job runs, normalised.
std::set<std::string> programsOfJobs(const ResourceMap& map) {
    std::set<std::string> programs;
    for (const auto& [key, resource] : map) {
        for (const auto& job : resource.backgroundServices) programs.insert(SafetyGuard::normalize(job.programPath));
    }
    return programs;
}

// What a shared or kept job runs stays too: the program's resource and every folder of the map
// around it.
void keepProgramsOfKeptJobs(ResourceMap& map) {
    // The reasons are collected before any is written. Writing during the walk would turn further
    // resources into kept ones, and the outcome would then depend on the order of the paths.
    std::vector<std::pair<std::string, std::string>> reasons;  // program, reason
    for (const auto& [key, resource] : map) {
        if (!mustStay(resource)) continue;
        for (const auto& job : resource.backgroundServices) {
            reasons.emplace_back(SafetyGuard::normalize(job.programPath),
                                 resource.protectionReason.value_or(containsSharedReason()));
        }
    }
    for (const auto& [program, reason] : reasons) {
        std::string path = program;
        // Starts at the program itself and climbs. For "/Applications/X.app/Contents/MacOS/d" the
        // folders that are not in the map are passed over and the bundle "/Applications/X.app"
        // gets the reason, replacing any it had.
        while (!path.empty() && path != "/") {
            if (const auto found = map.find(path); found != map.end()) found->second.protectionReason = reason;
            std::string parent = deletingLastComponent(path);
            if (parent == path) break;
            path = std::move(parent);
        }
    }
}

void keepHelpersWithoutJobs(ResourceMap& map, const std::set<std::string>& programs,
                            const std::string& privilegedHelperRoot) {
    const std::string root = SafetyGuard::normalize(privilegedHelperRoot);
    for (auto& [key, resource] : map) {
        // Covers the entries directly in the helper folder, whatever source they came from. A
        // reason that is already there is more specific and is left alone.
        if (deletingLastComponent(key) != root || resource.protectionReason) continue;
        const std::string helper = SafetyGuard::normalize(key);
        // The helper may be a folder such as a bundle, so a job that runs a program inside it
        // counts as well as one that runs the helper itself.
        const bool run = std::any_of(programs.begin(), programs.end(),
                                     [&](const std::string& program) { return isAtOrBelow(program, helper); });
        if (!run)
            resource.protectionReason = tr("No verifiable launchd service for this privileged helper \u2014 kept");
    }
}

void foldIntoFolders(ResourceMap& map, const std::vector<std::string>& keys) {
    // Goes from the longest key to the shortest, so a resource has taken on everything inside it
    // before it passes its own owners and reason outwards.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const AppResource& inner = map.at(*key);
        for (const auto& folder : ancestors(map, *key)) {
            AppResource& outer = map.at(folder);
            outer.owners.insert(inner.owners.begin(), inner.owners.end());
            outer.packageIDs.insert(inner.packageIDs.begin(), inner.packageIDs.end());
            // Tested after the inner resource has gathered its contents. If "/P/a" of owner A
            // holds "/P/a/b" of owner B, "/P/a" ends with both owners and no reason of its own,
            // and "/P", if it is in the map, gets the shared reason because "/P/a" now has two
            // owners.
            if (mustStay(inner)) outer.protectionReason = inner.protectionReason.value_or(containsSharedReason());
        }
    }
}

std::map<std::string, std::vector<AppResource>> listsByOwner(const ResourceMap& map,
                                                             const std::vector<std::string>& keys) {
    std::map<std::string, std::vector<AppResource>> result;
    for (const auto& key : keys) {
        const AppResource& resource = map.at(key);
        const auto around = ancestors(map, key);
        // Relies on the owners as folded. A file of owner A in a folder of A alone is left to the
        // folder; in a folder owned by A and B it is listed for A on its own, since that folder is
        // not A's to remove.
        const bool covered = std::any_of(around.begin(), around.end(), [&](const std::string& folder) {
            return map.at(folder).owners == resource.owners;
        });
        if (covered) continue;
        // Each owner gets its own copy. Going through the sorted keys is what puts every list in
        // order, folders before their contents.
        for (const auto& owner : resource.owners) result[owner].push_back(resource);
    }
    return result;
}

}  // namespace

std::string systemPrivilegedHelperRoot() {
    return platform::SystemPaths::current().resolve("/Library/PrivilegedHelperTools");
}

std::map<std::string, std::vector<AppResource>> resources(
    const std::vector<InstalledApp>& apps, const std::vector<AppInventory::SupportEntry>& entries,
    const PackageReceiptSnapshot& receipts, const std::string& home, const std::optional<std::string>& revalidatingApp,
    const std::optional<std::string>& replacingApp, const std::string& privilegedHelperRoot,
    const std::optional<BackgroundItemInventory::Snapshot>& startup, bool fullDiskAccess) {
    ResourceMap map;
    mergeSupportEntries(map, apps, entries);
    mergeBundles(map, apps);
    mergeInstallerPayload(map, apps, receipts, home, replacingApp);
    mergeOtherSources(map, apps, home, privilegedHelperRoot, fullDiskAccess);
    mergeDeclaredHelpers(map, apps, revalidatingApp, privilegedHelperRoot);
    // Needs the receipt payload and the helpers in the map, as their owners, evidence and proofs
    // decide what is made of a job. This is the last stage that adds paths.
    attachLaunchdEntries(map, entries, home);
    attachJobsToHelpers(map);
    attachToBundles(map, apps, entries, home, startup);
    const std::set<std::string> programs = programsOfJobs(map);
    // Has to follow attachToBundles, which finds the bundled jobs and the last keep reasons, and
    // has to precede the folding, which carries the reasons set here to the folders around them.
    keepProgramsOfKeptJobs(map);
    keepHelpersWithoutJobs(map, programs, privilegedHelperRoot);
    // Folding changes fields but no keys, so one sorted list serves both remaining steps.
    const std::vector<std::string> keys = keysByLength(map);
    foldIntoFolders(map, keys);
    return listsByOwner(map, keys);
}

std::vector<AppBackgroundService> servicesToStop(const CleanItem& item, const std::vector<std::string>& paths) {
    std::set<std::string> normalizedPaths;
    for (const auto& path : paths) normalizedPaths.insert(SafetyGuard::normalize(path));
    // Property lists are matched by their exact spelling and programs by normalised path, hence
    // the two sets.
    const std::set<std::string> exactPaths(paths.begin(), paths.end());

    std::vector<AppBackgroundService> matching;
    for (const auto& resource : item.resources) {
        for (const auto& job : resource.backgroundServices) {
            const std::string program = SafetyGuard::normalize(job.programPath);
            // Removing "/Applications/X.app" matches a job whose program lies in it, even when the
            // job's property list is elsewhere and is not being removed.
            const bool removed = exactPaths.count(job.plistPath) > 0 ||
                                 std::any_of(normalizedPaths.begin(), normalizedPaths.end(),
                                             [&](const std::string& path) { return isAtOrBelow(program, path); });
            if (removed) matching.push_back(job);
        }
    }

    const std::string appPath = item.application ? item.application->path : std::string();
    // All matches are checked before anything is returned, so the caller gets either the complete
    // list or an exception, never a part of it.
    for (const auto& job : matching) {
        if (!isSoleOwner(job.owners, appPath)) {
            throw AppActions::ActionError::installFailed(
                tr("A background service is shared by other applications \u2014 kept"));
        }
        AppBackgroundServices::verifyUnchanged(job);
    }

    // The same job can be carried by its property list's resource, by the helper it runs and by
    // the bundle, and would otherwise be returned several times. Records that differ in any
    // compared field remain separate.
    std::vector<AppBackgroundService> distinct;
    for (auto& job : matching) {
        if (std::find(distinct.begin(), distinct.end(), job) == distinct.end()) distinct.push_back(std::move(job));
    }
    std::stable_sort(
        distinct.begin(), distinct.end(),
        [](const AppBackgroundService& a, const AppBackgroundService& b) { return a.plistPath < b.plistPath; });
    return distinct;
}

}  // namespace sorvanto::AppUninstallDiscovery
