/*
 * Turns rows of the privacy databases into one category of revocable permissions. A scan first
 * collects service and client pairs from all databases, then loads the system extensions if a
 * collected service calls for them, and finally walks the service table to build sorted groups.
 * Each item only carries the action that would revoke its permission; nothing is revoked during
 * the scan. The databases, the extension source, the command runner and the application lookup are
 * replaceable members, so they must be set before scan is called.
 */
#include "modules/privacy/AppPermissionsScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "model/FileWalker.h"
#include "model/ScanAccessError.h"
#include "model/ScanResult.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace {

using platform::codesign::PropertyList;

// Applies to each database query separately, not to the scan as a whole.
constexpr double kReadLimit = 15;
constexpr std::size_t kExtensionDatabaseLimit = 4'194'304;
// The leading slash lets the same text serve twice: appended to the home folder for the user's
// database, and as an absolute path for the system's.
constexpr const char* kDatabaseTail = "/Library/Application Support/com.apple.TCC/TCC.db";

// Yields the short service name that tccutil expects: "kTCCServiceCamera" becomes "Camera". Every
// occurrence is removed, and the search restarts at the beginning after each erase, so a prefix
// formed by joining the remaining parts goes too. The loop ends because each pass shortens the
// string.
std::string removingServicePrefix(std::string service) {
    static const std::string prefix = "kTCCService";
    for (auto at = service.find(prefix); at != std::string::npos; at = service.find(prefix))
        service.erase(at, prefix.size());
    return service;
}

}  // namespace

namespace SystemExtensionClients {

std::set<std::string> identifiers(const std::string& database) {
    // The reader refuses files larger than its limit; one byte less than 4 MiB is the largest read.
    const auto list = platform::PropertyListFile::read(database, kExtensionDatabaseLimit - 1);
    if (!list || !PropertyList::isDictionary(list->root())) return {};
    std::set<std::string> result;
    const auto extensions = PropertyList::array(PropertyList::item(list->root(), "extensions"));
    if (!extensions) return result;
    for (const auto entry : *extensions) {
        // A malformed entry is skipped on its own, so it does not hide the valid ones after it.
        if (!PropertyList::isDictionary(entry)) continue;
        const auto identifier = PropertyList::string(PropertyList::item(entry, "identifier"));
        const auto state = PropertyList::string(PropertyList::item(entry, "state"));
        // Tests for a leading "activated", so a longer state such as "activated_enabled" also
        // counts. The set folds several entries with one identifier into one.
        if (identifier && state && state->rfind("activated", 0) == 0) result.insert(*identifier);
    }
    return result;
}

}  // namespace SystemExtensionClients

// The table's order is the order of the groups, and a service missing from it is never listed,
// even if a database has rows for it. Titles stay in English here and are translated during the
// scan.
const std::vector<AppPermissionsScanner::Service>& AppPermissionsScanner::services() {
    static const std::vector<Service> table{
        {"kTCCServiceSystemPolicyAllFiles", "Full Disk Access", "internaldrive"},
        {"kTCCServiceAccessibility", "Accessibility", "accessibility"},
        {"kTCCServiceScreenCapture", "Screen Recording", "rectangle.dashed.badge.record"},
        {"kTCCServiceListenEvent", "Input Monitoring", "keyboard"},
        {"kTCCServiceCamera", "Camera", "camera"},
        {"kTCCServiceMicrophone", "Microphone", "mic"},
        {"kTCCServiceAppleEvents", "Automation", "gearshape.2"},
        {"kTCCServiceSystemPolicyDesktopFolder", "Desktop Folder", "menubar.dock.rectangle"},
        {"kTCCServiceSystemPolicyDocumentsFolder", "Documents Folder", "doc"},
        {"kTCCServiceSystemPolicyDownloadsFolder", "Downloads Folder", "arrow.down.circle"},
        {"kTCCServiceSystemPolicyNetworkVolumes", "Network Volumes", "network"},
        {"kTCCServiceSystemPolicyRemovableVolumes", "Removable Volumes", "externaldrive"},
        {"kTCCServiceSpeechRecognition", "Speech Recognition", "waveform"},
        {"kTCCServicePhotos", "Photos", "photo"},
        {"kTCCServiceAddressBook", "Contacts", "person.crop.circle"},
        {"kTCCServiceCalendar", "Calendars", "calendar"},
        {"kTCCServiceReminders", "Reminders", "checklist"},
        {"kTCCServiceBluetoothAlways", "Bluetooth", "dot.radiowaves.left.and.right"},
        {"kTCCServiceEndpointSecurityClient", "Endpoint Security", "shield.lefthalf.filled"},
    };
    return table;
}

const std::set<std::string>& AppPermissionsScanner::settingsOnlyServices() {
    static const std::set<std::string> set{"kTCCServiceSystemPolicyAllFiles", "kTCCServiceEndpointSecurityClient"};
    return set;
}

AppPermissionsScanner::AppPermissionsScanner() {
    // The path is resolved when the function is called, not when the scanner is constructed.
    systemExtensions = [] {
        return SystemExtensionClients::identifiers(
            platform::SystemPaths::current().resolve("/Library/SystemExtensions/db.plist"));
    };
}

std::vector<CleanCategory> AppPermissionsScanner::scan(const ScanContext& context,
                                                       const ProgressCallback& progress) const {
    if (progress) progress(ProgressUpdate{0.2, tr("Reading app permissions")});
    // A list that is set but empty means that no database is read; only an unset one selects the
    // two defaults.
    const std::vector<std::string> databases =
        databasePaths ? *databasePaths
                      : std::vector<std::string>{context.home + kDatabaseTail,
                                                 platform::SystemPaths::current().resolve(kDatabaseTail)};

    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& database : databases) {
        concurrency::checkCancellation();
        const auto slash = database.rfind('/');
        const std::string parent =
            slash == std::string::npos || slash == 0 ? std::string("/") : database.substr(0, slash);
        // Presence is decided from the parent folder's listing, compared by full path. A database
        // that is not listed is skipped quietly, while one that is listed but cannot be queried
        // raises an error below.
        const auto children = FileWalker::checkedChildren(parent);
        if (std::find(children.begin(), children.end(), database) == children.end()) continue;
        // Pointing -init at the null device keeps a personal sqlite startup file from altering the
        // output, and -readonly protects the database. The separator must stay the same character
        // that the parser below searches for.
        const auto result =
            runtime.run(platform::SystemTools::sqlite(),
                        {"-init", platform::SystemPaths::nullDevice(), "-safe", "-readonly", "-separator", "|",
                         database, "SELECT service, client FROM access WHERE auth_value = 2 AND client_type = 0;"},
                        kReadLimit);
        // One failed query ends the whole scan, so a partial list is never returned as if it were
        // complete.
        if (result.status != 0) throw ScanAccessError::unreadableLocation(database);
        std::size_t start = 0;
        const std::string& output = result.output;
        while (start < output.size()) {
            auto end = output.find('\n', start);
            // A last line without a newline ends at the end of the output; start then moves past
            // the size and the loop stops.
            if (end == std::string::npos) end = output.size();
            std::string line = output.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            // Splits at the first bar only, so any further bar stays in the client.
            const auto bar = line.find('|');
            if (bar == std::string::npos) continue;
            std::string service = line.substr(0, bar);
            std::string client = line.substr(bar + 1);
            if (service.empty() || client.empty()) continue;
            rows.emplace_back(std::move(service), std::move(client));
        }
    }

    std::set<std::string> extensions;
    // The extension list matters only to the settings-only services, so it is not loaded when no
    // row names one.
    const bool anySettingsOnly = std::any_of(
        rows.begin(), rows.end(), [](const auto& row) { return settingsOnlyServices().count(row.first) > 0; });
    if (anySettingsOnly && systemExtensions) extensions = systemExtensions();

    std::vector<CleanGroup> groups;
    for (const auto& service : services()) {
        // The set sorts the clients and merges one that appears in both databases into a single
        // item.
        std::set<std::string> clients;
        for (const auto& [rowService, client] : rows) {
            if (rowService != service.id) continue;
            if (client.rfind("com.apple.", 0) == 0) continue;
            if (runtime.ownBundleID && client == *runtime.ownBundleID) continue;
            clients.insert(client);
        }
        // A service whose clients were all filtered out gets no group.
        if (clients.empty()) continue;
        CleanGroup group{service.id, tr(service.title), std::nullopt, ItemIcons::Symbol{service.symbol}, {}};
        for (const auto& client : clients) {
            CleanItem item;
            // Unique within the scan, because a service occurs once in the table and a client once
            // in its set.
            item.id = "tcc:" + service.id + ":" + client;
            const auto app = runtime.appLookup(client);
            item.name = app ? app->name : client;
            item.detail = client;
            item.icon = app ? ItemIcon{ItemIcons::File{app->path}} : ItemIcon{ItemIcons::Symbol{"app"}};
            // Naming the client limits the reset to that application, as in "tccutil reset Camera
            // org.example.App".
            item.action =
                ItemActions::Command{{"/usr/bin/tccutil", "reset", removingServicePrefix(service.id), client}, false};
            item.tags = {"permission"};
            // Both conditions are needed: an ordinary application with Full Disk Access keeps the
            // reset command, and only an activated extension has it replaced by the settings
            // action.
            if (settingsOnlyServices().count(service.id) && extensions.count(client)) {
                item.detail = client + " \u00b7 " + tr("System extension");
                item.action = ItemActions::Custom{"privacy|-|settings:fullDiskAccess"};
                item.selectionReason =
                    tr("A system extension's access can only be turned off in Settings. Choosing it opens Full "
                       "Disk "
                       "Access settings.");
            }
            group.items.push_back(std::move(item));
        }
        groups.push_back(std::move(group));
    }

    if (progress) progress(ProgressUpdate{1.0, std::nullopt});
    // Without groups the result is an empty list rather than a category with nothing in it;
    // completion has already been reported by then.
    if (groups.empty()) return {};
    CleanCategory category;
    category.id = "permissions";
    category.title = tr("Application Permissions");
    category.summary = tr("Apps allowed to use your camera, microphone, screen and files.");
    category.symbol = "lock.open.fill";
    category.groups = std::move(groups);
    category.note = tr("Revoking a permission resets it; the app asks again the next time it needs access.");
    return {std::move(category)};
}

}  // namespace sorvanto
