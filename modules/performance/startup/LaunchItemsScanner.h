#pragma once
// The scanner of what starts with the computer or at login: the registrations the system manages
// (from the stored inventory snapshot; reading one needs the "Read Registrations" action), the
// legacy login items, the launch agents and daemons of the three launch folders, and the items
// disabled earlier that can be re-enabled. It only reads; every change is a custom action of an
// item. No item is selected by default.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/CodeSignatureInfo.h"
#include "model/IgnoreList.h"
#include "model/ModuleScanner.h"
#include "model/records/BackgroundItemInventory.h"
#include "modules/performance/startup/LaunchJobInspector.h"
#include "modules/performance/startup/StartupRecoveryStore.h"
#include "platform/UserUnits.h"

namespace sorvanto {

struct LaunchSource {
    std::string folder;
    std::string title;
    bool administrator = false;
    std::string domain;

    bool operator==(const LaunchSource&) const = default;

    // The home's LaunchAgents, then the system's LaunchAgents and LaunchDaemons (placed by the
    // system paths).
    static std::vector<LaunchSource> standard(const std::string& home);
};

struct LaunchdProbe {
    std::function<LaunchJobInspector::LoadState(const std::string& domain, const std::string& label)> loadState;
    std::function<std::map<std::string, bool>(const std::string& domain)> disabledOverrides;
    std::function<CodeSignatureInfo(const std::string& path)> signature;

    static LaunchdProbe live();
};

class LaunchItemsScanner : public ModuleScanner {
public:
    bool includeLoginItems = true;
    LaunchdProbe launchd = LaunchdProbe::live();
    std::function<bool()> legacyCaptureMayPrompt = [] { return false; };
    std::function<std::vector<LegacyLoginItems::Entry>()> captureLegacy;
    // The stored inventory snapshot (BackgroundItemInventory::capture by default).
    std::function<BackgroundItemInventory::Snapshot()> captureInventory;
    // The launch folders (LaunchSource::standard of the scan's home by default).
    std::function<std::vector<LaunchSource>(const std::string& home)> sources;
    // The user's systemd unit folder (platform::UserUnits::folderOf the scan's home by default) and the
    // manager asked whether a unit runs (the live user manager by default).
    std::function<std::string(const std::string& home)> unitFolder;
    std::function<std::optional<bool>(const std::string& unit, const std::string& folder)> unitIsActive;
    // The journal (the registry's store of the scan's home by default).
    std::shared_ptr<StartupRecoveryStore> store;

    LaunchItemsScanner();
    explicit LaunchItemsScanner(bool includeLoginItems);

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    static std::vector<CleanItem> managedItems(const BackgroundItemInventory::Snapshot& snapshot,
                                               const IgnoreList& ignoreList);
    static const CleanItem& loginAccessItem();
    static std::vector<CleanGroup> backgroundGroups(const std::vector<LaunchSource>& sources, const std::string& home,
                                                    const IgnoreList& ignoreList, const LaunchdProbe& probe);
    static CleanItem row(const LaunchJobInspector::Job& job, const LaunchSource& source,
                         const CodeSignatureInfo& signature, LaunchJobInspector::LoadState state, bool disabled,
                         const std::string& home);
    // A login item's row; one whose program is no longer on the computer says so.
    static CleanItem loginRow(const LegacyLoginItems::Entry& entry, const std::string& home);
    // The enabled services and timers of the user's unit folder, as one group (none when empty).
    static std::optional<CleanGroup> unitGroup(
        const std::string& folder, const std::string& home, const IgnoreList& ignoreList,
        const std::function<std::optional<bool>(const std::string& unit, const std::string& folder)>& isActive);
    static CleanItem unitRow(const platform::UserUnits::Unit& unit, std::optional<bool> active,
                             const std::string& folder, const std::string& home);
};

namespace StartupItems {

// Puts the startup items scanner into the Performance module and its operations behind the
// module's startup actions.
void install();

}  // namespace StartupItems

}  // namespace sorvanto
