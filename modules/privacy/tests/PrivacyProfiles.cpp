/*
 * Fills a fake home with browser traces, then scans and cleans it with the real PrivacyScanner,
 * whose view of Wi-Fi and installed applications is replaced. The usual path is populate(), then
 * item() to pick one result of a fresh scan, then clean(), which turns the item's action id back
 * into arguments for the scanner. The Linux functions do the same scanning for a home folder the
 * caller supplies. Nothing is cached between calls, so each scan sees the files as they are at
 * that moment.
 */
#include "modules/privacy/tests/PrivacyProfiles.h"

#include <stdexcept>

#include "modules/privacy/tests/PrivacyFixtures.h"

namespace sorvanto::testsupport::privacy {

// Call it once per fixture: the database builders throw when their tables already exist.
// localStorage stays empty until this has run.
void PrivacyProfiles::populate() {
    mac.fileOfSize(safari + "/History.db", 8192);
    mac.fileOfSize(safari + "/History.db-wal", 4096);
    mac.file(safari + "/Downloads.plist", "<plist/>");
    mac.file(safari + "/LastSession.plist", "<plist/>");
    mac.file(mac.inHome("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies"), "cookie");
    localStorage =
        mac.folder(mac.inHome("Library/Containers/com.apple.Safari/Data/Library/WebKit/WebsiteData/Default/"
                              "site/origin/LocalStorage"));
    mac.file(localStorage + "/localstorage.sqlite3", "data");

    for (const auto& profile : {chromeDefault, chromeSynced}) {
        // The folder has to exist first, since SQLite creates a database file but not the folders
        // above it.
        mac.folder(profile);
        chromiumHistory(profile + "/History");
        chromiumWebData(profile + "/Web Data");
        mac.file(profile + "/Cookies", "cookies");
        mac.file(profile + "/Current Session", "session");
        mac.file(profile + "/Login Data", "logins");
    }
    // Only the second profile gets Preferences, with password sync on and autofill sync off, so
    // the two Chrome profiles differ in nothing but their sync state.
    mac.file(chromeSynced + "/Preferences",
             R"({"account_info":[{"email":"user@example.org"}],"sync":{"passwords":true,"autofill":false},)"
             R"("google":{"services":{"consented_to_sync":true}}})");

    mac.folder(firefox);
    firefoxPlaces(firefox + "/places.sqlite");
    firefoxFormHistory(firefox + "/formhistory.sqlite");
    mac.file(firefox + "/logins.json", firefoxLogins(), 0644);
    // Same JSON as logins.json, so each login is stored twice in this profile.
    mac.file(firefox + "/logins-backup.json", firefoxLogins(), 0644);
    mac.file(firefox + "/downloads.json", firefoxDownloads());
    mac.file(firefox + "/cookies.sqlite", "cookies");
    mac.file(firefox + "/sessionstore.jsonlz4", "session");
    mac.file(firefox + "/sessionstore-backups/recovery.jsonlz4", "session");

    mac.file(recent + "/com.apple.LSSharedFileList.RecentApplications.sfl2", "apps");
    mac.file(recent + "/com.apple.LSSharedFileList.RecentDocuments.sfl2", "docs");
}

PrivacyScanner PrivacyProfiles::scanner() const {
    PrivacyScanner::Runtime runtime;
    runtime.roots = BrowserRoots::mac;
    // The reading is copied into the lambda, so the scanner doesn't depend on this object's
    // lifetime. Changing wifi later affects only scanners made afterwards.
    runtime.wifi = [reading = wifi] { return reading; };
    runtime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
    return PrivacyScanner(runtime);
}

std::vector<CleanCategory> PrivacyProfiles::scan(const IgnoreList& ignore) const {
    ScanContext context;
    context.home = mac.home();
    context.ignoreList = ignore;
    return scanner().scan(context, {});
}

// Runs a whole scan for each call and returns a copy of the first match, which stays valid after
// the scan's results are gone.
CleanItem PrivacyProfiles::item(const std::string& id) const {
    for (const auto& category : scan()) {
        for (const auto& item : category.allItems()) {
            if (item.id == id) return item;
        }
    }
    throw std::runtime_error("no item " + id);
}

// Keeps applications open on the machine running the tests out of the result. It is static because
// clean() uses it as a default argument, where no object is available.
CleanupPreflight::Runtime PrivacyProfiles::quietRuntime() {
    CleanupPreflight::Runtime runtime;
    runtime.applications = [] { return std::vector<CleanupPreflight::RunningApplication>(); };
    runtime.processCommands = [] { return std::vector<std::string>(); };
    runtime.processExecutables = [] { return std::vector<std::string>(); };
    return runtime;
}

PerformOptions PrivacyProfiles::options() const {
    PerformOptions options;
    options.home = mac.home();
    return options;
}

std::int64_t PrivacyProfiles::clean(const CleanItem& item, const PrivacyScanner::CleanServices& services,
                                    const CleanupPreflight::Runtime& runtime) const {
    // Items with any other kind of action are refused here, before anything is cleaned.
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (custom == nullptr) throw std::runtime_error(item.id + " has no privacy action");
    const auto action = PrivacyScanner::parseActionID(custom->actionID);
    if (!action) throw std::runtime_error(custom->actionID + " is not a privacy action");
    // options() carries the fake home into the clean, the same home that scan() used.
    return PrivacyScanner::clean(item, action->bundleID, action->mode, options(), runtime, services);
}

std::vector<CleanCategory> scanLinuxHome(const std::string& home, const ProgressCallback& progress,
                                         const WiFiNetworks::Reading& wifi, const IgnoreList& ignore) {
    PrivacyScanner::Runtime runtime;
    // Differs from PrivacyProfiles::scanner(), which uses the mac roots.
    runtime.roots = BrowserRoots::live;
    runtime.wifi = [wifi] { return wifi; };
    runtime.appLookup = [](const std::string&) { return std::optional<AppLookup::App>(); };
    ScanContext context;
    context.home = home;
    context.ignoreList = ignore;
    return PrivacyScanner(runtime).scan(context, progress);
}

// Flattens the categories in scan order, using the default empty Wi-Fi reading and ignore list.
std::vector<CleanItem> linuxHomeItems(const std::string& home) {
    std::vector<CleanItem> items;
    for (const auto& category : scanLinuxHome(home)) {
        for (auto& item : category.allItems()) items.push_back(std::move(item));
    }
    return items;
}

// Each call scans the home again, so a test that needs several items gets them with one scan from
// linuxHomeItems().
CleanItem linuxHomeItem(const std::string& home, const std::string& id) {
    for (auto& item : linuxHomeItems(home)) {
        if (item.id == id) return item;
    }
    throw std::runtime_error("no item " + id);
}

}  // namespace sorvanto::testsupport::privacy
