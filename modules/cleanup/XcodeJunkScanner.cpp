/*
 * Gathers what Xcode leaves on disk into one cleanup group, where every entry carries its size,
 * its removal action and the reason it is or isn't preselected. group() walks the known folders
 * below the home directory, then adds the archives and, when Xcode is installed, the simulators
 * and runtimes that simctl reports as JSON. Folder finds are removed by path, within an allowed
 * root, while simulator finds are removed by a simctl command. The calls that depend on the
 * machine come in through Runtime, so a caller can replace them. Input that is absent or
 * unreadable yields fewer entries instead of an error.
 */
#include "modules/cleanup/XcodeJunkScanner.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "model/AppLookup.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupSupport.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::XcodeJunkScanner {

namespace {

using platform::codesign::PropertyList;
using Json = nlohmann::json;

// Serves both as the key for the installation lookup and as the application ID attached to Derived
// Data items.
constexpr const char* kXcodeID = "com.apple.dt.Xcode";

// Gives false when the status can't be read, so a caller that needs the path to exist has to test
// that separately, as measured() does.
bool isLink(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    return status && S_ISLNK(status->st_mode);
}

// lstat works, no link, not ignored, at least one byte: the candidate's size, else nothing.
std::optional<std::int64_t> measured(const std::string& path, const ScanContext& context) {
    // The cheap tests come first, so a missing, linked or ignored path never costs a walk through
    // its contents.
    if (!CleanupSupport::linkStatus(path) || isLink(path) || context.ignoreList.contains(path)) return std::nullopt;
    const std::int64_t size = FileWalker::allocatedSize(path);
    if (size < 1) return std::nullopt;
    return size;
}

// Asks ProtectedLocations before touching the path at all. The status describes a link itself and
// not its target, so a link to a folder gives false and the scan doesn't wander outside the
// expected tree.
bool existingFolder(const std::string& path) {
    if (ProtectedLocations::blocksAccess(path)) return false;
    const auto status = CleanupSupport::linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

// Fills an item that removes exactly one path, which also serves as its id. The action is outright
// deletion, not the trash. A caller that wants to remove something other than the path itself must
// replace both id and paths afterwards.
CleanItem folderItem(const std::string& path, const std::string& name, std::int64_t size, bool selected,
                     const std::string& allowedRoot, std::set<std::string> tags, const std::string& reason,
                     const ScanContext& context) {
    CleanItem item;
    item.id = path;
    item.name = name;
    item.detail = CleanupSupport::displayPath(path, context.home);
    item.paths = {path};
    item.size = size;
    item.date = FileWalker::modificationDate(path);
    item.icon = ItemIcons::File{path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.selectedByDefault = selected;
    item.allowedRoot = allowedRoot;
    item.tags = std::move(tags);
    item.selectionReason = reason;
    return item;
}

// Strips the last dash-separated piece, which Derived Data folders carry after the project name:
// "My-App-abcd" becomes "My-App". Without a dash, or with a single non-empty piece as in "-abcd",
// the folder name comes back unchanged.
std::string projectName(const std::string& folder) {
    const auto dash = folder.rfind('-');
    if (dash == std::string::npos) return folder;
    // Cut at every "-" without empty pieces, drop the last piece, join the rest with "-".
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes size() because a trailing dash leaves start there; substr then gives an
    // empty piece, which is dropped, and the loop ends.
    while (start <= folder.size()) {
        const auto next = folder.find('-', start);
        const std::string piece = folder.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (next == std::string::npos) break;
        start = next + 1;
    }
    // With one piece there would be nothing left after dropping the last, so the full name is
    // kept.
    if (pieces.size() < 2) return folder;
    std::string name;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) name += (i ? "-" : "") + pieces[i];
    return name.empty() ? folder : name;
}

// Empty pieces are dropped, so "a..b" cut at "." gives "a" and "b", and an empty text gives an
// empty list. Callers must check for that before using front() or back().
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto next = text.find(separator, start);
        const std::string piece = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (next == std::string::npos) return pieces;
        start = next + 1;
    }
}

// Expects the identifier with its "com.apple.platform." prefix already removed by parseRuntimes.
// An unknown one passes through, so a new platform still gets a readable name.
std::string platformName(const std::string& identifier) {
    if (identifier == "iphonesimulator") return "iOS";
    if (identifier == "watchsimulator") return "watchOS";
    if (identifier == "appletvsimulator") return "tvOS";
    if (identifier == "xrsimulator") return "visionOS";
    return identifier;
}

// Puts "simctl" in front because the tool that is run takes it as its first argument. A nonzero
// exit status discards the output, so the parsers aren't handed the text of a failed run.
std::optional<std::string> liveSimctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"simctl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = CommandRunner::run(kSimulatorTool, all, 20);
    if (result.status != 0) return std::nullopt;
    return result.output;
}

}  // namespace

// Installs the live implementations. Any of the three may be replaced or left empty: the code
// tests each function before calling it and treats an empty one as having no answer.
Runtime::Runtime()
    : xcodeInstalled([] { return AppLookup::app(kXcodeID).has_value(); }),
      simctl(liveSimctl),
      darwinCacheRoot(DarwinUserCacheDirectory::current) {}

// These folders belong to no single project, so group() gives them their own titles and reason
// instead of passing the name through projectName.
const std::set<std::string>& sharedDerivedDataFolders() {
    static const std::set<std::string> names = {"ModuleCache.noindex", "SymbolCache.noindex"};
    return names;
}

// Each entry is used literally in a folder name, as in "iOS DeviceSupport", and again in the item
// title, so the spelling has to match the disk.
const std::vector<std::string>& deviceSupportPlatforms() {
    static const std::vector<std::string> platforms = {"iOS", "watchOS", "tvOS", "visionOS", "macOS"};
    return platforms;
}

// Makes the folder test of the unnamed namespace available to callers outside it; a link doesn't
// count as plain.
bool isPlainDirectory(const std::string& path) { return existingFolder(path); }

// Runs through the sources one after another and appends to a single list. A source whose folder
// is missing, blocked or a link is skipped without affecting the others.
CleanGroup group(const ScanContext& context, const Runtime& runtime) {
    const std::string developer = context.home + "/Library/Developer";
    const std::string longRebuild = tr("Not selected: Xcode needs a long download or build to recreate this.");
    std::vector<CleanItem> items;

    const std::string derivedData = developer + "/Xcode/DerivedData";
    if (isPlainDirectory(derivedData)) {
        for (const auto& child : FileWalker::children(derivedData)) {
            const std::string name = CleanupSupport::lastComponent(child);
            const auto size = measured(child, context);
            // Links, ignored entries and entries without any allocated bytes drop out here, before
            // an item is built.
            if (!size) continue;
            const std::set<std::string> tags = {"cache-policy:derivedData", "xcode"};
            CleanItem item;
            if (sharedDerivedDataFolders().count(name)) {
                item = folderItem(
                    child,
                    name == "ModuleCache.noindex" ? tr("Derived Data: Module Cache") : tr("Derived Data: Symbol Cache"),
                    *size, true, derivedData, tags,
                    tr("Selected because Xcode rebuilds this shared cache the next time you build."), context);
            } else {
                item = folderItem(child, tr("Derived Data: ") + projectName(name), *size, true, derivedData, tags,
                                  tr("Selected because Xcode rebuilds a project's build data the next time you build "
                                     "it."),
                                  context);
            }
            // Only Derived Data items name Xcode as a running application to consider; folderItem
            // leaves this field alone for the other kinds.
            item.runningApplicationBundleIDs = {kXcodeID};
            items.push_back(std::move(item));
        }
    }

    // Each entry inside a support folder becomes its own item, so one system version can be
    // removed while others stay. An entry "17.2" under iOS is titled "iOS Device Support 17.2".
    for (const auto& platform : deviceSupportPlatforms()) {
        const std::string support = developer + "/Xcode/" + platform + " DeviceSupport";
        if (!existingFolder(support)) continue;
        for (const auto& entry : FileWalker::children(support)) {
            const auto size = measured(entry, context);
            if (!size) continue;
            items.push_back(folderItem(entry, platform + " Device Support " + CleanupSupport::lastComponent(entry),
                                       *size, false, support, {"xcode"},
                                       tr("Not selected: Xcode copies these files from your device again when you "
                                          "connect it, which takes a while."),
                                       context));
        }
    }

    // Both an empty function and a function without a result end up as nullopt, which skips the
    // Clang caches.
    if (const auto root = runtime.darwinCacheRoot ? runtime.darwinCacheRoot(context.home) : std::nullopt) {
        // The cache folder may exist under the bare name or with the login name appended, and both
        // are tried. If both exist they give two items with the same title but different ids,
        // since the id is the path.
        for (const std::string& name :
             {std::string("org.llvm.clang"), "org.llvm.clang." + CleanupSupport::loginName()}) {
            const std::string cache = *root + "/" + name;
            if (!existingFolder(cache)) continue;
            const std::string modules = cache + "/ModuleCache";
            const auto size = measured(modules, context);
            if (!size) continue;
            // Only the ModuleCache subfolder is offered; the surrounding cache folder serves as
            // the allowed root and stays in place.
            items.push_back(
                folderItem(modules, tr("Clang Module Cache"), *size, false, cache, {"xcode"}, longRebuild, context));
        }
    }

    // Describes a folder that is offered as one item but emptied rather than removed: its entries
    // become the paths to delete.
    struct Contents {
        std::string folder;
        const char* id;
        std::string name;
        bool selected;
        std::string reason;
    };
    const std::vector<Contents> contents = {
        {developer + "/CoreSimulator/Caches", "xcode:simulatorCaches", tr("Simulator Caches"), false, longRebuild},
        {developer + "/Xcode/iOS Device Logs", "xcode:deviceLogs", tr("iOS Device Logs"), true,
         tr("Selected because these are copies of logs from your devices.")},
        {developer + "/Xcode/DocumentationCache", "xcode:documentationCache", tr("Documentation Cache"), false,
         longRebuild},
        {developer + "/Xcode/UserData/Previews", "xcode:previews", tr("SwiftUI Previews"), false, longRebuild},
    };
    for (const auto& kind : contents) {
        if (!existingFolder(kind.folder)) continue;
        std::vector<std::string> entries;
        std::int64_t size = 0;
        for (const auto& entry : FileWalker::children(kind.folder)) {
            // Skipped entries are left out of both the path list and the total, so the size shown
            // matches what would be removed.
            if (context.ignoreList.contains(entry) || isLink(entry)) continue;
            entries.push_back(entry);
            size += FileWalker::allocatedSize(entry);
        }
        // The test applies to the total, so an empty folder gives no item, while a zero-byte entry
        // is still removed along with larger neighbours.
        if (size < 1) continue;
        CleanItem item =
            folderItem(kind.folder, kind.name, size, kind.selected, kind.folder, {"xcode"}, kind.reason, context);
        // folderItem has set both fields to the folder itself. Without replacing the paths, the
        // removal would take the whole folder, including the ignored entries and links left out
        // above.
        item.id = kind.id;
        item.paths = std::move(entries);
        items.push_back(std::move(item));
    }

    const std::string archiveFolder = developer + "/Xcode/Archives";
    if (isPlainDirectory(archiveFolder)) {
        auto found = archives(archiveFolder, context);
        items.insert(items.end(), found.begin(), found.end());
    }

    const std::string devices = developer + "/CoreSimulator/Devices";
    // The order matters: simctl is reached only after the Devices folder is found and Xcode is
    // confirmed as installed. The runtimes depend on the same condition, so they aren't listed
    // without that folder either.
    if (isPlainDirectory(devices) && runtime.xcodeInstalled && runtime.xcodeInstalled()) {
        auto found = simulators(devices, runtime);
        items.insert(items.end(), found.begin(), found.end());
        auto runtimes = simulatorRuntimes(runtime);
        items.insert(items.end(), runtimes.begin(), runtimes.end());
    }

    CleanGroup result;
    result.id = "xcodeJunk";
    result.title = tr("Xcode Junk");
    result.icon = ItemIcons::Symbol{"hammer"};
    // Sorting waits until all sources have contributed, so the order of the blocks above doesn't
    // decide the order of the result.
    result.items = sortedBySize(std::move(items));
    return result;
}

// Looks exactly two levels down: folder/group/App.xcarchive. Loose files and links on the first
// level are passed over, as is anything on the second level without the archive suffix.
std::vector<CleanItem> archives(const std::string& folder, const ScanContext& context) {
    std::vector<CleanItem> items;
    const std::string suffix = ".xcarchive";
    for (const auto& dated : FileWalker::children(folder)) {
        if (ProtectedLocations::blocksAccess(dated)) continue;
        const auto status = CleanupSupport::linkStatus(dated);
        if (!status || !S_ISDIR(status->st_mode)) continue;
        for (const auto& archive : FileWalker::children(dated)) {
            // The length test must come first: the subtraction is unsigned, so a path shorter than
            // the suffix would wrap to a huge position and make compare throw.
            if (archive.size() < suffix.size() ||
                archive.compare(archive.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            if (context.ignoreList.contains(archive)) continue;
            const auto info = platform::PropertyListFile::read(archive + "/Info.plist");
            const bool dictionary = info && PropertyList::isDictionary(info->root());
            // Gives null for every key when the property list is missing or isn't a dictionary.
            // The archive is then still listed, with its title and date taken from the file
            // system, so the readers below have to accept null.
            auto value = [&](const char* key) { return dictionary ? PropertyList::item(info->root(), key) : nullptr; };
            const std::string file = CleanupSupport::lastComponent(archive);
            // Without a Name, the title is the file name minus the suffix: "App.xcarchive" has 13
            // characters, the suffix 10, which leaves "App".
            std::string title =
                PropertyList::string(value("Name")).value_or(file.substr(0, file.size() - suffix.size()));
            std::optional<std::string> version;
            if (const auto properties = value("ApplicationProperties");
                properties && PropertyList::isDictionary(properties)) {
                version = PropertyList::string(PropertyList::item(properties, "CFBundleShortVersionString"));
            }
            auto date = CleanupSupport::propertyListDate(value("CreationDate"));
            if (!date) date = FileWalker::modificationDate(archive);
            // Checked right before the size walk, the expensive step. After a cancellation the
            // remaining archives are skipped, but the items already collected are still returned.
            if (concurrency::isCancelled() || ProtectedLocations::blocksListing(archive)) continue;
            const std::int64_t size = FileWalker::allocatedSize(archive);
            if (size < 1) continue;
            CleanItem item;
            item.id = archive;
            item.name = tr("Archive: ") + title + (version ? " " + *version : std::string());
            if (date) item.detail = CleanupSupport::dateTimeText(*date);
            item.paths = {archive};
            item.size = size;
            item.date = date;
            item.icon = ItemIcons::File{archive};
            // Archives go to the trash, unlike the folder items, because a build can't recreate
            // the symbols of a past release.
            item.action = ItemActions::Remove{DeletionMode::trash};
            item.selectedByDefault = false;
            // The root is the folder directly around the archive, which is narrower than the whole
            // Archives folder.
            item.allowedRoot = dated;
            item.tags = {"xcode", "archive"};
            item.selectionReason =
                tr("Not selected: an archive holds the symbols you need to read crash reports of that release.");
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Lists devices that simctl calls unavailable. No usable output means an empty list, and so does
// text that parseDevices rejects.
std::vector<CleanItem> simulators(const std::string& devices, const Runtime& runtime) {
    const auto output = runtime.simctl ? runtime.simctl({"list", "devices", "--json"}) : std::nullopt;
    if (!output) return {};
    std::vector<CleanItem> items;
    for (const auto& device : parseDevices(*output)) {
        // A booted device is left alone even when it is reported as unavailable; a device in state
        // "Shutdown" with isAvailable false is listed.
        if (device.state == "Booted" || device.isAvailable) continue;
        CleanItem item;
        item.id = "xcode-simulator:" + device.udid;
        item.name = tr("Simulator: ") + device.name;
        item.detail = runtimeName(device.runtime) + tr(" \u00B7 unavailable");
        // The folder is walked only to show a size, since the removal goes through simctl. A size
        // of zero doesn't drop the item here, because the simulator itself is still registered.
        item.size = FileWalker::allocatedSize(devices + "/" + device.udid);
        item.icon = ItemIcons::Symbol{"iphone"};
        // The identifier passed the UUID test of parseDevices: it is one argument and no option.
        item.action = ItemActions::Command{{kSimulatorTool, "simctl", "delete", device.udid}, false};
        item.selectedByDefault = true;
        item.tags = {"xcode", "simulator", "unavailable"};
        item.selectionReason =
            tr("Selected because its runtime is no longer installed, so the simulator cannot start.");
        items.push_back(std::move(item));
    }
    return items;
}

// Combines two sources: the simctl listing decides which runtimes appear, and runtimeSizes decides
// which size is shown for them.
std::vector<CleanItem> simulatorRuntimes(const Runtime& runtime) {
    const auto output = runtime.simctl ? runtime.simctl({"runtime", "list", "-j"}) : std::nullopt;
    if (!output) return {};
    std::vector<SimulatorRuntime> kept;
    // Filtering comes before measuring, so no time goes into walking runtimes that can't be
    // deleted.
    for (auto& found : parseRuntimes(*output)) {
        if (found.deletable) kept.push_back(std::move(found));
    }
    const auto sizes = runtimeSizes(kept);
    std::vector<CleanItem> items;
    for (const auto& found : kept) {
        CleanItem item;
        item.id = "xcode-runtime:" + found.identifier;
        item.name = tr("Simulator Runtime: ") + found.name;
        item.detail = tr("Downloaded again from Xcode's Components settings");
        const auto size = sizes.find(found.identifier);
        // runtimeSizes enters a value for every runtime it is given, so the reported size is just
        // a fallback should that change.
        item.size = size != sizes.end() ? size->second : found.size;
        item.icon = ItemIcons::Symbol{"square.stack.3d.down.right"};
        item.action = ItemActions::Command{{kSimulatorTool, "simctl", "runtime", "delete", found.identifier}, false};
        item.selectedByDefault = false;
        item.tags = {"xcode", "simulatorRuntime"};
        item.selectionReason = tr("Not selected: simulators of this version stop working until you download it again.");
        items.push_back(std::move(item));
    }
    return items;
}

// Expects an object "devices" that maps each runtime identifier to an array of devices. A
// malformed entry is skipped on its own and doesn't cost the others.
std::vector<SimulatorDevice> parseDevices(const std::string& text) {
    // The last argument turns exceptions off; invalid text gives a discarded value, which the next
    // test catches.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    const auto lists = json.find("devices");
    if (lists == json.end() || !lists->is_object()) return {};
    std::vector<SimulatorDevice> devices;
    for (const auto& [runtime, list] : lists->items()) {
        if (!list.is_array()) continue;
        for (const auto& object : list) {
            if (!object.is_object()) continue;
            const auto udid = object.find("udid");
            const auto name = object.find("name");
            // This test must stay strict: the value later becomes both a command argument and a
            // path component, so text such as "../x" or "--all" must not get through.
            if (udid == object.end() || !udid->is_string() || !CleanupSupport::isUuidText(udid->get<std::string>()))
                continue;
            if (name == object.end() || !name->is_string()) continue;
            SimulatorDevice device;
            device.udid = udid->get<std::string>();
            device.name = name->get<std::string>();
            // The runtime comes from the key of the enclosing list, not from the device object.
            device.runtime = runtime;
            // State and availability are optional: a missing member or one of the wrong type
            // leaves the default of SimulatorDevice in place.
            if (const auto state = object.find("state"); state != object.end() && state->is_string()) {
                device.state = state->get<std::string>();
            }
            if (const auto available = object.find("isAvailable");
                available != object.end() && available->is_boolean()) {
                device.isAvailable = available->get<bool>();
            }
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

// Expects one object whose members are the runtimes themselves, without an enclosing list as for
// devices. Entries without a valid UUID are dropped; other gaps are filled with defaults.
std::vector<SimulatorRuntime> parseRuntimes(const std::string& text) {
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    std::vector<SimulatorRuntime> runtimes;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_object()) continue;
        // Hides the parameter of the same name, which has already been parsed and isn't needed any
        // more. A member that isn't a string counts as absent.
        auto text = [&](const char* member) -> std::optional<std::string> {
            const auto found = value.find(member);
            if (found == value.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        SimulatorRuntime runtime;
        // The member key stands in when the object has no identifier of its own. Either way the
        // value must pass the UUID test, because it ends up as an argument of the delete command.
        runtime.identifier = text("identifier").value_or(key);
        if (!CleanupSupport::isUuidText(runtime.identifier)) continue;
        std::optional<std::string> platform = text("platformIdentifier");
        if (platform) {
            const std::string prefix = "com.apple.platform.";
            // Erasing shortens the text each time, so the loop ends.
            // "com.apple.platform.iphonesimulator" becomes "iphonesimulator" and then "iOS"; with
            // version "17.2" the name is "iOS 17.2".
            for (auto at = platform->find(prefix); at != std::string::npos; at = platform->find(prefix)) {
                platform->erase(at, prefix.size());
            }
            platform = platformName(*platform);
        }
        const auto version = text("version");
        if (platform && version) {
            runtime.name = *platform + " " + *version;
        } else if (platform || version) {
            runtime.name = platform ? *platform : *version;
        } else {
            runtime.name = runtime.identifier;
        }
        // Accepts a size written as an integer or with a fraction or exponent; the cast drops any
        // fraction.
        if (const auto size = value.find("sizeBytes"); size != value.end() && size->is_number()) {
            runtime.size =
                size->is_number_float() ? static_cast<std::int64_t>(size->get<double>()) : size->get<std::int64_t>();
        }
        if (const auto deletable = value.find("deletable"); deletable != value.end() && deletable->is_boolean()) {
            runtime.deletable = deletable->get<bool>();
        }
        // Stays empty when absent, and runtimeSizes then keeps the reported size.
        runtime.bundlePath = text("runtimeBundlePath");
        runtimes.push_back(std::move(runtime));
    }
    return runtimes;
}

// Turns "com.apple.CoreSimulator.SimRuntime.iOS-17-2" into "iOS 17.2": the last dotted piece is
// cut at its dashes, the first part is the platform and the rest joins with dots. A last piece
// without a version is returned as it is.
std::string runtimeName(const std::string& identifier) {
    const auto pieces = split(identifier, '.');
    if (pieces.empty()) return identifier;
    const auto parts = split(pieces.back(), '-');
    if (parts.size() < 2) return pieces.back();
    std::string name = parts.front() + " ";
    for (std::size_t i = 1; i < parts.size(); ++i) name += (i > 1 ? "." : "") + parts[i];
    return name;
}

// Prefers the size measured on disk over the one simctl reports, and returns one entry per
// identifier.
std::map<std::string, std::int64_t> runtimeSizes(const std::vector<SimulatorRuntime>& runtimes) {
    std::vector<std::string> paths;
    for (const auto& runtime : runtimes) {
        if (runtime.bundlePath && existingFolder(*runtime.bundlePath)) paths.push_back(*runtime.bundlePath);
    }
    std::map<std::string, std::int64_t> measuredSizes;
    // A failed walk costs accuracy only: with the map emptied, every runtime falls back to its
    // reported size.
    try {
        measuredSizes = FileWalker::allocatedSizes(paths, 8, [](std::int64_t, std::int64_t) {});
    } catch (const std::exception&) {
        measuredSizes.clear();
    }
    std::map<std::string, std::int64_t> sizes;
    for (const auto& runtime : runtimes) {
        std::int64_t size = runtime.size;
        if (runtime.bundlePath) {
            // A measured size below one byte counts as no measurement. With 7000 reported, a
            // measured 5000 gives 5000, but a measured 0 keeps 7000.
            if (const auto found = measuredSizes.find(*runtime.bundlePath);
                found != measuredSizes.end() && found->second >= 1) {
                size = found->second;
            }
        }
        sizes[runtime.identifier] = size;
    }
    return sizes;
}

}  // namespace sorvanto::XcodeJunkScanner
