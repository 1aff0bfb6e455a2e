/*
 * Finds translation folders in installed apps that the user's languages do not need and offers
 * them as one item per language. group() builds a KeepSet, filters the apps with isEligible() and
 * runs candidates() on the remaining ones in parallel, then merges the results by LanguageKey.
 * Folder names and language settings both pass through languageIdentifier() and key(), so they are
 * compared as language plus script, not as text. In doubt a folder is not offered: an unknown
 * name, another file type, a lock flag or a code seal that does not mark its files optional rules
 * it out.
 */
#include "modules/cleanup/LanguageFiles.h"

#include <sys/stat.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "cleaning/CleanupPerformer.h"
#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::LanguageFiles {

using platform::codesign::PropertyList;
namespace PathText = platform::PathText;

namespace {

// The two masks differ in the bits 0x40004: a flag there rules out a whole app in isEligible() but
// does not by itself rule out a folder or file in removableSize().
constexpr std::uint32_t kBundleLockMask = 0xE0006;
constexpr std::uint32_t kFileLockMask = 0xA0002;
constexpr const char* kOwnBundleID = "com.quendrel.Sorvanto";

// Keys must be lowercase, because languageIdentifier() looks up the lowered name. The static map
// is built on first use, which the language guards when several workers arrive together.
const std::map<std::string, std::string>& legacyNames() {
    static const std::map<std::string, std::string> names = {
        {"english", "en"}, {"french", "fr"},    {"german", "de"},     {"japanese", "ja"}, {"spanish", "es"},
        {"italian", "it"}, {"dutch", "nl"},     {"portuguese", "pt"}, {"swedish", "sv"},  {"danish", "da"},
        {"finnish", "fi"}, {"norwegian", "nb"}, {"russian", "ru"},    {"polish", "pl"},   {"korean", "ko"},
        {"czech", "cs"},   {"hungarian", "hu"}, {"turkish", "tr"},    {"greek", "el"},    {"hebrew", "he"},
        {"arabic", "ar"},  {"thai", "th"},
    };
    return names;
}

// Compared by exact, case-sensitive name while candidates() walks an app; everything below a
// matching folder is passed over.
const std::set<std::string>& skippedFolders() {
    static const std::set<std::string> names = {"_CodeSignature", "MacOS",        "Headers", "PrivateHeaders",
                                                "Modules",        "node_modules", ".git"};
    return names;
}

std::string lower(std::string text) { return CleanupSupport::lowercased(std::move(text)); }

// ICU supplies the separators and the word for "and" in the default locale. Without a formatter
// the names are joined with commas, and if the formatting itself fails only the first name is
// returned.
std::string joinedList(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(status));
    if (U_FAILURE(status) || !formatter) {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        return joined;
    }
    std::vector<icu::UnicodeString> items;
    for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
    icu::UnicodeString joined;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    std::string result;
    joined.toUTF8String(result);
    return U_FAILURE(status) ? names.front() : result;
}

// The path is resolved first so that a link leading into a protected place is recognised. The
// added slash keeps a root "/a/b" from matching "/a/bc".
bool underProtectedRoot(const std::string& path) {
    const std::string resolved = SafetyGuard::resolveFully(path);
    for (const auto& root : SafetyGuard::protectedPrefixes()) {
        if (resolved == root || resolved.rfind(root + "/", 0) == 0) return true;
    }
    return false;
}

std::optional<std::string> stringValue(const PropertyList& plist, const char* key) {
    return PropertyList::string(PropertyList::item(plist.root(), key));
}

}  // namespace

// Brings a folder name or a language setting into one form: "zh_TW.lproj" gives "zh-TW",
// "English.lproj" gives "en" and "Base.lproj" gives "Base". A name that does not start with a two
// or three letter code gives nothing, which KeepSet::keeps() reads as a folder to keep.
std::optional<std::string> languageIdentifier(const std::string& name) {
    std::string rest = name;
    if (lower(rest).ends_with(".lproj")) rest.erase(rest.size() - 6);
    const std::string lowered = lower(rest);
    if (lowered == "base") return std::string("Base");
    if (auto legacy = legacyNames().find(lowered); legacy != legacyNames().end()) return legacy->second;
    std::replace(rest.begin(), rest.end(), '_', '-');
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto dash = rest.find('-', start);
        const std::string part = rest.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        // Empty parts are dropped, so doubled or trailing separators do no harm: "pt__BR" becomes
        // "pt-BR".
        if (!part.empty()) parts.push_back(part);
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (parts.empty()) return std::nullopt;
    std::string first = lower(parts[0]);
    if (first.size() < 2 || first.size() > 3) return std::nullopt;
    for (char c : first) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    // Some names use the country code in place of the language code; without this step they would
    // not match a user's "uk" or "ja".
    if (first == "ua") first = "uk";
    if (first == "jp") first = "ja";
    std::string identifier = first;
    for (std::size_t i = 1; i < parts.size(); ++i) identifier += "-" + parts[i];
    return identifier;
}

// Reduces an identifier to language and script, leaving the region out. "pt-BR" and "pt-PT" both
// give pt with Latn, so keeping one keeps the other, while "zh-TW" gives Hant and "zh-CN" gives
// Hans and these stay apart. "Base" is no language and has no key.
std::optional<LanguageKey> key(const std::string& identifier) {
    if (identifier == "Base") return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
    const std::string code = lower(locale.getLanguage());
    if (code.empty()) return std::nullopt;
    LanguageKey result{code, std::nullopt};
    icu::Locale maximal(locale);
    UErrorCode likely = U_ZERO_ERROR;
    // Fills in the script that a plain code implies, so that "sr" and "sr-Cyrl" become the same
    // key. If this fails, only a script written in the identifier is used.
    maximal.addLikelySubtags(likely);
    if (U_SUCCESS(likely) && maximal.getScript()[0] != '\0') {
        result.script = maximal.getScript();
    } else if (locale.getScript()[0] != '\0') {
        result.script = locale.getScript();
    }
    return result;
}

std::string displayName(const LanguageKey& languageKey) {
    std::optional<std::string> defaultScript;
    if (auto bare = key(languageKey.code)) defaultScript = bare->script;
    std::string identifier = languageKey.code;
    // The script is named only where it tells something: German in Latn is shown from "de" alone,
    // Serbian in Latn from "sr-Latn" because its usual script is Cyrl. Chinese always names a
    // known script, as both of its forms are common.
    if (languageKey.script && (languageKey.code == "zh" || !defaultScript || *defaultScript != *languageKey.script)) {
        identifier = languageKey.code + "-" + *languageKey.script;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_FAILURE(status)) return identifier;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getEnglish(), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? identifier : text;
}

KeepSet KeepSet::make(const std::vector<std::string>& languages) {
    KeepSet set;
    // English is kept whatever the settings say, so the set is not empty even when no given
    // language can be parsed.
    std::vector<std::string> all{"en"};
    all.insert(all.end(), languages.begin(), languages.end());
    for (const auto& text : all) {
        if (auto identifier = languageIdentifier(text)) {
            if (auto k = key(*identifier)) set.keys.insert(*k);
        }
    }
    return set;
}

// True means the folder stays. Names that cannot be understood and "Base" are kept, and so is the
// app's development language, even when the user does not read it.
bool KeepSet::keeps(const std::string& folderName, const std::optional<std::string>& region) const {
    const auto identifier = languageIdentifier(folderName);
    if (!identifier || *identifier == "Base") return true;
    const auto folderKey = key(*identifier);
    if (!folderKey || keys.count(*folderKey)) return true;
    if (region) {
        if (auto regionIdentifier = languageIdentifier(*region)) {
            if (auto regionKey = key(*regionIdentifier); regionKey && *regionKey == *folderKey) return true;
        }
    }
    return false;
}

// Collects the folders with a code seal from the one holding the given file up to and including
// the app, innermost first. A file in a framework can therefore fall under the framework's seal
// and the app's as well.
std::vector<std::string> SealCache::sealRoots(const std::string& above, const std::string& appPath) {
    std::vector<std::string> roots;
    std::string folder = PathText::deletingLastComponent(above);
    while (folder.size() >= appPath.size() && folder.rfind(appPath, 0) == 0) {
        if (CleanupSupport::linkStatus(folder + "/_CodeSignature/CodeResources")) roots.push_back(folder);
        if (folder == appPath) break;
        const std::string parent = PathText::deletingLastComponent(folder);
        if (parent.size() < appPath.size() || parent == folder) break;
        folder = parent;
    }
    return roots;
}

// A seal that cannot be read is stored as null, so it is tried only once. The returned pointer
// belongs to the cache and is valid as long as the cache keeps its entry.
const PropertyList* SealCache::seal(const std::string& root) {
    if (auto found = byRoot.find(root); found != byRoot.end()) return found->second.get();
    std::shared_ptr<const PropertyList> value;
    if (auto plist = platform::PropertyListFile::read(root + "/_CodeSignature/CodeResources")) {
        if (PropertyList::isDictionary(plist->root())) value = std::make_shared<const PropertyList>(std::move(*plist));
    }
    byRoot[root] = value;
    return value.get();
}

// Answers whether the files can go without breaking a signature. The seals are looked up from the
// first file only, so all the files must lie in the same folder. An empty list is refused, and an
// app without any seal has nothing to break.
bool SealCache::permitsRemoval(const std::vector<std::string>& files, const std::string& appPath) {
    if (files.empty()) return false;
    const auto roots = sealRoots(files.front(), appPath);
    if (roots.empty()) return true;
    struct Rules {
        std::string root;
        // These nodes belong to the property lists held by the cache and are not freed here.
        std::vector<plist_t> entries;
    };
    std::vector<Rules> rules;
    for (const auto& root : roots) {
        const PropertyList* sealed = seal(root);
        // The seal exists but cannot be understood, so its rules are unknown and removal is
        // refused.
        if (!sealed) return false;
        Rules r{root, {}};
        for (const char* name : {"files2", "files"}) {
            const plist_t dictionary = PropertyList::item(sealed->root(), name);
            if (PropertyList::isDictionary(dictionary)) r.entries.push_back(dictionary);
        }
        rules.push_back(std::move(r));
    }
    for (const auto& file : files) {
        bool found = false;
        for (const auto& r : rules) {
            if (file.rfind(r.root + "/", 0) != 0) continue;
            // Seals name files relative to their own root: under "X.app/Contents" the file
            // "X.app/Contents/Resources/de.lproj/Main.strings" is looked up as
            // "Resources/de.lproj/Main.strings".
            const std::string relative = file.substr(r.root.size() + 1);
            for (const plist_t dictionary : r.entries) {
                const plist_t entry = PropertyList::item(dictionary, relative);
                if (!entry) continue;
                // A bare entry has no room for an "optional" mark, so the file is required. One
                // such entry in any list is enough to refuse the whole set, whatever the other
                // lists say.
                if (!PropertyList::isDictionary(entry)) return false;
                const auto optional = PropertyList::boolean(PropertyList::item(entry, "optional"));
                if (!optional || !*optional) return false;
                found = true;
            }
        }
        // A file that no seal lists is refused too, since nothing declares it optional.
        if (!found) return false;
    }
    return true;
}

// Rejects whole apps before their folders are walked. An app is left out if it belongs to the
// system or the store, is this program itself, is ignored or locked, or is running.
bool isEligible(const InstalledApp& app, const IgnoreList& ignoreList, const std::set<std::string>& runningIDs) {
    if (app.isAppleSystemApp) return false;
    if (app.bundleID.rfind("com.apple.", 0) == 0) return false;
    if (app.bundleID == kOwnBundleID) return false;
    if (underProtectedRoot(app.path)) return false;
    if (auto flags = FileFlags::read(app.path); flags && (*flags & FileFlags::kSystemRestricted)) return false;
    if (app.isAppStore) return false;
    if (ignoreList.contains(app.path)) return false;
    if (runningIDs.count(app.bundleID)) return false;
    // A related program that is running may be using the same translations, so it blocks the app
    // as well.
    for (const auto& id : app.relatedBundleIDs) {
        if (runningIDs.count(id)) return false;
    }
    if (!CleanupSupport::linkStatus(app.path)) return false;
    return (CleanupSupport::flags(app.path) & kBundleLockMask) == 0;
}

// Looks beside the resources folder first, as in "Contents/Info.plist", and then inside it. A list
// without the key does not end the search; the second place is still tried.
std::optional<std::string> developmentRegion(const std::string& resources) {
    for (const auto& plistPath :
         {PathText::deletingLastComponent(resources) + "/Info.plist", resources + "/Info.plist"}) {
        if (auto plist = platform::PropertyListFile::read(plistPath);
            plist && PropertyList::isDictionary(plist->root())) {
            if (auto region = stringValue(*plist, "CFBundleDevelopmentRegion")) return region;
        }
    }
    return std::nullopt;
}

// Returns the folder's size on disk if all of it can be removed, otherwise nothing. One unsuitable
// entry rules out the whole folder, so a translation is never offered in part.
std::optional<std::int64_t> removableSize(const std::string& folder, const std::string& appPath, SealCache& seals) {
    const auto status = CleanupSupport::linkStatus(folder);
    if (!status || !S_ISDIR(status->st_mode) || (CleanupSupport::flags(folder) & kFileLockMask)) return std::nullopt;
    const auto access = CleanupSupport::WriteAccess::current();
    // Removing a folder changes its parent as well, so both must be writable.
    if (!access.isWritable(folder) || !access.isWritable(PathText::deletingLastComponent(folder))) return std::nullopt;
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    std::int64_t total = 0;
    std::vector<std::string> files;
    // FileWalker::children leaves ".DS_Store" out already.
    for (const auto& entry : FileWalker::children(folder)) {
        const auto entryStatus = CleanupSupport::linkStatus(entry);
        if (!entryStatus || !S_ISREG(entryStatus->st_mode) || (CleanupSupport::flags(entry) & kFileLockMask)) {
            return std::nullopt;
        }
        const std::string extension = lower(PathText::pathExtension(entry));
        // Only string tables are accepted. A folder that also holds an interface file, an image or
        // a subfolder is left alone.
        if (extension != "strings" && extension != "stringsdict") return std::nullopt;
        // st_blocks counts units of 512 bytes, so a file with 8 blocks adds 4096 bytes, however
        // short its text is.
        total += static_cast<std::int64_t>(entryStatus->st_blocks) * 512;
        files.push_back(entry);
    }
    if (files.empty()) return std::nullopt;
    if (!seals.permitsRemoval(files, appPath)) return std::nullopt;
    return total;
}

// First gathers the language folders by the resources folder that holds them, then judges each set
// together, because the development region and the check for a remaining language apply to a set.
std::vector<Candidate> candidates(const InstalledApp& app, const KeepSet& keep, const IgnoreList& ignoreList) {
    std::map<std::string, std::vector<std::string>> byResources;
    std::vector<std::string> order;
    FileWalker::walk(app.path, false, [&](const FileWalker::Entry& entry) {
        if (!entry.isDirectory) return FileWalker::Decision::proceed;
        const std::string name = PathText::lastComponent(entry.path);
        if (lower(PathText::pathExtension(entry.path)) != "lproj") {
            if (skippedFolders().count(name) || name.ends_with(".dSYM")) return FileWalker::Decision::skipDescendants;
            return FileWalker::Decision::proceed;
        }
        const std::string parent = PathText::deletingLastComponent(entry.path);
        // Language folders elsewhere in the bundle are not considered, and their content is not
        // walked.
        if (lower(PathText::lastComponent(parent)) != "resources") return FileWalker::Decision::skipDescendants;
        if (!byResources.count(parent)) order.push_back(parent);
        byResources[parent].push_back(entry.path);
        return FileWalker::Decision::skipDescendants;
    });
    // One cache serves all folders of this app, so a seal they share is read once. It is local to
    // the call, so parallel workers do not touch each other's entries.
    SealCache seals;
    std::set<std::string> owners = app.relatedBundleIDs;
    owners.insert(app.bundleID);
    std::vector<Candidate> found;
    for (const auto& resources : order) {
        const auto region = developmentRegion(resources);
        const auto& folders = byResources[resources];
        const bool anyKept = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return keep.keeps(PathText::lastComponent(folder), region);
        });
        // If nothing would be left, the whole set is spared. With only "de.lproj" and "fr.lproj"
        // and a user who reads English, neither is offered, unless the app's development region is
        // one of them.
        if (!anyKept) continue;
        for (const auto& folder : folders) {
            const std::string name = PathText::lastComponent(folder);
            if (keep.keeps(name, region) || ignoreList.contains(folder)) continue;
            const auto identifier = languageIdentifier(name);
            const auto folderKey = identifier ? key(*identifier) : std::nullopt;
            if (!folderKey) continue;
            const auto size = removableSize(folder, app.path, seals);
            if (!size) continue;
            found.push_back({folder, *folderKey, app.path, app.name, owners, *size});
        }
    }
    return found;
}

CleanGroup group(const ScanContext& context, const std::vector<InstalledApp>& apps,
                 const std::vector<std::string>& preferredLanguages, platform::UserDefaults& defaults, Date now) {
    std::vector<std::string> languages = preferredLanguages;
    const auto alwaysKeep = defaults.stringArray(kAlwaysKeepKey).value_or(std::vector<std::string>{});
    languages.insert(languages.end(), alwaysKeep.begin(), alwaysKeep.end());
    const KeepSet keep = KeepSet::make(languages);
    std::vector<InstalledApp> eligible;
    for (const auto& app : apps) {
        if (isEligible(app, context.ignoreList, context.runningBundleIDs)) eligible.push_back(app);
    }
    // The workers share the keep set and the ignore list and only read them. A cancelled scan
    // stops before the next app is walked.
    const auto found = ParallelWork::mapAsync(eligible, 4, [&](const InstalledApp& app) {
        concurrency::checkCancellation();
        return candidates(app, keep, context.ignoreList);
    });
    const auto deniedAt = defaults.dateValue(kDeniedAtKey);
    // 2592000 seconds are 30 days. A refusal 10 days ago still counts, one 40 days ago does not,
    // and with no recorded refusal the items are selected as usual.
    const bool recent = deniedAt && (now - *deniedAt) < std::chrono::seconds(2592000);

    std::vector<std::string> names;
    for (const auto& language : preferredLanguages) {
        const auto identifier = languageIdentifier(language);
        const auto languageKey = identifier ? key(*identifier) : std::nullopt;
        if (!languageKey) continue;
        const std::string name = displayName(*languageKey);
        // Settings such as "en-US" and "en-GB" give the same display name, which should appear
        // once in the explanation.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    const std::string list = names.empty() ? tr("English") : joinedList(names);
    const std::string reason =
        recent ? tr("The system stopped Sorvanto from changing apps last time. Allow it in Settings › Privacy & "
                    "Security › App Management, then select these files.")
               : tr("Selected because you use ") + list +
                     tr(", not this language. Only translations an app can do without are removed, so its signature "
                        "stays valid.");

    std::map<LanguageKey, std::vector<Candidate>> byKey;
    for (const auto& list : found) {
        // Folders of different apps meet here under one key, so "pt-BR" in one app and "pt-PT" in
        // another form a single item.
        for (const auto& candidate : list) byKey[candidate.key].push_back(candidate);
    }
    std::vector<CleanItem> items;
    for (const auto& [languageKey, members] : byKey) {
        std::set<std::string> appNames;
        std::vector<std::string> paths;
        std::set<std::string> owners;
        std::int64_t size = 0;
        for (const auto& candidate : members) {
            appNames.insert(candidate.appName);
            paths.push_back(candidate.path);
            owners.insert(candidate.ownerIDs.begin(), candidate.ownerIDs.end());
            size += candidate.size;
        }
        // Sorting gives the item the same path order whatever order the apps were scanned in.
        std::sort(paths.begin(), paths.end());
        const std::vector<std::string> sortedNames(appNames.begin(), appNames.end());
        std::string detail;
        // Four apps read as two names and "2 more apps"; up to three are all named. The set has
        // already removed repeated names, so an app with several folders counts once.
        if (sortedNames.size() >= 4) {
            detail = sortedNames[0] + ", " + sortedNames[1] + tr(" and ") + std::to_string(sortedNames.size() - 2) +
                     tr(" more apps");
        } else {
            detail = joinedList(sortedNames);
        }
        CleanItem item;
        item.id = "language:" + languageKey.text();
        item.name = displayName(languageKey);
        item.detail = detail;
        item.paths = std::move(paths);
        item.size = size;
        item.icon = ItemIcons::Symbol{"character.bubble"};
        item.action = ItemActions::Custom{"removeLanguageFiles"};
        // After a recent refusal the items are still shown, but the user has to select them.
        item.selectedByDefault = !recent;
        item.tags = {"languageFiles", "lang:" + languageKey.text(), "no-admin-retry"};
        // The item spans several apps, so it carries the identifiers of all of them together with
        // their related programs.
        item.runningApplicationBundleIDs = std::move(owners);
        item.selectionReason = reason;
        items.push_back(std::move(item));
    }
    CleanGroup result;
    result.id = "languageFiles";
    result.title = tr("Language Files");
    result.subtitle = tr("Translations into languages you don't use. Apps stay signed and keep working.");
    result.icon = ItemIcons::Symbol{"globe"};
    result.items = sortedBySize(std::move(items));
    return result;
}

// Reads the languages from the environment in order of preference. LANGUAGE "de:fr" with LANG
// "de_DE.UTF-8" gives "de", "fr", "de-DE". The result can be empty; KeepSet::make() then still
// keeps English.
std::vector<std::string> systemPreferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&](std::string value) {
        // Cuts the encoding and the modifier, so "de_DE.UTF-8" and "de_DE@euro" both become
        // "de-DE". "C" and "POSIX" name no language and are tested after the cut so that "C.UTF-8"
        // is caught too.
        const auto cut = value.find_first_of(".@");
        if (cut != std::string::npos) value.erase(cut);
        if (value.empty() || value == "C" || value == "POSIX") return;
        std::replace(value.begin(), value.end(), '_', '-');
        if (std::find(languages.begin(), languages.end(), value) == languages.end()) languages.push_back(value);
    };
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string text = list;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto colon = text.find(':', start);
            add(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            add(value);
            // The first variable that is set decides, even if it adds nothing: with LC_ALL set to
            // "C", LANG is not consulted.
            break;
        }
    }
    return languages;
}

}  // namespace sorvanto::LanguageFiles
