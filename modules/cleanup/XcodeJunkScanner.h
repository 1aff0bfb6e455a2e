#pragma once
// What the developer tools and their simulators leave in the home folder, as one "Xcode Junk"
// group: DerivedData per project, device support files, the Clang module caches, simulator
// caches, copied device logs, the documentation cache, preview data and archives, then the
// simulators whose runtime is gone and the deletable simulator runtimes, which the simulator
// control tool lists. Nothing is removed here; simulator and runtime items are the tool's own
// delete command, and only identifiers checked to be UUIDs ever become its arguments.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"

namespace sorvanto::XcodeJunkScanner {

inline constexpr const char* kSimulatorTool = "/usr/bin/xcrun";

// The probes a scan uses; a Runtime made without arguments is the live one.
struct Runtime {
    // Whether the developer tools application is installed (live: the application lookup).
    std::function<bool()> xcodeInstalled;
    // Runs the simulator control tool with these arguments after "simctl"; its output when it
    // exits with 0, else nothing (live: 20 s limit).
    std::function<std::optional<std::string>(const std::vector<std::string>&)> simctl;
    // The Darwin cache folder of a home (live: DarwinUserCacheDirectory::current).
    std::function<std::optional<std::string>(const std::string& home)> darwinCacheRoot;

    Runtime();
};

struct SimulatorDevice {
    std::string udid;
    std::string name;
    std::string runtime;
    std::string state;
    bool isAvailable = true;
    bool operator==(const SimulatorDevice&) const = default;
};

struct SimulatorRuntime {
    std::string identifier;
    std::string name;
    std::int64_t size = 0;
    bool deletable = false;
    std::optional<std::string> bundlePath;
    bool operator==(const SimulatorRuntime&) const = default;
};

const std::set<std::string>& sharedDerivedDataFolders();
const std::vector<std::string>& deviceSupportPlatforms();

// The group "xcodeJunk"; never throws.
CleanGroup group(const ScanContext& context, const Runtime& runtime);
// True when reading is not blocked and the path itself (a link not followed) is a folder.
bool isPlainDirectory(const std::string& path);
// The archive items below an Archives folder (its dated folders' ".xcarchive" entries).
std::vector<CleanItem> archives(const std::string& folder, const ScanContext& context);

// Simulators whose runtime is gone, from the tool's device list; `devices` is the CoreSimulator
// Devices folder.
std::vector<CleanItem> simulators(const std::string& devices, const Runtime& runtime);
// The runtimes the tool reports as deletable.
std::vector<CleanItem> simulatorRuntimes(const Runtime& runtime);
std::vector<SimulatorDevice> parseDevices(const std::string& json);
std::vector<SimulatorRuntime> parseRuntimes(const std::string& json);
// "com.apple.CoreSimulator.SimRuntime.iOS-17-2" gives "iOS 17.2".
std::string runtimeName(const std::string& identifier);
std::map<std::string, std::int64_t> runtimeSizes(const std::vector<SimulatorRuntime>& runtimes);

}  // namespace sorvanto::XcodeJunkScanner
