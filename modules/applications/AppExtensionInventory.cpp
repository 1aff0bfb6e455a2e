#include "modules/applications/AppExtensionInventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppExtensionInventory {

namespace {

using Election = AppExtensionRecord::Election;
using platform::codesign::PropertyList;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentifierCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "(N plug-ins)" or "(N plug-in)", the whole line, N one or more ASCII digits.
bool isCountLine(std::string_view line) {
    if (line.size() < 2 || line.front() != '(' || line.back() != ')') return false;
    std::string_view inner = line.substr(1, line.size() - 2);
    std::size_t digits = 0;
    while (digits < inner.size() && isDigit(inner[digits])) ++digits;
    if (digits == 0) return false;
    const std::string_view rest = inner.substr(digits);
    return rest == " plug-ins" || rest == " plug-in";
}

// The declared count: the digits from the second character up to the first space, when they
// fit a signed 64-bit number.
std::optional<std::int64_t> declaredCount(std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string_view digits =
        line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

// "((null))", or one parenthesised run without parentheses, tabs or line breaks.
bool isVersionPart(std::string_view part) {
    if (part == "((null))") return true;
    if (part.size() < 3 || part.front() != '(' || part.back() != ')') return false;
    const std::string_view inner = part.substr(1, part.size() - 2);
    return inner.find_first_of("()\t\r\n") == std::string_view::npos;
}

// Dot-separated non-empty runs of ASCII letters, digits and hyphens.
bool isExtensionIdentifier(std::string_view identifier) {
    if (identifier.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = identifier.find('.', start);
        const std::string_view component =
            identifier.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (component.empty() || !std::all_of(component.begin(), component.end(), isIdentifierCharacter)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string_view> blankSeparatedWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<Election> electionOfMark(char mark) {
    switch (mark) {
        case '+':
            return Election::enabled;
        case '!':
            return Election::enabled;
        case '-':
            return Election::disabled;
        case '=':
            return Election::superseded;
        case '?':
            return Election::unknown;
        default:
            return std::nullopt;
    }
}

// One registration line: "<mark><identifier>(<version>)\t<UUID>\t<date>\t<path>".
std::optional<Snapshot::Registration> registration(std::string_view line) {
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() != 4) return std::nullopt;

    const std::string_view path = fields[3];
    if (!path.starts_with("/") || !path.ends_with(".appex") || platform::PathText::hasNul(path)) return std::nullopt;
    if (!isUuidText(fields[1])) return std::nullopt;
    if (fields[2].empty()) return std::nullopt;

    const std::string_view first = fields[0];
    const std::size_t open = first.find('(');
    if (open == std::string_view::npos || !isVersionPart(first.substr(open))) return std::nullopt;

    std::string_view head = trimmed(first.substr(0, open));
    Election election = Election::defaultUse;
    if (!head.empty()) {
        if (auto marked = electionOfMark(head.front())) {
            election = *marked;
            head.remove_prefix(1);
        }
    }
    std::string_view identifier;
    const std::vector<std::string_view> words = blankSeparatedWords(head);
    if (words.size() == 2 && words[0] == "F") {
        identifier = words[1];
        election = Election::unknown;
    } else {
        identifier = trimmed(head);
    }
    if (!isExtensionIdentifier(identifier)) return std::nullopt;

    return Snapshot::Registration{std::string(identifier), SafetyGuard::normalize(path), election};
}

// The extension point of an information dictionary, and whether the extension is an
// ExtensionKit one (its attributes name a point, whatever the older key says).
struct ExtensionPoint {
    std::string identifier;
    bool extensionKit = false;
};

std::optional<ExtensionPoint> extensionPoint(plist_t info) {
    const auto nested = [&](const char* dictionary, const char* key) -> std::optional<std::string> {
        plist_t node = PropertyList::item(info, dictionary);
        if (!PropertyList::isDictionary(node)) return std::nullopt;
        return PropertyList::string(PropertyList::item(node, key));
    };
    const auto classic = nested("NSExtension", "NSExtensionPointIdentifier");
    const auto kit = nested("EXAppExtensionAttributes", "EXExtensionPointIdentifier");
    if (classic) return ExtensionPoint{*classic, kit.has_value()};
    if (kit) return ExtensionPoint{*kit, true};
    return std::nullopt;
}

Election electionOf(const std::string& bundleID, const std::string& normalizedPath, bool extensionKit,
                    const Snapshot& snapshot) {
    if (!snapshot.isComplete || extensionKit) return Election::unknown;
    const Snapshot::Registration* match = nullptr;
    int count = 0;
    for (const auto& registration : snapshot.registrations) {
        if (registration.path != normalizedPath) continue;
        ++count;
        match = &registration;
    }
    if (count == 0) return Election::notRegistered;
    if (count == 1 && match->bundleID == bundleID) return match->election;
    return Election::unknown;
}

bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.starts_with(folder + "/");
}

// The item takes the bundle, part of it, or a folder that holds it.
bool removesBundle(const CleanItem& item, const std::string& appPath) {
    return std::any_of(item.paths.begin(), item.paths.end(), [&](const std::string& path) {
        const std::string normalized = SafetyGuard::normalize(path);
        return normalized == appPath || isInside(normalized, appPath) || isInside(appPath, normalized);
    });
}

// A path below a data folder, as written or in its canonical form. Exactly a data folder does
// not count: the folder is never the application's own.
bool liesInDataFolder(const std::string& path, const std::string& home) {
    const std::string normalized = SafetyGuard::normalize(path);
    for (const auto& folder : applicationDataFolders(home)) {
        if (isInside(path, folder) || isInside(normalized, SafetyGuard::normalize(folder))) return true;
    }
    return false;
}

bool touchesData(const CleanItem& item, const std::string& home, const CacheDataTest& isCacheData) {
    return std::any_of(item.paths.begin(), item.paths.end(), [&](const std::string& path) {
        const auto resource = std::find_if(item.resources.begin(), item.resources.end(),
                                           [&](const AppResource& r) { return r.path == path; });
        const bool cacheOnly = resource != item.resources.end() && isCacheData && isCacheData(*resource);
        return !cacheOnly && liesInDataFolder(path, home);
    });
}

// The File Provider extensions by identifier and canonical path.
std::set<std::pair<std::string, std::string>> fileProviders(const std::vector<AppExtensionRecord>& extensions) {
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& extension : extensions) {
        if (isFileProvider(extension)) found.emplace(extension.bundleID, SafetyGuard::normalize(extension.path));
    }
    return found;
}

bool mayGoOnceConfirmed(Election election) {
    return election == Election::disabled || election == Election::superseded || election == Election::notRegistered;
}

// The application path is still there. Only an answer that it is not (no such entry, or a
// parent that is no folder) counts as gone.
bool stillExists(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> extensionStatus(const CleanItem& item, const Runtime& runtime) {
    if (!item.application || item.appExtensions.empty() || stillExists(item.application->path)) return std::nullopt;
    const Snapshot snapshot = capture(runtime);
    if (!snapshot.isComplete) {
        return tr(
            "The application bundle was removed. Extension registrations could not be checked; review "
            "Extensions in Settings.");
    }
    std::set<std::string> listed;
    for (const auto& extension : item.appExtensions) listed.insert(SafetyGuard::normalize(extension.path));
    const bool remaining =
        std::any_of(snapshot.registrations.begin(), snapshot.registrations.end(),
                    [&](const Snapshot::Registration& r) { return listed.count(SafetyGuard::normalize(r.path)) > 0; });
    if (!remaining) {
        return tr(
            "Application removal checked: no PlugInKit registration remains for its bundled extensions. "
            "ExtensionKit activity is managed by the system.");
    }
    return tr(
        "The application bundle was removed. The system still lists some extension registrations; review Extensions "
        "in Settings after the system refreshes them.");
}

}  // namespace

Runtime Runtime::live() {
    return Runtime{[](const std::string&, const std::vector<std::string>&, double) {
        return CommandRunner::Result{-1, std::strerror(ENOENT)};
    }};
}

Snapshot capture(const Runtime& runtime) {
    const CommandRunner::Result result = runtime.run(kToolPath, kListingArguments, kCaptureTimeout);
    if (result.status != 0 || concurrency::isCancelled()) return Snapshot{};
    return parse(result.output);
}

Snapshot parse(std::string_view listing) {
    Snapshot snapshot;
    std::optional<std::int64_t> count;
    bool everyLineValid = true;
    bool anyLine = false;

    for (std::string_view raw : split(listing, '\n')) {
        if (raw.empty()) continue;
        anyLine = true;
        const std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        if (isCountLine(line)) {
            if (count) {
                everyLineValid = false;
            } else if (auto declared = declaredCount(line)) {
                count = declared;
            } else {
                everyLineValid = false;
            }
            continue;
        }
        if (count) {
            everyLineValid = false;
            continue;
        }
        if (auto found = registration(line)) {
            snapshot.registrations.push_back(std::move(*found));
        } else {
            everyLineValid = false;
        }
    }
    if (!anyLine) return Snapshot{};
    snapshot.isComplete = everyLineValid && count && *count == static_cast<std::int64_t>(snapshot.registrations.size());
    return snapshot;
}

std::vector<AppExtensionRecord> records(const InstalledApp& app, const Snapshot& snapshot) {
    const std::string root = SafetyGuard::normalize(app.path);
    std::vector<AppExtensionRecord> found;
    for (const std::string& path : FileWalker::items("appex", root + "/Contents")) {
        const std::string normalized = SafetyGuard::normalize(path);
        // The canonical form: a "Contents" folder linked elsewhere must not lend the application
        // another bundle's extensions.
        if (normalized != SafetyGuard::resolveFully(path) || !isInside(normalized, root)) continue;
        const auto info = AppBundledLoginHelpers::infoDictionary(path);
        if (!info) continue;
        const auto bundleID = PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier"));
        if (!bundleID) continue;
        const auto point = extensionPoint(info->root());
        if (!point) continue;
        found.push_back(AppExtensionRecord{*bundleID, path, point->identifier,
                                           electionOf(*bundleID, normalized, point->extensionKit, snapshot)});
    }
    std::sort(found.begin(), found.end(),
              [](const AppExtensionRecord& a, const AppExtensionRecord& b) { return a.path < b.path; });
    return found;
}

bool isFileProvider(const AppExtensionRecord& extension) {
    return extension.extensionPoint.starts_with("com.apple.fileprovider");
}

std::vector<std::string> applicationDataFolders(const std::string& home) {
    std::vector<std::string> folders;
    for (const char* name :
         {"Containers", "Group Containers", "Application Support", "Application Scripts", "HTTPStorages", "WebKit"}) {
        folders.push_back(home + "/Library/" + name);
    }
    return folders;
}

void requireRemovalReady(const CleanItem& item, const std::string& home, const Snapshot& snapshot,
                         const CacheDataTest& isCacheData) {
    if (!item.application) return;
    const std::vector<AppExtensionRecord> current = records(*item.application, snapshot);
    const std::string appPath = SafetyGuard::normalize(item.application->path);
    const bool takesBundle = removesBundle(item, appPath);

    const auto scanned = fileProviders(item.appExtensions);
    const auto present = fileProviders(current);
    if (scanned.empty() && present.empty()) return;
    if (!takesBundle && !touchesData(item, home, isCacheData)) return;

    // The user confirmed what the scan showed; a File Provider that went, moved or appeared since
    // is not what was confirmed.
    if (!scanned.empty() && scanned != present) {
        throw AppActions::ActionError::installFailed(tr("The File Provider extension changed. Scan again."));
    }
    for (const auto& extension : current) {
        if (!isFileProvider(extension)) continue;
        if (item.fileProviderRemovalConfirmed && mayGoOnceConfirmed(extension.election)) continue;
        throw AppActions::ActionError::installFailed(
            tr("This app contains a registered File Provider. Disconnect its cloud accounts in the app, then manage "
               "the extension in Settings and scan again. Its sync domains cannot be verified by a "
               "registration preference alone."));
    }
}

std::optional<std::string> removalStatus(const CleanItem& item, const Runtime& runtime) {
    std::vector<std::string> texts = AppActionNotes::take(item.id);
    if (auto status = extensionStatus(item, runtime)) texts.push_back(std::move(*status));
    if (texts.empty()) return std::nullopt;
    std::string joined = texts.front();
    for (std::size_t i = 1; i < texts.size(); ++i) joined += "\n" + texts[i];
    return joined;
}

void openSettings(const Workspace& workspace) {
    if (workspace.openLink && workspace.openLink(kExtensionSettingsLink)) return;
    if (workspace.openPath) workspace.openPath(platform::SystemPaths::current().resolve(kSettingsApplication));
}

}  // namespace sorvanto::AppExtensionInventory
