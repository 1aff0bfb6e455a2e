#pragma once
// The Protection module: its three scan settings and their defaults, the once-per-process start
// of real-time protection, the routing of its items' custom actions (threat removal into
// quarantine, crontab lines, profile and start-page guidance, quarantine and recovery restores,
// privacy traces), its record for the module catalogue, and its start-up installation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/RunningAppsGate.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "modules/protection/quarantine/ThreatSettings.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto {

class ModuleScanner;

namespace ProtectionScanOptions {

inline constexpr const char* kMalwareKey = "protection.scanMalware";
inline constexpr const char* kPrivacyKey = "protection.scanPrivacy";
inline constexpr const char* kPermissionsKey = "protection.scanPermissions";
inline constexpr const char* kDepthKey = "scanDepth";

// What registering the defaults reaches beyond the three keys: the real-time switches' own
// defaults, the main queue, and the monitor's once-per-process start (which itself does nothing
// a second time or under tests).
struct Launch {
    std::function<void()> registerMonitorDefaults;
    std::function<void(std::function<void()>)> onMain;
    std::function<void()> launchMonitor;
};
void setLaunch(Launch launch);

// Registers the three settings (true), asks real-time protection to register its own, and queues
// the monitor's launch on the main thread. Any thread.
void registerDefaults();

// The text under the three switches for the "scanDepth" setting's value.
std::string depthDescription(const std::optional<std::string>& depth);

}  // namespace ProtectionScanOptions

namespace ProtectionActions {

// Where handle sends an item. live() gives the real operations; tests replace members.
struct Routes {
    std::function<std::int64_t(const CleanItem&, const std::optional<std::string>& plist, const PerformOptions&)>
        removeThreat;
    std::function<std::int64_t(const CleanItem&, const std::string& digest, const PerformOptions&)> removeCronLine;
    std::function<std::int64_t(const CleanItem&, const PerformOptions&)> removeProfile;
    std::function<std::int64_t(const CleanItem&, const std::string& bundleID, const PerformOptions&)> removeHomepage;
    std::function<std::int64_t(const std::string& id, const PerformOptions&)> restoreQuarantine;
    // The crontab of a recovery restore.
    ThreatCron::Runtime cron;
    std::function<std::int64_t(const CleanItem&, const std::string& bundleID, const std::string& mode,
                               const PerformOptions&)>
        cleanPrivacy;

    static Routes live(const RunningAppsGate::Presenter& quitPresenter);
};

// Carries out one item by its custom-action id:
//   "restoreQuarantine|recovery:<id>"  a removed crontab line back, then its record deleted;
//   "restoreQuarantine|<id>"           a quarantine record's files back;
//   "removeThreat|cron:<digest>"       one crontab line removed (kept in a recovery record);
//   "removeThreat|profile:<ref>"       guidance to remove the profile in the system settings;
//   "removeThreat|homepage:<bundle>"   guidance to change the start page in the browser;
//   "removeThreat|<plist path>"        the threat moved into quarantine, that list moved last;
//   "removeThreat" or "removeThreat|"  the threat moved into quarantine;
//   "privacy|<bundle or ->|<mode>"     a privacy trace cleaned (the mode keeps further bars);
//   "quarantineIssue"                  fails: an unreadable entry of the store is not removable.
// Everything after "removeThreat|" is its argument, bars included, so a file name can never
// change what is removed. Any other id, or an item without a custom action, does nothing and
// returns 0. The operations' errors pass through unchanged.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes);

}  // namespace ProtectionActions

namespace ProtectionModule {

// "Restore Files", "Quarantine", "Revoke", "Clean" or "Remove" for the selected items.
std::string actionTitle(const std::vector<CleanItem>& selected);
// From the "malware" category: "<n> threats found on your computer." when it lists threats, else
// "<n> suspicious items found." when it lists suspicious items, else "No threats found." (one
// in the singular). Quarantine records are neither.
std::string headline(const ScanResult& result);

// The module's scanners as the three settings choose them, in the order malware, privacy,
// application permissions.
struct Scanners {
    std::function<std::shared_ptr<const ModuleScanner>()> malware;
    std::function<std::shared_ptr<const ModuleScanner>()> privacy;
    std::function<std::shared_ptr<const ModuleScanner>()> permissions;

    static Scanners live();
};
ModuleDefinition::Scanners scanners(const Scanners& made);

// True for the malware scanner (the status tile of the results shows for a scan that ran it).
bool isMalwareScanner(const ModuleScanner& scanner);

struct Runtime {
    Scanners scanners;
    ProtectionActions::Routes routes;
    static Runtime live(const RunningAppsGate::Presenter& quitPresenter);
};

ModuleDefinition definition(const Runtime& runtime);

// Installs the record in the catalogue (once at start-up).
void install(const RunningAppsGate::Presenter& quitPresenter);
void install(Runtime runtime);

}  // namespace ProtectionModule

}  // namespace sorvanto
