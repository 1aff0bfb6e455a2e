/*
 * Finds the files in a home's Library whose application is gone and grades how well each file's
 * ownership is proven. candidates() gathers the identifiers that support entries, containers and
 * launch agents name, then drops every one that something still speaks for, such as an installed,
 * running or registered application. items() turns the rest into placeholder applications, has the
 * ownership index assign entries to them beside the installed ones, and lets the strongest claim
 * win. item() then classifies and measures each resource and stores the proof that a removal
 * compares later. Identifiers are compared in lower case, and the normalised path joins resources,
 * containers and agents across these steps.
 */
#include "modules/applications/AppLeftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/records/AppBackgroundService.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/ApplicationsLog.h"
#include "permissions/CaselessText.h"
#include "permissions/Permissions.h"
#include "platform/ApplicationBundles.h"
#include "platform/BoundedFile.h"
#include "platform/LocalizedText.h"
#include "platform/MountedVolumes.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppLeftovers {

namespace {

namespace cs = platform::codesign;
namespace PathText = platform::PathText;
using cs::PropertyList;
using Evidence = AppOwnershipEvidence;

std::string lowercased(std::string_view text) { return CaselessText::lowercased(text); }

// A path whose last component is a symbolic link: its two canonical forms differ.
bool endsInLink(const std::string& path) { return SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path); }

// The whole file, never through a final link and never more than `limit` bytes; nothing when it
// is missing, not a regular file, unreadable or too large. The bytes returned are the bytes a
// caller parses and digests.
std::optional<std::string> readWhole(const std::string& path, std::size_t limit) {
    return platform::BoundedFile::read(path, limit, platform::BoundedFile::FinalLink::refuse);
}

// Both callers look up keys at the root, so a property list whose root is an array or a plain
// value is refused here, as is an empty file before it reaches the parser.
std::optional<PropertyList> parsed(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    auto list = PropertyList::parse(cs::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return list;
}

// The digest covers the raw file bytes, not the parsed values, so a rewritten file gives another
// digest even when the keys read here are unchanged.
std::string sha256Hex(const std::string& bytes) {
    return cs::toHex(cs::digestOf(cs::HashType::sha256,
                                  cs::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// The bundle one parameter entry names: a dictionary whose "application_bundle" is an absolute
// path.
std::optional<std::string> bundleOfParameters(plist_t value) {
    if (!PropertyList::isDictionary(value)) return std::nullopt;
    auto bundle = PropertyList::string(PropertyList::item(value, "application_bundle"));
    if (!bundle || !bundle->starts_with("/")) return std::nullopt;
    return bundle;
}

// What the sandbox's validation information says about the application bundle: none named,
// one named, or parameter entries that disagree. A dictionary has no order, so no entry may be
// preferred over another: the bundle counts only when every entry whose key ends in
// "ParametersKey" names the same one (an entry that names none disagrees with one that does).
struct BundleClaim {
    // True with an empty `bundle` means that no entry names one, which a caller may accept; false
    // means the entries disagree, and `bundle` is then empty as well.
    bool consistent = true;
    std::optional<std::string> bundle;
};

BundleClaim applicationBundleOf(plist_t root) {
    const plist_t info = PropertyList::item(root, "MCMMetadataInfo");
    if (!PropertyList::isDictionary(info)) return {};
    const plist_t validation = PropertyList::item(info, "SandboxProfileDataValidationInfo");
    if (!PropertyList::isDictionary(validation)) return {};
    BundleClaim claim;
    // A flag marks the first entry, because an empty `bundle` can't: a first entry that names
    // nothing has to disagree with a later one that names "/Applications/A.app", and testing for
    // an empty bundle would let the later one win.
    bool first = true;
    for (const auto& [key, value] : PropertyList::entries(validation)) {
        if (!key.ends_with("ParametersKey")) continue;
        auto bundle = bundleOfParameters(value);
        if (first) {
            claim.bundle = std::move(bundle);
            first = false;
        } else if (bundle != claim.bundle) {
            return BundleClaim{false, std::nullopt};
        }
    }
    return claim;
}

// A program on a volume of its own may only be unmounted: its absence proves nothing. The Mac
// mounts such volumes under "/Volumes"; this system under the folders its volume list names.
bool onRemovableVolume(const std::string& program) {
    // Both spellings are tested, the path as recorded and the path with the system root taken off,
    // because the "/Volumes/" test and the mount roots are written without that root.
    const std::string systemForm = platform::SystemPaths::current().strip(program).value_or(program);
    for (const std::string& path : {program, systemForm}) {
        if (path.starts_with("/Volumes/")) return true;
        for (const std::string& root : platform::MountedVolumes::removableMountRoots()) {
            // The added slash ends the match at a folder boundary: the root "/media/disk" covers
            // "/media/disk/tool" but not "/media/disk2/tool".
            if (path.starts_with(root + "/")) return true;
        }
    }
    return false;
}

// lstat looks at the last component itself, so a link whose target is gone still counts as
// something that is there. A path with a NUL byte is refused first, since c_str() would end at
// that byte and a shorter, different path would be tested.
bool exists(const std::string& path) {
    struct stat status {};
    return !PathText::hasNul(path) && ::lstat(path.c_str(), &status) == 0;
}

// Whether a path a job description or a container's metadata records still names something.
// Such records hold the Mac's own paths: where the system paths point at a Mac-shaped tree, the
// path inside that tree counts too, so that nothing there passes for gone.
bool stillThere(const std::string& recorded) {
    if (exists(recorded)) return true;
    const auto system = platform::SystemPaths::current();
    // There is no second place to look when the root is "/" or when the recorded path already lies
    // inside the tree, which strip() shows by returning a value.
    if (system.root == "/" || system.strip(recorded)) return false;
    try {
        return exists(system.resolve(recorded));
    } catch (const std::invalid_argument&) {
        // A recorded path that resolve() rejects has no counterpart inside the tree, so only the
        // direct test above counts for it.
        return false;
    }
}

// The name of the Library folder an entry lies in: "/Users/a/Library/Caches/com.example.app" gives
// "Caches". collectIdentifiers() chooses its rule for the entry by this name.
std::string parentName(const std::string& path) {
    return PathText::lastComponent(PathText::deletingLastComponent(path));
}

// This application's own bundle identifier, lower-cased; empty when it runs from no bundle.
std::string ownBundleIdentifier() {
    // The runtime holds a callable that may be unset, and a set one may still return no value.
    // Both cases end as an empty string, which candidates() reads as having no identifier of its
    // own to exclude.
    const auto runtime = Permissions::runtime();
    if (!runtime.mainBundleIdentifier) return {};
    return lowercased(runtime.mainBundleIdentifier().value_or(std::string()));
}

bool isSharedFramework(const std::string& identifier) {
    const auto& prefixes = sharedIdentifierPrefixes();
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
        // The dot keeps the match on whole parts: "com.firebase" covers "com.firebase.core" but
        // not "com.firebasetools.app".
        return identifier == prefix || identifier.starts_with(prefix + ".");
    });
}

// The identifiers the Library names, from the containers, the support entries and the launch
// agents whose program is gone.
void collectIdentifiers(const std::vector<AppInventory::SupportEntry>& entries, std::set<std::string>& identifiers,
                        std::map<std::string, std::string>& missingPrograms) {
    // In these folders an entry counts only when its name has the shape of a bundle identifier, so
    // "Application Support/Notes" proposes nothing. Entries in folders that no branch below
    // handles propose nothing either, though they stay in `entries` and can still be assigned to
    // an identifier found elsewhere.
    static const std::set<std::string> namedFolders = {
        "Application Support", "Preferences", "Saved Application State", "HTTPStorages", "WebKit", "Caches", "Cookies"};
    for (const auto& entry : entries) {
        const std::string folder = parentName(entry.path);
        const std::string name = AppInventory::entryName(entry.path);
        if (folder == "LaunchAgents") {
            // An agent proposes its label only when its program is proven gone; one that still has
            // its program adds nothing here. The label is also stored under the normalised path,
            // because item() looks agents up by a resource's canonical path.
            if (auto label = missingProgramLabel(entry.path)) {
                identifiers.insert(*label);
                missingPrograms[SafetyGuard::normalize(entry.path)] = *label;
            }
        } else if (folder == "ByHost") {
            if (looksLikeBundleID(AppInventory::byHostDomain(name))) identifiers.insert(entry.identifier);
        } else if (namedFolders.count(folder) > 0) {
            if (looksLikeBundleID(name)) identifiers.insert(entry.identifier);
        } else if (folder == "Application Scripts") {
            // The name must be one that normalising leaves as it is. attributed() applies the same
            // test to script folders, so a name refused here is not attributed there either.
            if (AppInventory::normalizedIdentifier(name) == name && looksLikeBundleID(name)) {
                identifiers.insert(entry.identifier);
            }
        }
    }
}

bool entryRelatesTo(const AppInventory::SupportEntry& entry, const std::string& identifier) {
    // The match runs one way: for "com.example.app" an entry "com.example.app.helper" relates,
    // while an entry "com.example" does not. Associated bundle identifiers must be equal, not
    // merely begin alike.
    if (entry.identifier == identifier || entry.identifier.starts_with(identifier + ".")) return true;
    return std::any_of(entry.associatedBundleIDs.begin(), entry.associatedBundleIDs.end(),
                       [&](const std::string& bundleID) { return lowercased(bundleID) == identifier; });
}

// Single-identifier mode: the entries that relate to `identifier`, and the identifiers those
// entries name (with `identifier` itself).
void narrow(const std::string& identifier, std::vector<AppInventory::SupportEntry>& entries,
            std::set<std::string>& identifiers) {
    // The entries are filtered first, because the identifiers are then judged against the entries
    // that remain.
    std::vector<AppInventory::SupportEntry> kept;
    for (auto& entry : entries) {
        if (entryRelatesTo(entry, identifier)) kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
    std::set<std::string> narrowed;
    for (const auto& x : identifiers) {
        // `identifier` is not added when the Library never named it; it only survives if it was
        // already in the set, which candidates() checks right after. Other identifiers of the kept
        // entries stay as rivals: with "com.example.app" asked for and "com.example.app.helper"
        // also found, both can claim the helper's entry, and the rank decides as in a full scan.
        const bool named = x == identifier || std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
                               return entry.identifier == x || entry.identifier.starts_with(x + ".") ||
                                      std::any_of(entry.associatedBundleIDs.begin(), entry.associatedBundleIDs.end(),
                                                  [&](const std::string& id) { return lowercased(id) == x; });
                           });
        if (named) narrowed.insert(x);
    }
    identifiers = std::move(narrowed);
}

const std::string& containersFolderName() {
    static const std::string name = "Containers";
    return name;
}

// How strongly the ownership index tied a resource to a placeholder.
int claimRank(const AppResource& resource) {
    // The tests run from strongest to weakest, so a resource with several kinds of evidence gets
    // its best rank. An exact identifier (3) takes an entry from a mere prefix match (1), while
    // launchd metadata and a related identifier tie at 2 and share it.
    const auto has = [&](Evidence kind) { return resource.evidence.count(kind) > 0; };
    if (has(Evidence::bundleIdentifier)) return 3;
    if (has(Evidence::launchdMetadata)) return 2;
    if (has(Evidence::relatedBundleIdentifier)) return 2;
    if (has(Evidence::identifierPrefix)) return 1;
    return 0;
}

// The best claim seen so far on one canonical path: the highest rank, and the paths of all
// placeholders that reached that rank.
struct Claim {
    int rank = 0;
    std::set<std::string> owners;
};

// The path is a marker and not a place on disk. It serves as the placeholder's key in the index
// result, and its prefix lets attributed() tell placeholder owners from installed applications.
InstalledApp placeholder(const std::string& identifier) {
    InstalledApp app;
    app.path = kMissingOwnerPrefix + identifier;
    app.bundleID = identifier;
    return app;
}

// Turns the guard's refusal into an answer, so that one refused path is skipped and the scan goes
// on. Exceptions other than a violation pass through.
bool passesSafetyCheck(const std::string& path, const std::string& allowedRoot, const ScanContext& context) {
    try {
        SafetyGuard::check(path, allowedRoot, context.ignoreList, context.home);
        return true;
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
}

// The resources of one placeholder that survive the attribution rules, keyed by canonical path.
std::map<std::string, AppResource> attributed(const InstalledApp& missing, const std::vector<AppResource>& indexed,
                                              const std::map<std::string, Claim>& claims,
                                              const std::vector<Container>& containers, const ScanContext& context) {
    std::map<std::string, AppResource> collection;
    for (const auto& resource : indexed) {
        const std::string rootName = PathText::lastComponent(resource.allowedRoot);
        // A group's data belongs to whoever declares the group, which a removed application
        // can no longer do.
        if (rootName == "Group Containers") continue;
        if (rootName == "Application Scripts") {
            const std::string name = PathText::lastComponent(resource.path);
            if (AppInventory::normalizedIdentifier(name) != name) continue;
        }
        if (endsInLink(resource.path)) continue;
        if (!passesSafetyCheck(resource.path, resource.allowedRoot, context)) continue;
        const auto claim = claims.find(resource.canonicalPath);
        // The index may give one entry to several placeholders; those outranked in items() are no
        // longer among the claim's owners and lose it here.
        if (claim == claims.end() || claim->second.owners.count(missing.path) == 0) continue;

        // Installed owners stay, while the placeholder owners from the index are replaced by the
        // winners of the claim. If A won with rank 3 over B with rank 1, the owners {A, B} become
        // {A}, and the file doesn't pass for shared. An installed application that also owns the
        // file remains in the set, so item() sees two owners and keeps it.
        AppResource kept = resource;
        kept.owners.clear();
        for (const auto& owner : resource.owners) {
            if (!owner.starts_with(kMissingOwnerPrefix)) kept.owners.insert(owner);
        }
        kept.owners.insert(claim->second.owners.begin(), claim->second.owners.end());
        collection[kept.canonicalPath] = std::move(kept);
    }

    const std::string containersRoot = context.home + "/Library/" + containersFolderName();
    for (const auto& container : containers) {
        // The identifier comes from the container's metadata, so a container joins here even if
        // its folder name gave the index nothing to go by. It then has this placeholder as its
        // only owner; one already collected keeps its owners and just gains the evidence.
        if (container.identifier != missing.bundleID) continue;
        if (endsInLink(container.path)) continue;
        if (!passesSafetyCheck(container.path, containersRoot, context)) continue;
        const std::string key = SafetyGuard::normalize(container.path);
        auto found = collection.find(key);
        if (found == collection.end()) {
            AppResource resource;
            resource.path = container.path;
            resource.kind = AppFileKind::container;
            resource.owners = {missing.path};
            resource.allowedRoot = containersRoot;
            resource.canonicalPath = key;
            found = collection.emplace(key, std::move(resource)).first;
        }
        found->second.evidence.insert(Evidence::containerMetadata);
    }
    return collection;
}

// The verdict on a resource before it is measured. A keep reason means the file is not to be
// removed; item() may lower the confidence afterwards but doesn't raise it.
struct Classification {
    std::set<Evidence> evidence;
    AppLeftoverConfidence confidence = AppLeftoverConfidence::unverified;
    std::optional<std::string> keepReason;
};

}  // namespace

// Accepts three or more non-empty parts: "com.example.app" passes, "com.example" has only two, and
// "Com.example.app" fails on its first letter. The stricter shape keeps ordinary folder names with
// a dot or two from being taken for identifiers.
bool looksLikeBundleID(std::string_view text) {
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        // find() returns npos for the last part, and min() cuts that to the text's length, so the
        // part runs to the end and the loop stops below. Empty text, a doubled dot and a trailing
        // dot each give an empty part and are refused.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            // The ranges are written out so that the locale has no say, and any byte of a
            // non-ASCII letter fails.
            const bool lower = c >= 'a' && c <= 'z';
            const bool upper = c >= 'A' && c <= 'Z';
            const bool digit = c >= '0' && c <= '9';
            if (!(lower || upper || digit || c == '-' || c == '_')) return false;
            // The first part is the top-level domain: lower-case letters alone.
            if (parts == 0 && !lower) return false;
        }
        ++parts;
        if (dot == text.size()) break;
        start = dot + 1;
    }
    return parts >= 3;
}

// Each entry also covers the identifiers below it. Many applications can carry these components,
// so a folder under such a name doesn't point to one removed application, and candidates() drops
// it.
const std::vector<std::string>& sharedIdentifierPrefixes() {
    static const std::vector<std::string> prefixes = {
        "com.crashlytics",           "com.plausiblelabs",   "io.fabric",
        "org.sparkle-project",       "com.firebase",        "com.google.keystone",
        "com.google.softwareupdate", "com.github.electron",
    };
    return prefixes;
}

std::optional<ContainerMetadata> containerMetadata(const std::string& containerPath) {
    const std::string path = containerPath + "/" + kContainerMetadataName;
    // The policy is asked before anything else, because resolving the path for the link test and
    // reading the file would already reach into the container.
    if (AccessPolicy::current()->blocksAccess(path)) return std::nullopt;
    if (endsInLink(path)) return std::nullopt;
    const auto bytes = readWhole(path, kMetadataLimit);
    if (!bytes) return std::nullopt;
    const auto list = parsed(*bytes);
    if (!list) return std::nullopt;
    auto identifier = PropertyList::string(PropertyList::item(list->root(), "MCMMetadataIdentifier"));
    if (!identifier) return std::nullopt;
    // Entries that name different bundles may name one that is still on the Mac: whichever a
    // reader met first, the container could pass for a removed application's.
    auto claim = applicationBundleOf(list->root());
    if (!claim.consistent) return std::nullopt;
    // The digest travels through Container into the leftover proof. A removal compares it with a
    // fresh one, so metadata rewritten since the scan stops the removal.
    return ContainerMetadata{std::move(*identifier), sha256Hex(*bytes), std::move(claim.bundle)};
}

std::optional<std::string> missingProgramLabel(const std::string& plistPath) {
    if (!plistPath.ends_with(".plist")) return std::nullopt;
    if (endsInLink(plistPath)) return std::nullopt;
    const auto bytes = readWhole(plistPath, kMetadataLimit);
    if (!bytes) return std::nullopt;
    const auto list = parsed(*bytes);
    if (!list) return std::nullopt;
    const plist_t root = list->root();
    const auto label = PropertyList::string(PropertyList::item(root, "Label"));
    // The label becomes a candidate identifier, so besides being valid for launchd it must have
    // the shape of a bundle identifier; "updater" alone would not name an application.
    if (!label || !AppBackgroundService::validLabel(*label) || !looksLikeBundleID(*label)) return std::nullopt;
    // BundleProgram is given relative to an application bundle, so its absence can't be tested by
    // an absolute path, and the agent proves nothing.
    if (PropertyList::item(root, "BundleProgram") != nullptr) return std::nullopt;
    const auto program = AppBackgroundServices::declaredProgram(root);
    // Only an absolute path on a volume that can't simply be unmounted lets absence count as
    // proof. The disk is asked last, once the program's location allows a conclusion.
    if (!program || !program->starts_with("/") || onRemovableVolume(*program)) return std::nullopt;
    if (stillThere(*program)) return std::nullopt;
    return lowercased(*label);
}

// Unlike entryRelatesTo(), this looks both ways: "com.example.app" and "com.example.app.helper"
// are related whichever is given first, while "com.example.application" is related to neither. The
// comparison is exact, so callers pass both sides in lower case.
bool related(const std::string& identifier, const std::set<std::string>& identifiers) {
    return std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& e) {
        return e == identifier || e.starts_with(identifier + ".") || identifier.starts_with(e + ".");
    });
}

bool isInstalled(const std::string& identifier, const std::vector<InstalledApp>& apps) {
    return std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& app) {
        // Everything an application answers to goes into one set: its own identifier, the related
        // ones and its normalised groups. Through related(), an installed "com.example.app"
        // therefore also protects "com.example.app.helper", and the other way round.
        std::set<std::string> own;
        if (!app.bundleID.empty()) own.insert(lowercased(app.bundleID));
        for (const auto& related : app.relatedBundleIDs) {
            if (!related.empty()) own.insert(lowercased(related));
        }
        for (const auto& group : app.applicationGroups) {
            const std::string normalized = AppInventory::normalizedIdentifier(group);
            if (!normalized.empty()) own.insert(lowercased(normalized));
        }
        return related(identifier, own);
    });
}

bool registeredAppExists(const std::string& bundleID, const std::vector<std::string>& registryFolders) {
    const auto paths = platform::ApplicationBundles::applicationsIgnoringCase(bundleID, registryFolders);
    // The registry may still list an application that was removed, so a listed path counts only if
    // something lies there now.
    return std::any_of(paths.begin(), paths.end(), exists);
}

bool registeredAppExists(const std::string& bundleID) {
    return registeredAppExists(bundleID, platform::ApplicationBundles::searchFolders());
}

CandidatePhase candidates(const ScanContext& context, const std::vector<InstalledApp>& installed,
                          const AppExistsTest& appExists, const std::optional<std::string>& identifier) {
    concurrency::checkCancellation();
    CandidatePhase phase;
    phase.entries = AppInventory::checkedSupportEntries(context.home, false);

    // Identifiers whose container names a bundle that is still there: the application exists,
    // wherever it lies, even when neither the inventory nor the registry knows it.
    std::set<std::string> present;
    for (const auto& child : FileWalker::checkedChildren(context.home + "/Library/" + containersFolderName())) {
        concurrency::checkCancellation();
        if (endsInLink(child)) continue;
        const auto metadata = containerMetadata(child);
        // A container passed over here gives no proof, yet the index may still assign it by its
        // folder name; item() then keeps it as a name without verified ownership.
        if (!metadata || !looksLikeBundleID(metadata->identifier)) continue;
        if (metadata->applicationBundle && stillThere(*metadata->applicationBundle)) {
            present.insert(lowercased(metadata->identifier));
            continue;
        }
        const std::string folderName = AppInventory::entryName(child);
        Container container;
        container.path = child;
        container.identifier = lowercased(metadata->identifier);
        container.digest = metadata->digest;
        // Only a folder name that itself looks like an identifier can disagree with the metadata:
        // a folder "com.example.one" holding metadata for "com.example.two" is a conflict, while a
        // name without dots is none.
        container.conflict = looksLikeBundleID(folderName) && lowercased(folderName) != container.identifier;
        phase.containers.push_back(std::move(container));
    }

    std::set<std::string> identifiers;
    for (const auto& container : phase.containers) identifiers.insert(container.identifier);
    collectIdentifiers(phase.entries, identifiers, phase.missingPrograms);

    if (identifier) {
        // Narrowing comes before the exclusion tests, so that these, and the registry lookup among
        // them, run only for the identifier asked for and its rivals.
        narrow(*identifier, phase.entries, identifiers);
        if (identifiers.count(*identifier) == 0) {
            phase.entries.clear();
            return phase;
        }
    }

    std::set<std::string> running;
    for (const auto& bundleID : context.runningBundleIDs) running.insert(lowercased(bundleID));
    const std::string own = ownBundleIdentifier();

    // One reason is enough to leave an identifier alone. The registry question comes last because
    // it may search folders on disk, which the comparisons in memory often make unnecessary.
    for (const auto& x : identifiers) {
        // The set can hold identifiers taken from an entry after only its name was tested, so the
        // shape is tested again on the identifier itself.
        if (!looksLikeBundleID(x)) continue;
        if (x.starts_with("com.apple.")) continue;
        if (x.find("sorvanto") != std::string::npos) continue;
        if (!own.empty() && x == own) continue;
        if (isSharedFramework(x)) continue;
        // related() is used here too, so a running helper protects its main application's files
        // and a running application its helper's.
        if (related(x, running)) continue;
        if (isInstalled(x, installed)) continue;
        if (present.count(x) > 0) continue;
        // An empty test is allowed and means that no registry is asked.
        if (appExists && appExists(x)) continue;
        phase.candidates.push_back(x);  // ascending: the set is ordered
    }
    // Rivals alone are of no use: if the identifier asked for was excluded, the list is emptied
    // and items() returns at once.
    if (identifier &&
        std::find(phase.candidates.begin(), phase.candidates.end(), *identifier) == phase.candidates.end()) {
        phase.candidates.clear();
    }
    return phase;
}

std::vector<CleanItem> items(const ScanContext& context, const std::vector<InstalledApp>& installed,
                             const AppExistsTest& appExists, const std::optional<std::string>& identifier,
                             bool measureSizes) {
    const CandidatePhase phase = candidates(context, installed, appExists, identifier);
    if (phase.candidates.empty()) return {};

    std::vector<InstalledApp> placeholders;
    for (const auto& candidate : phase.candidates) placeholders.push_back(placeholder(candidate));
    AppOwnershipIndex index;
    index.apps = installed;
    // Placeholders and installed applications share one index, so an entry that both claim comes
    // back with both owners, and item() keeps it as shared.
    index.apps.insert(index.apps.end(), placeholders.begin(), placeholders.end());
    const auto byApplication = index.resourcesByApplication(phase.entries);

    // Each Library entry goes to the placeholders that claim it most strongly; equals share it.
    std::map<std::string, Claim> claims;
    for (const auto& missing : placeholders) {
        const auto found = byApplication.find(missing.path);
        if (found == byApplication.end()) continue;
        for (const auto& resource : found->second) {
            const int rank = claimRank(resource);
            // The first claim is stored as it is; after that a higher rank replaces the owners, an
            // equal one joins them and a lower one is ignored. Ranks 1 from A, 3 from B and 3 from
            // C end as rank 3 with the owners {B, C}.
            auto [entry, inserted] = claims.try_emplace(resource.canonicalPath, Claim{rank, {missing.path}});
            if (inserted) continue;
            if (entry->second.rank < rank) {
                entry->second = Claim{rank, {missing.path}};
            } else if (entry->second.rank == rank) {
                entry->second.owners.insert(missing.path);
            }
        }
    }

    std::vector<CleanItem> result;
    // Stands in when the index gave a placeholder nothing, since such a placeholder may still own
    // a container through its metadata.
    static const std::vector<AppResource> none;
    for (const auto& missing : placeholders) {
        // Rivals are skipped only now, after their claims have been weighed against those of the
        // identifier asked for.
        if (identifier && missing.bundleID != *identifier) continue;
        concurrency::checkCancellation();
        const auto found = byApplication.find(missing.path);
        const auto collection =
            attributed(missing, found == byApplication.end() ? none : found->second, claims, phase.containers, context);
        if (collection.empty()) continue;

        std::vector<AppResource> resources;
        for (const auto& [key, resource] : collection) resources.push_back(resource);
        std::vector<Container> containers;
        for (const auto& container : phase.containers) {
            if (container.identifier == missing.bundleID) containers.push_back(container);
        }
        result.push_back(item(missing.bundleID, resources, containers, phase.missingPrograms, context, measureSizes));
    }
    return result;
}

CleanItem item(const std::string& identifier, const std::vector<AppResource>& resources,
               const std::vector<Container>& containers, const std::map<std::string, std::string>& missingPrograms,
               const ScanContext& context, bool measureSizes) {
    std::map<std::string, const Container*> containerAt;
    bool conflict = false;
    for (const auto& container : containers) {
        // The map points into `containers`, which has to stay unchanged while the map is in use.
        containerAt.emplace(SafetyGuard::normalize(container.path), &container);
        // One container that disagrees with its metadata casts doubt on the identifier itself, so
        // every resource of the item is then kept.
        conflict = conflict || container.conflict;
    }

    // The separate Library folders that name the identifier exactly; a verified container
    // counts as one more.
    std::set<std::string> places;
    // Folders are counted, not files: two exact matches in Caches make one place, while one in
    // Caches and one in Preferences make two. Container and script folders don't count by name;
    // only a container with verified metadata adds "Containers".
    for (const auto& resource : resources) {
        const std::string rootName = PathText::lastComponent(resource.allowedRoot);
        if (resource.evidence.count(Evidence::bundleIdentifier) > 0 && rootName != "Containers" &&
            rootName != "Application Scripts") {
            places.insert(SafetyGuard::normalize(resource.allowedRoot));
        }
        if (containerAt.count(resource.canonicalPath) > 0) places.insert(containersFolderName());
    }
    const std::size_t placeCount = places.size();

    // Sorting by path gives the same order on each scan and decides which file lends the item its
    // icon.
    std::vector<AppResource> sorted = resources;
    std::sort(sorted.begin(), sorted.end(), [](const AppResource& a, const AppResource& b) { return a.path < b.path; });

    const std::string owner = kMissingOwnerPrefix + identifier;
    std::vector<AppResource> proven;
    proven.reserve(sorted.size());
    std::optional<Date> latest;
    AppLeftoverConfidence strongest = AppLeftoverConfidence::unverified;
    for (const auto& resource : sorted) {
        concurrency::checkCancellation();
        const std::string rootName = PathText::lastComponent(resource.allowedRoot);
        const auto container = containerAt.find(resource.canonicalPath);
        const auto program = missingPrograms.find(resource.canonicalPath);

        Classification row;
        // The first matching branch decides, so the order matters: a conflict overrides all other
        // proof, and a verified container must be recognised before the branch that keeps
        // containers known by name alone.
        if (conflict) {
            row = {{Evidence::leftoverIdentifier},
                   AppLeftoverConfidence::unverified,
                   tr("Container name and metadata disagree \u2014 kept")};
        } else if (container != containerAt.end()) {
            row.evidence = {Evidence::containerMetadata};
            // The verified container is itself one place, so two places mean that at least one
            // other Library folder names the identifier exactly.
            if (placeCount >= 2) row.evidence.insert(Evidence::corroboratedLeftoverIdentifier);
            row.confidence = AppLeftoverConfidence::containerMetadata;
        } else if (rootName == "Containers") {
            row = {{Evidence::leftoverIdentifier},
                   AppLeftoverConfidence::unverified,
                   tr("A container name alone does not verify ownership \u2014 kept")};
        } else if (rootName == "Application Scripts") {
            row = {{Evidence::leftoverIdentifier},
                   AppLeftoverConfidence::unverified,
                   tr("Application scripts can be your own \u2014 kept")};
        } else if (program != missingPrograms.end() && program->second == identifier) {
            row = {{Evidence::missingLaunchProgram}, AppLeftoverConfidence::missingProgram, std::nullopt};
        } else if (placeCount >= 2 && resource.evidence.count(Evidence::bundleIdentifier) > 0) {
            row = {{Evidence::corroboratedLeftoverIdentifier}, AppLeftoverConfidence::corroborated, std::nullopt};
        } else {
            row.evidence = {resource.evidence.count(Evidence::identifierPrefix) > 0 ? Evidence::identifierPrefix
                                                                                    : Evidence::leftoverIdentifier};
            row.confidence = AppLeftoverConfidence::review;
        }

        std::optional<MeasuredRevision> measured;
        try {
            measured = measuredRevision(resource.path, kRevisionEntryLimit);
        } catch (const concurrency::CancellationError&) {
            // Handled ahead of the general case, so that a cancelled scan ends here and isn't
            // recorded as a file that could not be measured.
            throw concurrency::CancellationError();
        } catch (const std::exception& error) {
            // Too many entries, a vanished file, another device inside, an unlistable folder:
            // the file stays, kept below.
            logging::debug(logging::applications, "{} could not be measured: {}", resource.path, error.what());
        }

        std::optional<std::string> keepReason = row.keepReason;
        AppLeftoverConfidence confidence = row.confidence;
        // The first reason found is the one shown, and any reason lowers the confidence to
        // unverified, whatever the evidence was. A corroborated file that an installed application
        // also owns thus ends as unverified and kept.
        if (keepReason) {
            confidence = AppLeftoverConfidence::unverified;
        } else if (resource.owners.size() >= 2) {
            keepReason = tr("Shared by multiple applications \u2014 kept");
            confidence = AppLeftoverConfidence::unverified;
        } else if (!measured) {
            keepReason = tr("A complete file revision could not be checked \u2014 kept");
            confidence = AppLeftoverConfidence::unverified;
        }

        std::int64_t size = 0;
        // The measurement already holds the allocated size, so the tree is walked again only when
        // it failed. Without `measureSizes` the size stays 0, which means not measured, not empty.
        if (measureSizes) size = measured ? measured->allocatedSize : FileWalker::allocatedSize(resource.path);

        AppResource fresh;
        fresh.path = resource.path;
        fresh.kind = resource.kind;
        fresh.size = size;
        fresh.evidence = std::move(row.evidence);
        fresh.owners = {owner};
        fresh.allowedRoot = resource.allowedRoot;
        fresh.canonicalPath = resource.canonicalPath;
        fresh.protectionReason = std::move(keepReason);
        // A removal builds this proof again and accepts the path only if nothing in it differs.
        // The revision is absent when the measurement failed, and the digest is present only for a
        // container with verified metadata.
        fresh.leftoverProof = AppLeftoverProof{
            identifier, confidence, measured ? std::optional<std::string>(measured->revision) : std::nullopt,
            container != containerAt.end() ? std::optional<std::string>(container->second->digest) : std::nullopt};

        if (auto date = FileWalker::modificationDate(fresh.path); date && (!latest || *date > *latest)) latest = date;
        // Uses the confidence after any keep reason was applied, so a kept file can't raise the
        // grade shown for the whole item.
        if (strength(confidence) > strength(strongest)) strongest = confidence;
        proven.push_back(std::move(fresh));
    }

    CleanItem result;
    // The id carries the identifier, from which a removal builds the item again.
    result.id = kItemIDPrefix + identifier;
    result.name = identifier;
    result.detail =
        countedText(static_cast<long long>(proven.size()), "1 file", "%lld files") + " \u00b7 " + title(strongest);
    result.date = latest;
    if (!proven.empty()) result.icon = ItemIcons::File{proven.front().path};
    result.action = ItemActions::Custom{kRemoveAction};
    result.selectedByDefault = false;
    result.requiresAdmin = false;
    result.allowedRoot = context.home + "/Library";
    // The tag holds the grade of the best-proven file; the other files may rank lower, and each
    // carries its own grade in its proof.
    result.tags = {"leftover", "confidence:" + toRaw(strongest)};
    result.resources = std::move(proven);
    return result.withDefaultSelection();
}

}  // namespace sorvanto::AppLeftovers
