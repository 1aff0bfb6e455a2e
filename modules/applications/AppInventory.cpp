/*
 * Turns bundle paths into InstalledApp records and orders them for display. A scan sends each path
 * through load, directly or by way of the system application cache, then filters, removes repeats
 * and sorts the result. Loading first settles which information dictionary describes the bundle,
 * because identity, name and version come from it, and then adds facts from the file system and
 * from the functions in Runtime. The folder fingerprint is separate: it loads no bundle and only
 * records the state of the application folders. The one state kept between calls is the name
 * collator, copied for each thread.
 */
#include "modules/applications/AppInventory.h"

#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/SystemAppCache.h"
#include "platform/FileFlags.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/SpotlightMetadata.h"
#include "platform/SystemPaths.h"

namespace sorvanto::AppInventory {

namespace {

using platform::codesign::PropertyList;

// Whether something is at the path; a final symbolic link counts as itself.
bool exists(const std::string& path) {
    struct stat status {};
    // A path with a NUL inside would be cut short at it by c_str(), and the test would then answer
    // for a different, shorter path.
    return !platform::PathText::hasNul(path) && ::lstat(path.c_str(), &status) == 0;
}

// A dictionary read from an Info.plist under the size limit.
std::optional<PropertyList> readInfoDictionary(const std::string& path) {
    auto list = platform::PropertyListFile::read(path, kInfoPlistLimit);
    // A property list may have an array or a plain value at its root; refusing those here lets
    // callers look up keys directly.
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return list;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The platform's bundle object: a folder (links followed) whose information dictionary is its
// Contents/Info.plist; without a Contents folder, that of the wrapped bundle of a wrapped
// iPhone or iPad application, or the Info.plist at the top of a shallow bundle. Nothing when
// the path is no folder.
std::optional<std::string> bundleInfoPath(const std::string& path) {
    if (path.empty() || platform::PathText::hasNul(path) || !isFolder(path)) return std::nullopt;
    // A Contents folder settles the choice even when it holds no Info.plist. The returned path is
    // therefore not proof of a file; the later read gives nothing in that case.
    if (isFolder(path + "/Contents")) return path + "/Contents/Info.plist";
    if (isFolder(path + "/WrappedBundle")) return path + "/WrappedBundle/Info.plist";
    return path + "/Info.plist";
}

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
    return PropertyList::string(PropertyList::item(dictionary, key));
}

std::string trimmingSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // For a space, a tab, "Mail" and a space, first is 2 and last is 5, so 4 characters are kept.
    // Blanks between words stay.
    return text.substr(first, last - first + 1);
}

std::string nameWithoutExtension(const std::string& path) {
    const std::string last = platform::PathText::lastComponent(path);
    const std::string extension = platform::PathText::pathExtension(last);
    // The extra 1 takes off the dot: "Notes.app" has 9 characters, less 3 and 1 leaves 5, "Notes".
    return extension.empty() ? last : last.substr(0, last.size() - extension.size() - 1);
}

// The collator of the user's locale that orders names as the file manager does.
icu::Collator* finderCollator() {
    // Built once, on first use, from the locale at that moment. A failure is kept too, as a null
    // pointer, and is not tried again.
    static const std::unique_ptr<icu::Collator> master = []() -> std::unique_ptr<icu::Collator> {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale (no language chosen) collates in code-point order, upper case first:
        // nothing like the file manager. Names are then ordered by the root collation instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) return nullptr;
        // Digits compare by value, so "Tool 2" comes before "Tool 10".
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength: case (and width) do not count, accents do.
        collator->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
        // ICU calls do nothing once status holds a failure, so this one test covers both
        // attributes.
        return U_SUCCESS(status) ? std::move(collator) : nullptr;
    }();
    if (!master) return nullptr;
    // A collator is used by one thread at a time: each thread compares with its own copy.
    thread_local std::unique_ptr<icu::Collator> copy(master->clone());
    return copy.get();
}

}  // namespace

Runtime Runtime::live() {
    return Runtime{
        .lastUsedDate = platform::SpotlightMetadata::lastUsedDate,
        .fileFlags = [](const std::string& path) { return FileFlags::read(path); },
        .applicationGroups = CodeSignature::applicationGroups,
    };
}

std::string systemApplicationsPrefix() {
    // The closing slash makes the prefix match whole folder names: "/System/Applications
    // Old/X.app" does not start with it.
    return platform::SystemPaths::current().resolve("/System/Applications") + "/";
}

std::optional<Date> lastUsedDate(const std::string& path) { return platform::SpotlightMetadata::lastUsedDate(path); }

std::optional<InstalledApp> load(const std::string& path) { return load(path, Runtime::live()); }

std::optional<InstalledApp> load(const std::string& path, const Runtime& runtime) {
    const auto bundleInfo = bundleInfoPath(path);
    if (!bundleInfo) return std::nullopt;
    const std::string ownInfoPath = path + "/Contents/Info.plist";
    const auto ownInfo = readInfoDictionary(ownInfoPath);
    // The bundle object's dictionary, read only when it is another file than the one just read.
    std::optional<PropertyList> objectInfo;
    // When both paths are the same, the dictionary counts as already read and objectInfo stays
    // empty, so a file that failed to read is not read a second time.
    bool objectInfoRead = *bundleInfo == ownInfoPath;
    auto bundleObjectInfo = [&]() -> const std::optional<PropertyList>& {
        if (!objectInfoRead) {
            objectInfo = readInfoDictionary(*bundleInfo);
            objectInfoRead = true;
        }
        return objectInfo;
    };
    // infoList points into ownInfo or objectInfo. Both live until the function returns, and
    // objectInfo is assigned at most once, so the pointer stays valid.
    const PropertyList* infoList = ownInfo ? &*ownInfo : (bundleObjectInfo() ? &*bundleObjectInfo() : nullptr);
    if (!infoList) return std::nullopt;
    const plist_t info = infoList->root();

    InstalledApp app;
    app.path = path;
    if (auto identifier = stringValue(info, "CFBundleIdentifier")) {
        app.bundleID = *identifier;
    } else if (const auto& fromObject = bundleObjectInfo();
               fromObject && stringValue(fromObject->root(), "CFBundleIdentifier")) {
        app.bundleID = *stringValue(fromObject->root(), "CFBundleIdentifier");
    } else {
        return std::nullopt;
    }

    // The display name is preferred. A value of blanks only is passed over, so a display name of "
    // " with the bundle name "Mail" gives "Mail"; with neither, the folder's name is used.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        if (auto candidate = stringValue(info, key)) {
            std::string trimmed = trimmingSpacesAndTabs(*candidate);
            if (!trimmed.empty()) {
                app.name = std::move(trimmed);
                break;
            }
        }
    }
    if (app.name.empty()) app.name = nameWithoutExtension(path);

    // Where the application came from.
    const bool receipt = exists(path + "/Contents/_MASReceipt/receipt");
    const bool wrapper = !receipt && exists(path + "/Wrapper/iTunesMetadata.plist");
    const bool apple = app.bundleID.starts_with("com.apple.");
    const bool underSystem = path.starts_with(systemApplicationsPrefix());
    bool restricted = false;
    // The flags are asked for only when they can change the answer. Flags that cannot be read
    // count as not restricted.
    if (apple && !underSystem && runtime.fileFlags) {
        const auto flags = runtime.fileFlags(path);
        restricted = flags && (*flags & FileFlags::kSystemRestricted) != 0;
    }
    // An identifier beginning with "com.apple." is not enough, since a bundle can declare any
    // identifier; the location or the restricted flag must support it.
    app.isAppleSystemApp = apple && (underSystem || restricted);
    // The first match names the store, so a receipt outranks the other signs. isAppleSystemApp is
    // set beforehand and stays true even when the store becomes "App Store".
    if (receipt || wrapper) {
        app.store = "App Store";
        app.isAppStore = true;
    } else if (app.isAppleSystemApp) {
        app.store = "macOS";
    } else if (path.find("/Setapp/") != std::string::npos) {
        app.store = "Setapp";
    } else if (path.find("/Steam") != std::string::npos || exists(path + "/Contents/MacOS/steam_appid.txt")) {
        app.store = "Steam";
    }

    app.version = stringValue(info, "CFBundleShortVersionString").value_or("");
    app.build = stringValue(info, "CFBundleVersion").value_or("");
    app.appcastFeed = stringValue(info, "SUFeedURL");
    // Members of Runtime may be left empty: the date is then absent, the groups keep their default
    // and the flags are not consulted.
    app.lastUsed = runtime.lastUsedDate ? runtime.lastUsedDate(path) : std::nullopt;
    app.relatedBundleIDs = relatedBundleIDs(path);
    if (runtime.applicationGroups) app.applicationGroups = runtime.applicationGroups(path);
    app.isElectron = exists(path + "/Contents/Frameworks/Electron Framework.framework");
    if (auto executable = stringValue(info, "CFBundleExecutable");
        executable && !executable->empty() && executable->find('/') == std::string::npos) {
        app.executableName = *executable;
    }
    if (auto domain = stringValue(info, "SUDefaultsDomain"); domain && !domain->empty()) {
        app.appcastDefaultsDomain = *domain;
    }
    app.bundlesAppcast = exists(path + "/Contents/Frameworks/" + kSelfUpdateFrameworkName);
    return app;
}

std::set<std::string> relatedBundleIDs(const std::string& path) {
    std::set<std::string> identifiers;
    for (const char* folder : {"Contents/Library/LoginItems", "Contents/XPCServices", "Contents/PlugIns",
                               "Contents/Extensions", "Contents/Helpers"}) {
        // The set merges repeats, so a helper found in two of these folders is listed once.
        FileWalker::walk(path + "/" + folder, false, [&](const FileWalker::Entry& entry) {
            if (!entry.isDirectory) return FileWalker::Decision::proceed;
            const std::string extension = platform::PathText::pathExtension(entry.path);
            if (extension == "app" || extension == "xpc" || extension == "appex") {
                if (auto info = readInfoDictionary(entry.path + "/Contents/Info.plist")) {
                    if (auto identifier = stringValue(info->root(), "CFBundleIdentifier")) {
                        identifiers.insert(*identifier);
                    }
                }
                // Reached even when the bundle's dictionary or identifier could not be read: its
                // contents still must not be searched as if they were plain folders.
                return FileWalker::Decision::skipDescendants;
            }
            // A plain folder directly inside is entered, one below it is not:
            // PlugIns/Group/A.appex is found, PlugIns/Group/Sub/B.appex is not.
            return entry.level <= 1 ? FileWalker::Decision::proceed : FileWalker::Decision::skipDescendants;
        });
    }
    return identifiers;
}

bool finderOrderLess(const std::string& a, const std::string& b) {
    icu::Collator* collator = finderCollator();
    // Without a collator, names are ordered by their bytes, which puts "Zoo" before "apple".
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    // Names the collator holds equal, such as "Mail" and "mail", are not less in either direction,
    // as sorting requires.
    return U_SUCCESS(status) ? order == UCOL_LESS : a < b;
}

std::vector<InstalledApp> scan(const std::vector<std::string>& paths) { return scan(paths, Runtime::live()); }

std::vector<InstalledApp> scan(const std::vector<std::string>& paths, const Runtime& runtime) {
    const std::string systemPrefix = systemApplicationsPrefix();
    const auto& shims = AppDiscovery::shimIdentifierPrefixes();
    std::vector<InstalledApp> apps;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        // Either way the result may be empty, and such a path is skipped without failing the scan.
        auto app = path.starts_with(systemPrefix) ? SystemAppCache::load(path, runtime) : load(path, runtime);
        if (!app) continue;
        if (std::any_of(shims.begin(), shims.end(),
                        [&](const std::string& prefix) { return app->bundleID.starts_with(prefix); })) {
            continue;
        }
        if (app->path.find("/Applications (Parallels)/") != std::string::npos) continue;
        // Paths are compared as text and the first one wins. This must come before the move below,
        // which takes the path out of the record.
        if (!seen.insert(app->path).second) continue;
        apps.push_back(std::move(*app));
    }
    // The sort must be stable so that applications with equal names keep the order of the input
    // paths.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const InstalledApp& a, const InstalledApp& b) { return finderOrderLess(a.name, b.name); });
    return apps;
}

std::vector<std::string> foldersFingerprint(const std::string& home) {
    const std::vector<std::string> roots{platform::SystemPaths::current().resolve("/Applications"),
                                         home + "/Applications"};
    // The roots are listed themselves, so a root that does not exist still gives a line, and
    // creating it later changes the fingerprint.
    std::vector<std::string> folders = roots;
    auto walked = AppDiscovery::walk(roots, AppDiscovery::kApplicationFoldersDepth, AppDiscovery::kMaximumEntries);
    folders.insert(folders.end(), std::make_move_iterator(walked.folders.begin()),
                   std::make_move_iterator(walked.folders.end()));

    std::vector<std::string> fingerprint;
    fingerprint.reserve(folders.size());
    for (const auto& folder : folders) {
        std::string line = folder;
        // No file system path can contain a NUL, so the path and the status after it cannot run
        // into each other.
        line.push_back('\0');
        struct stat status {};
        if (platform::PathText::hasNul(folder) || ::lstat(folder.c_str(), &status) != 0) {
            line += "missing";
        } else {
            // Device and inode reveal a folder replaced by another of the same name; the time
            // reveals entries added, removed or renamed directly in it. Device 1, inode 52 and a
            // time of 1700 seconds and 25 nanoseconds give "1:52:1700:25". The nanoseconds help
            // tell apart changes within one second.
            line += std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
                    std::to_string(status.st_mtim.tv_sec) + ":" + std::to_string(status.st_mtim.tv_nsec);
        }
        fingerprint.push_back(std::move(line));
    }
    return fingerprint;
}

}  // namespace sorvanto::AppInventory
