/*
 * Builds the Downloads category of a clutter scan from two inputs: the download records passed in,
 * and the entries of one folder. category() takes the records first and groups them by app and
 * account, then sorts what is left in the folder into installers, archives and old files. Both
 * passes turn a path into a CleanItem through item(), which also notes when an installer's app or
 * package is already installed. The set of used paths links the passes and keeps a file from
 * appearing twice, so the records must go first.
 */
#include "modules/clutter/DownloadsReview.h"

#include <sys/stat.h>

#include <unicode/datefmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include "model/FileWalker.h"
#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/InstallerPackages.h"
#include "permissions/ProtectedLocations.h"
#include "platform/AsciiText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"

namespace sorvanto::DownloadsReview {

namespace {

constexpr double kOldAfterSeconds = 7'776'000.0;  // 90 days
// Joins app and account into one map key. It sorts below the space, so the groups of "Foo" stay
// together ahead of those of "Foo Bar".
constexpr char kSeparator = '\x1f';

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

using platform::AsciiText::lowercased;

// Only the letters of a text, lower-cased.
std::string letters(const std::string& text) {
    // Walks code points, not UTF-16 units, so a letter outside the basic plane is tested whole.
    // Digits, spaces and punctuation go: "Foo Bar 2" becomes "foobar".
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (u_isalpha(c)) kept.append(u_tolower(c));
        i += U16_LENGTH(c);
    }
    std::string result;
    kept.toUTF8String(result);
    return result;
}

std::string dateText(Date date) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts a UDate in milliseconds, hence the factor of 1000.
    format->format(static_cast<UDate>(secondsSince1970(date) * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

Date wholeSeconds(const struct timespec& time) { return std::chrono::system_clock::from_time_t(time.tv_sec); }

// Expects the extension already in lower case and without its dot, as the lists hold it.
bool isInstaller(const std::string& lowercasedExtension) {
    return contains(installerExtensions(), lowercasedExtension) ||
           InstallerPackages::isInstallerExtension(lowercasedExtension);
}

// Makes the list entry for one path, or nothing when the path is gone, is neither a regular file
// nor a folder, or takes no space. `source` is null for an entry found by listing the folder;
// `allowedRoot` is stored in the item, and the caller picks it to match where the path came from.
std::optional<CleanItem> item(const std::string& path, const std::string& home, const std::string& folder,
                              const std::string& allowedRoot, const std::set<std::string>& apps,
                              const platform::PackageDatabase& packages, const DownloadSources::Record* source,
                              Date now) {
    // lstat does not follow a link, so a symbolic link fails the type test below instead of being
    // listed with its target's size.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::nullopt;
    // st_blocks counts units of 512 bytes, so this is space on disk, not length: 8 blocks give
    // 4096 bytes. A file with no blocks gives 0 and is dropped.
    const std::int64_t size =
        S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_blocks) * 512 : FileWalker::allocatedSize(path);
    if (size <= 0) return std::nullopt;
    const Date modified = wholeSeconds(info.st_mtim);
    const Date accessed = wholeSeconds(info.st_atim);

    CleanItem item;
    item.id = "download:" + path;
    item.name = platform::PathText::lastComponent(path);
    item.paths = {path};
    item.size = size;
    // The download date from the history wins over the modification time. The age tag below still
    // uses the file's own times.
    item.date = source && source->date ? *source->date : modified;
    item.icon = ItemIcons::File{path};
    item.action = ItemActions::Remove{DeletionMode::trash};
    item.selectedByDefault = false;
    item.requiresAdmin = false;
    item.allowedRoot = allowedRoot;
    item.tags = {"download", "kind:" + ClutterScanner::kind(path), "age:" + ageBucket(modified, accessed, now)};
    if (source) item.tags.insert("source:" + source->app);

    std::vector<std::string> parts{dateText(*item.date)};
    // The location is shown only for a file outside the reviewed folder. The added slash keeps a
    // sibling such as "Downloads-old" from passing as part of "Downloads".
    if (path.rfind(folder + "/", 0) != 0) {
        parts.push_back(ClutterScanner::tildeForm(platform::PathText::deletingLastComponent(path), home));
    }
    const std::string extension = lowercased(platform::PathText::pathExtension(item.name));
    if (isInstaller(extension)) {
        item.tags.insert("installer");
        // A Debian package says which package it installs; anything else is matched by name.
        const auto app =
            extension == "deb" ? InstallerPackages::installedDebianPackage(path, packages) : installedApp(path, apps);
        if (app) {
            item.tags.insert("installed-app");
            std::string text = tr("%1 is installed");
            // A translation must keep "%1": without it find returns npos and replace throws.
            text.replace(text.find("%1"), 2, *app);
            parts.push_back(text);
        }
    }
    std::string detail = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) detail += " \u00b7 " + parts[i];
    item.detail = detail;
    (void)now;
    return item;
}

CleanGroup groupOf(std::string id, std::string title, std::optional<std::string> subtitle, const char* symbol,
                   std::vector<CleanItem> items) {
    CleanGroup group;
    group.id = std::move(id);
    group.title = std::move(title);
    group.subtitle = std::move(subtitle);
    group.icon = ItemIcons::Symbol{symbol};
    group.items = sortedBySize(std::move(items));
    return group;
}

}  // namespace

const std::vector<std::string>& installerExtensions() {
    static const std::vector<std::string> list{"dmg", "pkg", "mpkg", "xip", "iso"};
    return list;
}

const std::vector<std::string>& archiveExtensions() {
    static const std::vector<std::string> list{"zip", "rar", "7z", "tar", "gz", "tgz", "xz", "bz2", "zst"};
    return list;
}

// Words that say nothing about which app an installer holds. They are compared with whole
// lower-case pieces of the file name, so "mac" is dropped from "foo-mac" but "macro" stays.
const std::vector<std::string>& installerNoise() {
    static const std::vector<std::string> list{
        "installer", "install", "setup", "universal", "arm64",  "aarch64", "x86",    "x64",     "amd64",   "intel",
        "apple",     "silicon", "macos", "mac",       "osx",    "darwin",  "latest", "stable",  "release", "final",
        "full",      "dmg",     "pkg",   "linux",     "x86_64", "deb",     "rpm",    "appimage"};
    return list;
}

// The later of the two times counts: modified 400 days ago but read 10 days ago gives "overWeek".
// Each bound belongs to the next bucket, so exactly 7 days is "overWeek" too, and a time in the
// future falls in "lastWeek".
std::string ageBucket(Date modified, Date accessed, Date now) {
    const Date latest = std::max(modified, accessed);
    const double days = std::chrono::duration<double>(now - latest).count() / 86'400.0;
    if (days < 7) return "lastWeek";
    if (days < 30) return "overWeek";
    if (days < 182) return "overMonth";
    if (days < 365) return "overHalfYear";
    return "overYear";
}

// Reduces an installer's file name to the letters of the app's name. "Foo-Setup-2.1.3_x64.dmg"
// loses its extension, splits into foo, setup, 2, 1, 3 and x64, and ends as "foo".
std::string normalizedInstallerName(const std::string& path) {
    // Matches pieces such as "2", "v10" or "3b2". A piece like "7zip" does not match and is kept,
    // though letters() later strips its digit.
    static const std::regex versionLike("^v?\\d+[a-z]?\\d*$");
    std::string name = platform::PathText::lastComponent(path);
    const std::string extension = platform::PathText::pathExtension(name);
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    name = lowercased(name);
    std::string joined;
    std::string piece;
    const auto flush = [&] {
        if (!piece.empty() && !contains(installerNoise(), piece) && !std::regex_match(piece, versionLike)) {
            joined += piece;
        }
        piece.clear();
    };
    for (char c : name) {
        if (std::string_view(" -_.()[]+").find(c) != std::string_view::npos) {
            flush();
        } else {
            piece.push_back(c);
        }
    }
    // The last piece has no separator after it; without this call "foo.dmg" would give an empty
    // name.
    flush();
    return letters(joined);
}

// Compares whole names, so "foo" does not match an app called "Foo Pro". Returns the app's name as
// spelled in `apps`.
std::optional<std::string> installedApp(const std::string& installerPath, const std::set<std::string>& apps) {
    const std::string key = normalizedInstallerName(installerPath);
    // A name made only of noise, such as "setup.dmg", leaves an empty key, which would otherwise
    // match an app whose name has no letters.
    if (key.empty()) return std::nullopt;
    for (const auto& app : apps) {
        if (letters(app) == key) return app;
    }
    return std::nullopt;
}

std::set<std::string> installedApplicationNames(const std::string& home) {
    std::set<std::string> names;
    const auto add = [&](const std::string& entry) {
        const std::string name = platform::PathText::lastComponent(entry);
        // More than four characters are required, so an entry named just ".app" does not add an
        // empty name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) {
            names.insert(name.substr(0, name.size() - 4));
            return true;
        }
        return false;
    };
    // The system folder under the current system root (tests and the demo point it at a tree).
    for (const auto& folder : {platform::SystemPaths::current().resolve("/Applications"), home + "/Applications"}) {
        for (const auto& entry : FileWalker::children(folder)) {
            // An app bundle is recorded but not entered, and a blocked folder is not listed. Other
            // real folders are searched one level down and no further; lstat leaves out linked
            // ones.
            if (add(entry) || ProtectedLocations::blocksAccess(entry)) continue;
            struct stat info {};
            if (::lstat(entry.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
            for (const auto& inner : FileWalker::children(entry)) add(inner);
        }
    }
    return names;
}

// Decides whether a path named by a history may be offered at all. It must lie below the home,
// with no hidden or empty component.
bool isReviewable(const std::string& path, const std::string& home) {
    if (path.rfind(home + "/", 0) != 0) return false;
    const std::string below = path.substr(home.size() + 1);
    std::size_t start = 0;
    // The test is `<=` so that a trailing slash yields one last empty component and is refused.
    // Refusing a leading dot also refuses "..", so a path cannot climb out of the home.
    while (start <= below.size()) {
        const std::size_t end = std::min(below.find('/', start), below.size());
        const std::string_view component(below.data() + start, end - start);
        if (component.empty() || component.front() == '.') return false;
        start = end + 1;
    }
    // Keeps the rules for the last home asked about, rebuilt when the home changes. Each thread
    // has its own copy, so no lock is needed.
    static thread_local std::optional<std::pair<std::string, ClutterRules>> rules;
    if (!rules || rules->first != home) rules.emplace(home, ClutterRules(home, home));
    if (rules->second.isSystemOrLibrary(path)) return false;
    return !ProtectedLocations::blocksAccess(path);
}

// Returns nothing when no group has an item. A given `installedApps` replaces the search of the
// application folders, even when it is empty.
std::optional<CleanCategory> category(const std::string& folder, const std::string& home, const IgnoreList& ignoreList,
                                      const std::vector<DownloadSources::Record>& sources, const ScanAccess& access,
                                      const std::optional<std::set<std::string>>& installedApps, Date now) {
    const std::set<std::string> apps = installedApps ? *installedApps : installedApplicationNames(home);
    const auto packages = platform::PackageDatabase::current();

    // Records first, each path once.
    struct RecordGroup {
        std::string app;
        std::optional<std::string> account;
        std::vector<CleanItem> items;
    };
    std::map<std::string, RecordGroup> recordGroups;
    std::set<std::string> used;
    for (const auto& record : sources) {
        if (record.path.rfind(home + "/", 0) != 0) continue;
        if (access.blockedFolder(record.path)) continue;
        if (ignoreList.contains(record.path) || used.count(record.path)) continue;
        // A history is other programs' data: it may name anything, the user's keys included.
        if (!isReviewable(record.path, home)) continue;
        // A record may point anywhere below the home, so the home is the allowed root here; the
        // folder pass uses the folder itself.
        auto made = item(record.path, home, folder, home, apps, packages, &record, now);
        if (!made) continue;
        // Marked only once an item exists, so a path that gave none is not held as used.
        used.insert(record.path);
        // A missing account and an empty one give the same key; the first record to arrive then
        // sets the group's account.
        const std::string key = record.app + kSeparator + record.account.value_or("");
        auto& group = recordGroups[key];
        if (group.items.empty() && group.app.empty()) {
            group.app = record.app;
            group.account = record.account;
        }
        group.items.push_back(std::move(*made));
    }

    std::vector<CleanItem> installers;
    std::vector<CleanItem> archives;
    std::vector<CleanItem> old;
    auto entries = FileWalker::children(folder);
    // Gives the items a fixed order going into the groups, whatever order the folder lists them
    // in.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (ignoreList.contains(entry) || used.count(entry)) continue;
        if (platform::PathText::lastComponent(entry).rfind('.', 0) == 0) continue;
        auto made = item(entry, home, folder, folder, apps, packages, nullptr, now);
        if (!made) continue;
        const std::string extension = lowercased(platform::PathText::pathExtension(made->name));
        // The first match decides, so an old installer goes under installers, not old files. An
        // entry that is neither installer nor archive and is not past 90 days appears in no group.
        if (isInstaller(extension)) {
            installers.push_back(std::move(*made));
        } else if (contains(archiveExtensions(), extension)) {
            archives.push_back(std::move(*made));
        } else if (std::chrono::duration<double>(now - *made->date).count() > kOldAfterSeconds) {
            old.push_back(std::move(*made));
        }
    }

    std::vector<CleanGroup> groups;
    for (auto& [key, group] : recordGroups) {
        std::string id = key;
        // The id carries a printable mark in place of the control character: "source:Foo|Work", or
        // "source:Foo|" without an account.
        std::replace(id.begin(), id.end(), kSeparator, '|');
        std::string title = group.app;
        if (group.account) {
            title = tr("%1 \u2014 %2");
            title.replace(title.find("%1"), 2, group.app);
            title.replace(title.find("%2"), 2, *group.account);
        }
        std::string subtitle = tr("Downloaded with %1");
        subtitle.replace(subtitle.find("%1"), 2, group.app);
        groups.push_back(groupOf("source:" + id, title, subtitle, "arrow.down.circle", std::move(group.items)));
    }
    if (!installers.empty()) {
        groups.push_back(groupOf("installers", tr("Installers"), std::nullopt, "shippingbox", std::move(installers)));
    }
    if (!archives.empty()) {
        groups.push_back(groupOf("archives", tr("Archives"), std::nullopt, "archivebox", std::move(archives)));
    }
    if (!old.empty()) {
        groups.push_back(
            groupOf("oldDownloads", tr("Old Downloads"), tr("Not opened for 3 months"), "clock", std::move(old)));
    }
    if (groups.empty()) return std::nullopt;

    CleanCategory category;
    category.id = "downloads";
    category.title = tr("Downloads");
    category.summary = tr("Installers and files you only needed once, by the app that downloaded them.");
    category.symbol = "arrow.down";
    category.groups = std::move(groups);
    category.note =
        tr("Installers of apps you already installed are usually safe to remove. Files are moved to the Trash.");
    return category;
}

}  // namespace sorvanto::DownloadsReview
