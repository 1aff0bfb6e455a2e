/*
 * Finds the traces left by Safari, Chromium browsers and Firefox, the recent-item lists and the
 * remembered Wi-Fi networks, and offers them as items to clean; it removes nothing itself. scan
 * first checks that the browser folders can be listed, then visits the sources in a fixed order
 * and turns tables of rows into items through browserItem. The items of one profile share a map of
 * counted files, so a file's bytes enter the sizes once. Browser items carry an action ID made by
 * actionID, which parseActionID splits back into browser and mode.
 */
#include "modules/privacy/PrivacyScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "model/ScanResult.h"
#include "modules/privacy/ChromiumSyncState.h"
#include "modules/privacy/RecentItemLists.h"
#include "modules/privacy/SafariWebsiteData.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// One kind of data a browser keeps. The kind becomes part of the item's id and is what the sync
// state is asked about, so renaming one changes both.
struct KindRow {
    const char* kind;
    const char* title;
    // Joined to a base folder by scan. The Safari paths begin with a slash and are appended
    // directly; the others are relative to a profile and get the slash there.
    std::vector<std::string> candidates;
    const char* symbol;
    bool selected;
    // Ends up as the last part of the action ID and so decides how the item is cleaned.
    const char* mode;
    const char* reason;  // nullptr: none
};

// `files`, then each SQLite database with the files beside it that hold its newest changes: its write-ahead log
// (rows a browser that ended without a checkpoint never folded back), the log's index and a
// rollback journal. Removing the database alone would leave those readable.
std::vector<std::string> sqliteFiles(std::initializer_list<const char*> databases,
                                     std::vector<std::string> files = {}) {
    for (const char* database : databases) {
        // The empty suffix yields the database itself: "Cookies" gives Cookies, Cookies-wal,
        // Cookies-shm and Cookies-journal. Names that do not exist are dropped later by
        // browserItem.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files.push_back(std::string(database) + suffix);
    }
    return files;
}

// Built once and shared by later scans. The titles are kept untranslated, and tr is applied when
// an item is made.
const std::vector<KindRow>& safariRows() {
    static const std::vector<KindRow> rows{
        {"history", "Browsing History", sqliteFiles({"/Library/Safari/History.db"}), "clock", true, "delete", nullptr},
        {"downloads",
         "Download History",
         {"/Library/Safari/Downloads.plist"},
         "arrow.down.circle",
         true,
         "delete",
         nullptr},
        {"session",
         "Tabs from Last Session",
         {"/Library/Safari/LastSession.plist", "/Library/Safari/RecentlyClosedTabs.plist"},
         "square.on.square",
         true,
         "delete",
         nullptr},
        {"cookies",
         "Cookies",
         {"/Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies"},
         "circle.grid.cross",
         false,
         "delete",
         nullptr},
    };
    return rows;
}

// The order matters for the sizes: history, search queries and downloads all cover the file
// History, and the first one present gets its bytes. Rows that edit a database name just that
// file, while rows with the mode "delete" list the companion files too, because there the files
// themselves go.
const std::vector<KindRow>& chromiumRows() {
    static const std::vector<KindRow> rows{
        {"history", "Browsing History", {"History"}, "clock", false, PrivacyScanner::kChromiumHistory, nullptr},
        {"searchQueries",
         "Search Queries",
         {"History"},
         "magnifyingglass",
         false,
         PrivacyScanner::kChromiumSearchQueries,
         nullptr},
        {"downloads",
         "Download History",
         {"History"},
         "arrow.down.circle",
         false,
         PrivacyScanner::kChromiumDownloads,
         nullptr},
        {"cookies", "Cookies", sqliteFiles({"Cookies", "Network/Cookies"}), "circle.grid.cross", false, "delete",
         nullptr},
        {"session",
         "Tabs from Last Session",
         // Builds that keep a session key write each session again in Sessions_Encrypted.
         {"Current Session", "Current Tabs", "Last Session", "Last Tabs", "Sessions", "Sessions_Encrypted"},
         "square.on.square",
         true,
         "delete",
         nullptr},
        {"autofill",
         "Autofill Values",
         {"Web Data"},
         "character.cursor.ibeam",
         false,
         PrivacyScanner::kChromiumAutofill,
         nullptr},
        // "Login Data For Account" holds the passwords saved to the signed-in account's store.
        {"passwords", "Saved Passwords", sqliteFiles({"Login Data", "Login Data For Account"}), "key", false, "delete",
         nullptr},
    };
    return rows;
}

const std::vector<KindRow>& firefoxRows() {
    static const std::vector<KindRow> rows{
        {"history", "Browsing History", {"places.sqlite"}, "clock", true, PrivacyScanner::kFirefoxHistory, nullptr},
        {"downloads",
         "Download History",
         {"places.sqlite", "downloads.json"},
         "arrow.down.circle",
         false,
         PrivacyScanner::kFirefoxDownloads,
         "Completed download records are cleared. Active, paused and unrecognized session records are kept; "
         "downloaded files stay in place."},
        {"passwords", "Saved Passwords",
         // Newer releases keep the logins in a database instead of the JSON file.
         sqliteFiles({"logins.db"}, {"logins.json", "logins-backup.json"}), "key", false,
         PrivacyScanner::kFirefoxPasswords,
         "Saved website logins and their backup are cleared. Firefox account keys, primary-password keys and client "
         "certificates are kept. Sync may restore website logins."},
        {"cookies", "Cookies", sqliteFiles({"cookies.sqlite"}), "circle.grid.cross", false, "delete", nullptr},
        {"searchQueries",
         "Search Queries",
         {"formhistory.sqlite"},
         "magnifyingglass",
         false,
         PrivacyScanner::kFirefoxSearchQueries,
         nullptr},
        {"autofill", "Autofill Values", sqliteFiles({"formhistory.sqlite"}), "character.cursor.ibeam", false, "delete",
         nullptr},
        {"session",
         "Tabs from Last Session",
         {"sessionstore.jsonlz4", "sessionstore-backups"},
         "square.on.square",
         true,
         "delete",
         nullptr},
    };
    return rows;
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A symbolic link to a folder is not a real folder here, so a profile entry that is a link is
// passed over.
bool isRealFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The items of one profile by the files they cover: which item's size holds each file.
using CountedFiles = std::map<std::string, std::string>;

// A browser item from its row, or none when no candidate exists. Several items of a profile
// cover the same file (history, downloads and search queries live in one database): its bytes
// count in the size of the first such item only, so that every sum of sizes counts the file
// once, and a later item names the item whose size holds it.
std::optional<CleanItem> browserItem(const KindRow& row, const std::vector<std::string>& candidates, std::string id,
                                     std::string name, std::string detail, const std::string& bundleID,
                                     const std::string& allowedRoot, CountedFiles& counted) {
    CleanItem item;
    for (const auto& candidate : candidates) {
        if (exists(candidate)) item.paths.push_back(candidate);
    }
    // Without a file there is nothing to clean, and the caller leaves the kind out of its group.
    if (item.paths.empty()) return std::nullopt;
    std::vector<std::string> sharedWith;
    for (const auto& path : item.paths) {
        // emplace keeps an entry that is already there, so the map goes on naming the first item
        // that covered the path. name is copied here and must still hold its text, which is why it
        // is moved into the item only further down.
        const auto [at, first] = counted.emplace(path, name);
        if (first) {
            item.size += PrivacyScanner::measure(path);
        } else if (std::find(sharedWith.begin(), sharedWith.end(), at->second) == sharedWith.end()) {
            // Each other item is named once, even when several files are shared with it.
            sharedWith.push_back(at->second);
        }
    }
    // If Browsing History already holds places.sqlite, the downloads item covers both its files,
    // has the size of downloads.json, and its detail ends in " · Shares its file with Browsing
    // History".
    for (const auto& other : sharedWith) detail += " · " + localizedText("Shares its file with %@", {other});
    item.id = std::move(id);
    item.name = std::move(name);
    item.detail = std::move(detail);
    item.icon = ItemIcons::Symbol{row.symbol};
    // For example "privacy|com.apple.Safari|delete".
    item.action = ItemActions::Custom{PrivacyScanner::actionID(bundleID, row.mode)};
    item.selectedByDefault = row.selected;
    item.allowedRoot = allowedRoot;
    item.tags = {"privacy"};
    if (row.reason != nullptr) item.selectionReason = tr(row.reason);
    return item;
}

// The callback may be empty, so callers need not test for it.
void report(const ProgressCallback& progress, double fraction, std::optional<std::string> detail) {
    if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
}

}  // namespace

// Returns 0 after a cancellation and for a path that may not be listed. The item is still offered,
// so a size of 0 does not mean that there is nothing in it.
std::int64_t PrivacyScanner::measure(const std::string& path) {
    if (concurrency::isCancelled()) return 0;
    if (AccessPolicy::current()->blocksListing(path)) return 0;
    return FileWalker::allocatedSize(path);
}

// The bundle ID must not contain "|", because parseActionID ends it at the second bar. The mode
// comes last and may contain one.
std::string PrivacyScanner::actionID(const std::string& bundleID, const std::string& mode) {
    return "privacy|" + bundleID + "|" + mode;
}

// Splits at the first two bars: "privacy|a|b|c" gives the bundle ID "a" and the mode "b|c". An ID
// with another prefix or fewer than two bars is not one of these and gives none.
std::optional<PrivacyScanner::Action> PrivacyScanner::parseActionID(const std::string& actionID) {
    const auto first = actionID.find('|');
    if (first == std::string::npos || actionID.compare(0, first, "privacy") != 0) return std::nullopt;
    const auto second = actionID.find('|', first + 1);
    if (second == std::string::npos) return std::nullopt;
    return Action{actionID.substr(first + 1, second - first - 1), actionID.substr(second + 1)};
}

// Returns one category, or an empty list when no source yields an item. A source whose group ends
// up empty is left out, so a group that is returned holds at least one item.
std::vector<CleanCategory> PrivacyScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    concurrency::checkCancellation();
    const std::string& home = context.home;
    const BrowserRoots roots = runtime_.roots(home);

    // Access preflight: a browser root that exists and cannot be listed fails the scan, unless
    // the user excluded it.
    std::vector<std::string> preflight;
    // Folders this system does not have are unset in roots and are not checked.
    if (roots.safariHome) preflight.push_back(*roots.safariHome + "/Library/Safari");
    preflight.push_back(roots.firefoxProfiles);
    for (const auto& folder : roots.chromiumFolders) {
        if (folder) preflight.push_back(*folder);
    }
    for (const auto& place : roots.firefoxSandboxed) preflight.push_back(place.folder);
    for (const auto& [row, place] : roots.chromiumSandboxed) preflight.push_back(place.folder);
    for (const auto& root : preflight) {
        // Called just for its failure, so the list of children is discarded.
        if (!context.ignoreList.contains(root)) (void)FileWalker::checkedChildren(root);
    }

    std::vector<CleanGroup> groups;

    // The progress line names only what this system has to scan.
    if (roots.safariHome) {
        report(progress, 0.1, std::string("Safari"));
        const std::string& base = *roots.safariHome;
        const std::string allowedRoot = base + "/Library";
        CleanGroup group{"safari", "Safari", std::nullopt, ItemIcons::File{"/Applications/Safari.app"}, {}};
        // Safari is treated as a single profile, so one map serves all its rows.
        CountedFiles counted;
        for (const auto& row : safariRows()) {
            std::vector<std::string> candidates;
            for (const auto& candidate : row.candidates) candidates.push_back(base + candidate);
            // The ids are built from fixed parts, such as "privacy:safari:history", so they stay
            // the same from scan to scan.
            if (auto item = browserItem(row, candidates, std::string("privacy:safari:") + row.kind, tr(row.title),
                                        "Safari", "com.apple.Safari", allowedRoot, counted)) {
                group.items.push_back(std::move(*item));
            }
        }
        std::vector<std::string> storage;
        for (const auto& folder : SafariWebsiteData::localStorage(base)) {
            // Folders the user excluded are dropped one by one, so the count of websites and the
            // size below cover just the ones that remain.
            if (!context.ignoreList.contains(folder)) storage.push_back(folder);
        }
        if (!storage.empty()) {
            CleanItem item;
            item.id = "privacy:safari:localStorage";
            item.name = tr("HTML5 Local Storage");
            item.detail =
                "Safari · " + (storage.size() == 1 ? tr("1 website")
                                                   : localizedText("%lld websites", {std::to_string(storage.size())}));
            item.paths = storage;
            for (const auto& path : storage) item.size += measure(path);
            item.icon = ItemIcons::Symbol{"internaldrive"};
            // The same mode as the Safari file rows, so these folders are cleaned in the same way.
            item.action = ItemActions::Custom{actionID("com.apple.Safari", "delete")};
            item.selectedByDefault = false;
            item.allowedRoot = allowedRoot;
            item.tags = {"privacy"};
            item.selectionReason =
                tr("Data websites keep in Safari, such as preferences and offline content. Some websites sign you out "
                   "when it is removed.");
            group.items.push_back(std::move(item));
        }
        if (!group.items.empty()) groups.push_back(std::move(group));
    }

    report(progress, 0.35, tr("Chromium browsers"));
    {
        const auto profiles = chromiumProfiles(roots);
        // The map sorts browsers by name; this list remembers the order in which chromiumProfiles
        // first returned them, and the groups follow it.
        std::vector<std::string> browserOrder;
        std::map<std::string, std::vector<ChromiumProfile>> byBrowser;
        for (const auto& profile : profiles) {
            // Must come before the next line, where [] creates the entry and would make each
            // browser look already known.
            if (!byBrowser.count(profile.browser)) browserOrder.push_back(profile.browser);
            byBrowser[profile.browser].push_back(profile);
        }
        for (const auto& browser : browserOrder) {
            const auto& list = byBrowser[browser];
            CleanGroup group{"browser:" + browser, browser, std::nullopt, ItemIcons::Symbol{"globe"}, {}};
            // front() is allowed because a browser gets into the order only along with a profile.
            // Without a found application the globe stays.
            if (const auto app = runtime_.appLookup(list.front().bundleID)) group.icon = ItemIcons::File{app->path};
            for (const auto& profile : list) {
                // A new map for each profile, so the note about a shared file names an item of the
                // same profile.
                CountedFiles counted;
                const auto sync = ChromiumSyncState::read(profile.path);
                // Tells profiles apart when a browser has several: a folder named Default gives "
                // (Default)", and with a kind K " (Default, K)". A single profile gets no suffix.
                const std::string suffix = list.size() == 1
                                               ? std::string()
                                               : " (" + platform::PathText::lastComponent(profile.path) +
                                                     (profile.kind.empty() ? std::string() : ", " + profile.kind) + ")";
                for (const auto& row : chromiumRows()) {
                    std::vector<std::string> candidates;
                    for (const auto& candidate : row.candidates) candidates.push_back(profile.path + "/" + candidate);
                    // The detail passed in is just the browser's name. The rewriting for synced
                    // data below cuts off exactly that many characters, so nothing may be put in
                    // front of it here.
                    auto item = browserItem(
                        row, candidates, "privacy:" + profile.path + ":" + row.kind, tr(row.title) + suffix, browser,
                        profile.bundleID, profile.allowedRoot.empty() ? roots.chromiumAllowedRoot : profile.allowedRoot,
                        counted);
                    if (!item) continue;
                    // Cleaning synced data locally would not last, so the item stays visible but
                    // gets another action, another explanation and no preselection.
                    if (sync.syncs(row.kind)) {
                        const std::string account = sync.account ? *sync.account : tr("an account");
                        std::string detail = browser;
                        detail += " · ";
                        detail += tr("Synced with ");
                        detail += account;
                        // What the size leaves to another item, as browserItem says it.
                        if (item->detail && item->detail->size() > browser.size())
                            detail += item->detail->substr(browser.size());
                        // With browser B and account A, "B · Shares its file with X" becomes "B ·
                        // Synced with A · Shares its file with X": the old text after the
                        // browser's name is put back at the end.
                        item->detail = std::move(detail);
                        // The prefix makes the mode "synced:delete", for example, so whoever
                        // parses the action ID can tell synced data from local data. The action
                        // browserItem set is replaced.
                        item->action =
                            ItemActions::Custom{actionID(profile.bundleID, std::string("synced:") + row.mode)};
                        // Overrides the row, which matters for the session tabs, the one Chromium
                        // kind selected by default.
                        item->selectedByDefault = false;
                        item->tags.insert("privacy-synced");
                        std::string reason = browser;
                        reason += tr(" syncs this data with ");
                        reason += account;
                        reason += tr(". Removing it here would not remove it from the account, and ");
                        reason += browser;
                        reason +=
                            tr(" would download it again. Use the browser's own Delete Browsing Data, or turn off "
                               "sync for this data first.");
                        item->selectionReason = std::move(reason);
                    }
                    group.items.push_back(std::move(*item));
                }
            }
            if (!group.items.empty()) groups.push_back(std::move(group));
        }
    }

    report(progress, 0.55, std::string("Firefox"));
    {
        CleanGroup group{"firefox", "Firefox", std::nullopt, ItemIcons::Symbol{"flame"}, {}};
        const auto policy = AccessPolicy::current();
        // The regular profile folder goes first with an empty kind, and the empty kind is what
        // marks it in the loop below.
        std::vector<BrowserRoots::Sandboxed> places = {{roots.firefoxProfiles, ""}};
        places.insert(places.end(), roots.firefoxSandboxed.begin(), roots.firefoxSandboxed.end());
        for (const auto& place : places) {
            // Items from a sandboxed installation are confined to that installation's own profile
            // folder.
            const std::string& allowedRoot = place.kind.empty() ? roots.firefoxAllowedRoot : place.folder;
            for (const auto& profile : FileWalker::children(place.folder)) {
                // Profile folders can have plain files beside them, and these are skipped along
                // with links and folders whose access is blocked.
                if (policy->blocksAccess(profile) || !isRealFolder(profile)) continue;
                CountedFiles counted;
                for (const auto& row : firefoxRows()) {
                    std::vector<std::string> candidates;
                    for (const auto& candidate : row.candidates) {
                        std::string path = profile;
                        path += '/';
                        path += candidate;
                        candidates.push_back(std::move(path));
                    }
                    // All Firefox profiles share one group, so the detail carries the profile's
                    // folder name and, for a sandboxed one, its kind. The full path in the id
                    // keeps equal rows of two profiles apart.
                    if (auto item = browserItem(row, candidates, "privacy:" + profile + ":" + row.kind, tr(row.title),
                                                "Firefox · " + platform::PathText::lastComponent(profile) +
                                                    (place.kind.empty() ? std::string() : " · " + place.kind),
                                                "org.mozilla.firefox", allowedRoot, counted)) {
                        group.items.push_back(std::move(*item));
                    }
                }
            }
        }
        if (!group.items.empty()) groups.push_back(std::move(group));
    }

    report(progress, 0.75, tr("Recent Items"));
    {
        CleanGroup group{
            "recentItems", tr("Recent Items Lists"), std::nullopt, ItemIcons::Symbol{"clock.arrow.circlepath"}, {}};
        const auto lists = RecentItemLists::classify(FileWalker::children(roots.recentItems));
        using RecentItemLists::Kind;
        // Fixes the order of the items as applications, documents, servers, whatever order the map
        // has.
        for (const auto& [kind, symbol] : std::vector<std::pair<Kind, const char*>>{
                 {Kind::applications, "app.badge"}, {Kind::documents, "doc.text"}, {Kind::servers, "server.rack"}}) {
            const auto found = lists.find(kind);
            // A kind without lists gets no item.
            if (found == lists.end()) continue;
            CleanItem item;
            item.id = "privacy:recent:" + RecentItemLists::toRaw(kind);
            item.name = RecentItemLists::title(kind);
            item.detail =
                found->second.size() == 1 ? tr("1 list") : std::to_string(found->second.size()) + tr(" lists");
            item.paths = found->second;
            for (const auto& path : item.paths) item.size += measure(path);
            item.icon = ItemIcons::Symbol{symbol};
            // Plain removal of files and no browser action: the lists belong to the system, and no
            // browser has to be dealt with.
            item.action = ItemActions::Remove{DeletionMode::delete_};
            item.selectedByDefault = true;
            item.allowedRoot = roots.recentItems;
            item.tags = {"privacy"};
            group.items.push_back(std::move(item));
        }
        // The desktop keeps one list of recently used files; removing it clears the list, as
        // the desktop's own "clear" does, and applications start a new one.
        if (roots.desktopRecentItems) {
            const std::string& list = *roots.desktopRecentItems;
            struct stat status {};
            // lstat does not follow links, so a list that is a symbolic link is not offered, nor
            // is a folder of that name or a list the user excluded.
            if (::lstat(list.c_str(), &status) == 0 && S_ISREG(status.st_mode) && !context.ignoreList.contains(list)) {
                CleanItem item;
                item.id = "privacy:recent:desktop";
                item.name = RecentItemLists::title(RecentItemLists::Kind::documents);
                item.detail = tr("1 list");
                item.paths = {list};
                item.size = measure(list);
                item.icon = ItemIcons::Symbol{"doc.text"};
                item.action = ItemActions::Remove{DeletionMode::delete_};
                item.selectedByDefault = true;
                // Limits the removal to the folder that holds the list.
                item.allowedRoot = platform::PathText::deletingLastComponent(list);
                item.tags = {"privacy"};
                group.items.push_back(std::move(item));
            }
        }
        if (!group.items.empty()) groups.push_back(std::move(group));
    }

    {
        const auto reading = runtime_.wifi();
        // Without a Wi-Fi device this step is not reported, and no group is made.
        if (reading.device) report(progress, 0.9, tr("Wi-Fi Networks"));
        if (reading.device && !reading.networks.empty()) {
            CleanGroup group{"wifi", tr("Wi-Fi Networks"), std::nullopt, ItemIcons::Symbol{"wifi"}, {}};
            for (const auto& network : reading.networks) {
                const auto connections = reading.connections.find(network);
                // A network without known connections passes an empty list; whether it can still
                // be forgotten is left to forgetCommand.
                auto forget = WiFiNetworks::forgetCommand(
                    connections == reading.connections.end() ? std::vector<std::string>{} : connections->second,
                    runtime_.wifiClient);
                // No command means the network cannot be forgotten from here, so it is not offered
                // as an item that would do nothing.
                if (forget.empty()) continue;
                CleanItem item;
                item.id = "wifi:" + network;
                item.name = network;
                item.detail = reading.current == network ? tr("Connected now") : tr("Remembered network");
                item.icon = ItemIcons::Symbol{"wifi"};
                // These items have no paths and no size. The work is done by running the command,
                // which is moved into the action and must not be read afterwards.
                item.action = ItemActions::Command{std::move(forget), true};
                // Forgetting a network is left for the user to choose, also for the one in use
                // now.
                item.selectedByDefault = false;
                item.tags = {"privacy", "wifi"};
                group.items.push_back(std::move(item));
            }
            if (!group.items.empty()) groups.push_back(std::move(group));
        }
    }

    report(progress, 1.0, std::nullopt);
    // An empty list and not an empty category, so the caller has no heading to show without
    // content.
    if (groups.empty()) return {};
    CleanCategory category;
    category.id = "privacy";
    category.title = tr("Privacy Check");
    category.summary = tr("Browsing traces and activity history.");
    category.symbol = "checkmark.shield.fill";
    category.groups = std::move(groups);
    // The promise about passwords and cookies rests on the rows above: each cookie and password
    // row has selected set to false, and a new one must keep to that.
    category.note = tr(
        "Browsers are asked to quit before their data is cleaned. Saved passwords and cookies are never selected for "
        "you.");
    return {std::move(category)};
}

}  // namespace sorvanto
