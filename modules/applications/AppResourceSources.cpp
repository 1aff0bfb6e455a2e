/*
 * Finds the files of installed applications that lie outside their bundles and describes each one
 * as an AppResource. Each finder first collects candidates or a lookup table, returns early when
 * there is nothing to match, and then pairs folder entries with applications by plug-in name,
 * report file name, declared bundle identifier or disk image name. The match decides evidence and
 * owners, resource() fills in the common fields, and a protection reason is added afterwards where
 * the entry is a link, its folder is not writable or a helper's signing team differs from an
 * owner's. The finders share only constant tables and the local helpers, so they can be called in
 * any order.
 */
#include "modules/applications/AppResourceSources.h"

#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/AppNameWords.h"
#include "permissions/CaselessText.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserFolders.h"

namespace sorvanto::AppResourceSources {

namespace {

using platform::codesign::PropertyList;

constexpr std::string_view kDiagnosticReports = "/Library/Logs/DiagnosticReports";

// A folder in the sense every finder here uses: readable without privacy protection blocking
// it, and a directory itself (a final link not followed).
bool isRealFolder(const std::string& path) {
    // The NUL test comes before c_str(), because lstat reads only up to the first NUL and would
    // answer for a shorter path. A blocked path is turned away before lstat touches it. False
    // therefore also covers empty, blocked and missing paths and does not prove that the path is a
    // plain file.
    if (path.empty() || platform::PathText::hasNul(path) || ProtectedLocations::blocksAccess(path)) return false;
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Uses lstat, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat status {};
    return !platform::PathText::hasNul(path) && ::lstat(path.c_str(), &status) == 0;
}

// The path ends in a symbolic link.
bool endsInLink(const std::string& path) { return SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path); }

// Removing an entry changes the folder that holds it, so callers pass that folder and not the
// entry. access() answers for the real user id of the process.
bool userCanWrite(const std::string& folder) {
    return !platform::PathText::hasNul(folder) && ::access(folder.c_str(), W_OK) == 0;
}

std::string lowercasedExtension(const std::string& path) {
    return CaselessText::lowercased(platform::PathText::pathExtension(path));
}

// The number of characters as the user sees them (extended grapheme clusters).
std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    const icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the count independent of the user's language.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the count falls back to code points, which can be higher: an "e"
    // followed by a combining accent is one character but two code points.
    if (U_FAILURE(status) || !characters) return static_cast<std::size_t>(value.countChar32());
    characters->setText(value);
    std::size_t count = 0;
    // first() stands at boundary 0 and each next() moves to the end of one character, so "abc"
    // gives 1, 2, 3 and then DONE, a count of 3.
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// A kept resource's reason: a link at the resource itself, else a containing folder the user
// cannot write to.
std::optional<std::string> keepReason(const std::string& path, const std::string& folder) {
    // The link test comes first, so a link in a folder the user cannot write to is reported as a
    // link.
    if (endsInLink(path)) return tr("Symbolic link \u2014 kept");
    if (!userCanWrite(folder)) return tr("Removing it needs administrator rights \u2014 kept");
    return std::nullopt;
}

// Fills what all finders have in common, with exactly one piece of evidence. `path` stays as it
// was listed while `canonicalPath` holds the normalized form. The keep reason is left to the
// caller, which must set it before handing the resource on.
AppResource resource(const std::string& path, AppFileKind kind, AppOwnershipEvidence evidence,
                     std::set<std::string> owners, const std::string& allowedRoot) {
    AppResource made;
    made.path = path;
    made.kind = kind;
    made.evidence = {evidence};
    made.owners = std::move(owners);
    made.allowedRoot = allowedRoot;
    made.canonicalPath = SafetyGuard::normalize(path);
    return made;
}

// Gives nothing both when there is no information dictionary and when it has no identifier string,
// so a caller cannot tell the two apart.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    const auto info = AppBundledLoginHelpers::infoDictionary(bundlePath);
    if (!info) return std::nullopt;
    return PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier"));
}

// The developer team of the code at a path, only when a certificate signed it and the signature
// checks out: the team field of a code directory alone is whatever its writer put there.
std::optional<std::string> signingTeam(const std::string& path) {
    const CodeSignatureInfo facts = CodeSignature::info(path, true, CodeSignature::Validation::signatureOnly);
    // An empty team counts as none. Otherwise a helper and an application that both carry an empty
    // team would compare equal in associatedHelperBundles and pass as signed by one developer.
    if (!facts.isSigned || !facts.isValid || !facts.teamID || facts.teamID->empty()) return std::nullopt;
    return facts.teamID;
}

// Appends to `found` in listing order, going into a subfolder as soon as it is met. `depth` is the
// number of further levels that may be entered; 0 looks only at the direct entries of `folder`.
void scanForPlugins(const std::string& folder, int depth, std::vector<std::string>& found) {
    for (const auto& child : FileWalker::children(folder)) {
        const std::string extension = lowercasedExtension(child);
        // An entry with a plug-in extension is never entered, even when it is rejected for not
        // being a real folder. Of the others only folders without an extension are entered, so a
        // folder such as Tool.app ends the search there.
        if (pluginExtensions().count(extension)) {
            if (isRealFolder(child)) found.push_back(child);
        } else if (extension.empty() && depth > 0 && isRealFolder(child)) {
            scanForPlugins(child, depth - 1, found);
        }
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the first "[_-][0-9]{4}-[0-9]{2}-[0-9]{2}" of the name starts.
std::optional<std::size_t> dateMarkStart(std::string_view name) {
    // A template compared place by place: the underscore stands for either separator, 0 for any
    // digit and a hyphen for itself. In "App-12-2024-01-05" the try at 3 fails because a hyphen
    // stands where the third digit belongs, and the match starts at 6.
    static constexpr std::string_view shape = "_0000-00-00";
    if (name.size() < shape.size()) return std::nullopt;
    for (std::size_t start = 0; start + shape.size() <= name.size(); ++start) {
        bool matched = true;
        for (std::size_t i = 0; i < shape.size() && matched; ++i) {
            const char c = name[start + i];
            switch (shape[i]) {
                case '_':
                    matched = c == '_' || c == '-';
                    break;
                case '0':
                    matched = isDigit(c);
                    break;
                default:
                    matched = c == shape[i];
                    break;
            }
        }
        if (matched) return start;
    }
    return std::nullopt;
}

// Whether "$" of a pattern without the multi-line option matches at `position` of `text`: at the
// end, or before one line terminator that ends the text (LF, VT, FF, CR, NEL, LS, PS, or CR LF),
// but not between the CR and LF of a final CR LF.
bool endAnchorAt(std::string_view text, std::size_t position) {
    // `position` may equal the length, which gives an empty rest, but must not exceed it, since
    // substr throws beyond the end.
    const std::string_view rest = text.substr(position);
    if (rest.empty()) return true;
    if (rest == "\r\n") return true;
    if (rest == "\n") return !(position > 0 && text[position - 1] == '\r');
    return rest == "\v" || rest == "\f" || rest == "\r" || rest == "\xC2\x85" || rest == "\xE2\x80\xA8" ||
           rest == "\xE2\x80\xA9";
}

// Where the first " Helper( \([^)]*\))?$" of the name starts.
std::optional<std::size_t> helperSuffixStart(std::string_view name) {
    static constexpr std::string_view helper = " Helper";
    // Later occurrences are tried when one does not end the name: in "Foo Helper Helper" the one
    // at 3 fails and 10 is returned, so only the last suffix is cut.
    for (std::size_t start = name.find(helper); start != std::string_view::npos; start = name.find(helper, start + 1)) {
        const std::size_t after = start + helper.size();
        if (endAnchorAt(name, after)) return start;
        if (name.substr(after, 2) == " (") {
            // For "Foo Helper (Renderer)" the suffix starts at 3, `after` is 10, the bracket
            // closes at 20 and 21 is the end, so 3 is returned. Only the first closing bracket is
            // looked at, so "Foo Helper (a) (b)" has no suffix.
            const std::size_t close = name.find(')', after + 2);
            if (close != std::string_view::npos && endAnchorAt(name, close + 1)) return start;
        }
    }
    return std::nullopt;
}

}  // namespace

// This order carries through pluginRoots to the order in which pluginCopies reports the copies of
// one plug-in. A name with a slash stands for a nested folder.
const std::vector<std::string>& pluginFolders() {
    static const std::vector<std::string> folders = {
        "Internet Plug-Ins",
        "QuickLook",
        "Spotlight",
        "Contextual Menu Items",
        "InputManagers",
        "QuickTime",
        "iTunes/iTunes Plug-ins",
        "Address Book Plug-Ins",
        "Mail/Bundles",
        "Services",
        "ScriptingAdditions",
        "PreferencePanes",
        "Screen Savers",
        "ColorPickers",
    };
    return folders;
}

// Entries must be lower case and without the dot, because scanForPlugins looks them up with the
// result of lowercasedExtension.
const std::set<std::string>& pluginExtensions() {
    // A function-local static is initialised exactly once, even from several threads at once.
    static const std::set<std::string> extensions = {"plugin",     "webplugin",   "component",  "bundle",
                                                     "mdimporter", "qlgenerator", "mailbundle", "service",
                                                     "workflow",   "osax",        "prefpane",   "saver"};
    return extensions;
}

const std::set<std::string>& crashReportExtensions() {
    static const std::set<std::string> extensions = {"ips", "crash", "diag", "hang", "spin"};
    return extensions;
}

std::vector<std::string> pluginRoots(const std::string& home) {
    const auto system = platform::SystemPaths::current();
    std::vector<std::string> paths;
    paths.reserve(pluginFolders().size() * 2);
    for (const auto& name : pluginFolders()) {
        // Only the system path goes through resolve(); the home path is used as the caller gave
        // it.
        paths.push_back(home + "/Library/" + name);
        paths.push_back(system.resolve("/Library/" + name));
    }
    return paths;
}

// The report folders and Downloads are listed here separately from crashReports and
// installerImages, so a change of folder there has to be made here too.
std::vector<std::string> roots(const std::string& home) {
    std::vector<std::string> paths{home + std::string(kDiagnosticReports),
                                   platform::SystemPaths::current().resolve(kDiagnosticReports)};
    for (auto& root : pluginRoots(home)) paths.push_back(std::move(root));
    paths.push_back(platform::UserFolders::of(home).downloads);
    return paths;
}

std::vector<std::string> embeddedPlugins(const std::string& appPath) {
    // The number is the depth passed to scanForPlugins. With 2, Contents/Library/A/B/X.plugin is
    // found, but a plug-in one folder further down is not; with 0 only direct entries of
    // Contents/Resources count.
    static constexpr std::pair<std::string_view, int> folders[] = {
        {"/Contents/Library", 2},
        {"/Contents/PlugIns", 1},
        {"/Contents/Resources", 0},
        {"/Contents/SharedSupport", 1},
    };
    std::vector<std::string> found;
    for (const auto& [folder, depth] : folders) scanForPlugins(appPath + std::string(folder), depth, found);
    return found;
}

std::vector<AppResource> pluginCopies(const std::vector<InstalledApp>& apps, const std::string& home) {
    std::vector<std::string> installedRoots;
    // Roots are tested once, before the loops, so a missing or blocked one costs nothing for each
    // plug-in.
    for (auto& root : pluginRoots(home)) {
        if (isRealFolder(root)) installedRoots.push_back(std::move(root));
    }
    std::vector<AppResource> resources;
    if (installedRoots.empty()) return resources;

    for (const auto& app : apps) {
        const std::string appPrefix = app.path + "/";
        for (const auto& plugin : embeddedPlugins(app.path)) {
            const std::string name = platform::PathText::lastComponent(plugin);
            // Read only when some root holds a copy.
            std::optional<std::optional<std::string>> innerIdentifier;
            for (const auto& root : installedRoots) {
                const std::string candidate = root + "/" + name;
                // A path below the application's own bundle is part of the application and not an
                // installed copy of its plug-in.
                if (!exists(candidate) || candidate.starts_with(appPrefix)) continue;
                const auto info = AppBundledLoginHelpers::infoDictionary(candidate);
                if (!info) continue;
                // The outer optional tells whether the embedded plug-in was read, the inner one
                // whether it has an identifier. A plug-in without one is thus read once and not
                // again for every root.
                if (!innerIdentifier) innerIdentifier = bundleIdentifier(plugin);
                const auto identifier = PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier"));
                // Both identifiers must be present: two bundles that lack one share only their
                // name and get the weaker evidence.
                const bool same = *innerIdentifier && identifier && **innerIdentifier == *identifier;
                AppResource copy = resource(
                    candidate, AppFileKind::plugins,
                    same ? AppOwnershipEvidence::installedPlugin : AppOwnershipEvidence::pluginName, {app.path}, root);
                copy.protectionReason = keepReason(candidate, root);
                // Results are not merged: two applications containing the same plug-in each yield
                // a resource for the same copy, with one owner each.
                resources.push_back(std::move(copy));
            }
        }
    }
    return resources;
}

std::optional<std::string> reportExecutableName(std::string_view fileName) {
    const auto date = dateMarkStart(fileName);
    if (!date || *date == 0) return std::nullopt;
    std::string_view base = fileName.substr(0, *date);
    // "Foo Helper (Renderer)_2024-01-05-101112.ips" has its date mark at 21, and cutting the
    // suffix at 3 leaves "Foo", so a helper's crash counts for its application.
    if (const auto helper = helperSuffixStart(base)) base = base.substr(0, *helper);
    if (base.empty()) return std::nullopt;
    return std::string(base);
}

std::vector<AppResource> crashReports(const std::vector<InstalledApp>& apps, const std::string& home,
                                      const FolderLister& list) {
    std::map<std::string, std::set<std::string>> ownersByExecutable;
    for (const auto& app : apps) {
        // Names are compared exactly, letter case included. Applications without an executable
        // name, or with one of fewer than three characters, own no reports.
        if (app.executableName && characterCount(*app.executableName) >= 3) {
            ownersByExecutable[*app.executableName].insert(app.path);
        }
    }
    std::vector<AppResource> resources;
    if (ownersByExecutable.empty()) return resources;

    // The conditional yields a temporary FolderLister, which the const reference keeps alive until
    // the function returns.
    const FolderLister& lister = list ? list : FolderLister(FileWalker::children);
    for (const std::string& folder :
         {home + std::string(kDiagnosticReports), platform::SystemPaths::current().resolve(kDiagnosticReports)}) {
        for (const auto& path : lister(folder)) {
            const std::string fileName = platform::PathText::lastComponent(path);
            if (!crashReportExtensions().count(lowercasedExtension(fileName))) continue;
            const auto executable = reportExecutableName(fileName);
            if (!executable) continue;
            const auto owners = ownersByExecutable.find(*executable);
            // The file system is asked last, only for names that already have an owner; a folder
            // named like a report is left out.
            if (owners == ownersByExecutable.end() || isRealFolder(path)) continue;
            AppResource report =
                resource(path, AppFileKind::crashReports, AppOwnershipEvidence::crashReport, owners->second, folder);
            report.protectionReason = keepReason(path, folder);
            resources.push_back(std::move(report));
        }
    }
    return resources;
}

std::vector<AppResource> associatedHelperBundles(const std::vector<InstalledApp>& apps, const std::string& root) {
    std::vector<std::string> bundles;
    for (auto& child : FileWalker::children(root)) {
        if (isRealFolder(child) && !endsInLink(child)) bundles.push_back(std::move(child));
    }
    std::vector<AppResource> resources;
    if (bundles.empty()) return resources;

    // Identifiers are compared in lower case. One identifier can lead to several applications,
    // such as two installed copies, and all of them become owners. The pointers refer to elements
    // of `apps`, which must stay unchanged during the call.
    std::map<std::string, std::vector<const InstalledApp*>> appsByIdentifier;
    for (const auto& app : apps) appsByIdentifier[CaselessText::lowercased(app.bundleID)].push_back(&app);

    for (const auto& bundle : bundles) {
        const auto info = AppBundledLoginHelpers::infoDictionary(bundle);
        if (!info) continue;
        const plist_t declared = PropertyList::item(info->root(), "AssociatedBundleIdentifiers");
        std::vector<std::string> identifiers;
        if (auto single = PropertyList::string(declared)) {
            identifiers.push_back(CaselessText::lowercased(*single));
        } else if (auto elements = PropertyList::array(declared)) {
            for (const plist_t element : *elements) {
                auto text = PropertyList::string(element);
                // One element that is not a string voids the whole list, so the bundle then has no
                // owners and is skipped.
                if (!text) {
                    identifiers.clear();
                    break;
                }
                identifiers.push_back(CaselessText::lowercased(*text));
            }
        }
        std::vector<const InstalledApp*> owners;
        for (const auto& identifier : identifiers) {
            if (auto group = appsByIdentifier.find(identifier); group != appsByIdentifier.end()) {
                owners.insert(owners.end(), group->second.begin(), group->second.end());
            }
        }
        // Identifiers without an application in `apps` have dropped out by now. Leaving here also
        // keeps all_of below from succeeding on an empty list.
        if (owners.empty()) continue;

        const auto helperTeam = signingTeam(bundle);
        // An owner without a valid team gives an empty optional, which never equals the helper's
        // team, so a single such owner is enough to keep the helper.
        const bool verified = helperTeam && std::all_of(owners.begin(), owners.end(), [&](const InstalledApp* owner) {
                                  return signingTeam(owner->path) == helperTeam;
                              });
        std::set<std::string> ownerPaths;
        for (const InstalledApp* owner : owners) ownerPaths.insert(owner->path);
        AppResource helper =
            resource(bundle, AppFileKind::backgroundServices,
                     verified ? AppOwnershipEvidence::associatedHelperBundle : AppOwnershipEvidence::helperDeclaration,
                     std::move(ownerPaths), root);
        if (!verified)
            helper.protectionReason = tr("The helper is not signed by the application's developer \u2014 kept");
        resources.push_back(std::move(helper));
    }
    return resources;
}

std::vector<AppResource> installerImages(const std::vector<InstalledApp>& apps, const std::string& home) {
    const std::string downloads = platform::UserFolders::of(home).downloads;
    std::vector<std::string> images;
    for (auto& child : FileWalker::children(downloads)) {
        if (lowercasedExtension(child) == "dmg" && !isRealFolder(child)) images.push_back(std::move(child));
    }
    struct Participant {
        const InstalledApp* app;
        std::vector<std::string> words;
    };
    std::vector<Participant> participants;
    for (const auto& app : apps) {
        if (app.isAppleSystemApp) continue;
        auto words = AppNameWords::words(app.name);
        std::string joined;
        for (const auto& word : words) joined += word;
        // Besides names too short to be telling, this drops names that yield no words. With an
        // empty word list the all_of below would be true for every image. Words "foo" and "bar"
        // join to six characters and take part.
        if (characterCount(joined) >= 4) participants.push_back({&app, std::move(words)});
    }
    std::vector<AppResource> resources;
    if (images.empty() || participants.empty()) return resources;

    for (const auto& image : images) {
        const std::string fileName = platform::PathText::lastComponent(image);
        const std::string extension = platform::PathText::pathExtension(fileName);
        // Cuts the dot and the extension: "Foo.dmg" has 7 characters, and 7 - 3 - 1 leaves "Foo".
        // The subtraction cannot wrap, because only names with the extension dmg were collected.
        const auto nameWords =
            AppNameWords::words(std::string_view(fileName).substr(0, fileName.size() - extension.size() - 1));
        const std::set<std::string> available(nameWords.begin(), nameWords.end());
        std::set<std::string> owners;
        // Extra words in the image name do no harm, and word order does not matter. An image named
        // with the words "alpha" and "beta" therefore belongs to an application called by both
        // words and also to one called only "alpha".
        for (const auto& participant : participants) {
            if (std::all_of(participant.words.begin(), participant.words.end(),
                            [&](const std::string& word) { return available.count(word) > 0; })) {
                owners.insert(participant.app->path);
            }
        }
        if (owners.empty()) continue;
        AppResource found = resource(image, AppFileKind::installers, AppOwnershipEvidence::installerImage,
                                     std::move(owners), downloads);
        // Only a link gets a keep reason here; unlike the plug-in and report finders, this one
        // does not test whether the folder is writable.
        if (endsInLink(image)) found.protectionReason = tr("Symbolic link \u2014 kept");
        resources.push_back(std::move(found));
    }
    return resources;
}

}  // namespace sorvanto::AppResourceSources
