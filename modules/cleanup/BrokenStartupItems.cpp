#include "modules/cleanup/BrokenStartupItems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "cleaning/CleanupPerformer.h"
#include "model/FileWalker.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/AppStartupItems.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "permissions/ProtectedLocations.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/Localization.h"
#include "platform/UserHome.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::BrokenStartupItems {

namespace {

std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
}  // namespace

Runtime::Runtime()
    : runningPID([](const std::string& target) { return livePID(target); }),
      bootout([](const std::string& target) { liveBootout(target); }),
      loginItemsReadable([] { return true; }),
      // This platform keeps no shared legacy login-item list: the capture finds no entries.
      captureLoginItems([] { return std::vector<LegacyLoginItems::Entry>{}; }),
      removeLoginItem(BrokenStartupItems::removeLoginItem),
      trash([](const std::string& path) {
          CleanupPerformer::remove(path, DeletionMode::trash, platform::currentUserHome().value_or(""));
      }) {}

std::optional<std::int32_t> parsePID(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        line = trimmed(line);
        if (line.rfind("pid = ", 0) != 0) continue;
        const std::string rest = trimmed(line.substr(6));
        if (rest.empty()) continue;
        bool digits = true;
        std::size_t start = (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
        if (start == rest.size()) continue;
        for (std::size_t i = start; i < rest.size(); ++i) digits = digits && rest[i] >= '0' && rest[i] <= '9';
        if (!digits) continue;
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(rest.c_str(), &end, 10);
        if (errno != 0 || value <= 0 || value > INT32_MAX) continue;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

std::optional<std::int32_t> livePID(const std::string& target) {
    return livePID(target, AppServiceStopper::launchctlToolPath());
}

std::optional<std::int32_t> livePID(const std::string& target, const std::string& launchctlPath) {
    const auto result = CommandRunner::run(launchctlPath, {"print", target}, 5);
    if (result.status != 0) return std::nullopt;
    return parsePID(result.output);
}

void liveBootout(const std::string& target) { liveBootout(target, AppServiceStopper::launchctlToolPath()); }

void liveBootout(const std::string& target, const std::string& launchctlPath) {
    CommandRunner::run(launchctlPath, {"bootout", target}, 10);
}

bool isActionable(const LegacyLoginItems::Entry& entry) {
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) return false;
    if (entry.path.empty() || entry.path[0] != '/' || entry.path.find('\0') != std::string::npos) return false;
    return SafetyGuard::normalize(entry.path) == entry.canonicalPath &&
           SafetyGuard::resolveFully(entry.path) == entry.canonicalPath;
}

void removeLoginItem(const LegacyLoginItems::Entry& entry) {
    concurrency::checkCancellation();
    if (!isActionable(entry)) {
        throw LoginItemsError(LoginItemsError::Kind::scriptFailed,
                              tr("The login item path changed or cannot be verified. Scan again."));
    }
    // Neither route of the login list exists on this platform, so there is nothing to remove the
    // entry from: the removal is refused as the list's own route refuses it.
    throw LoginItemsError(LoginItemsError::Kind::scriptFailed, tr("The login item list is not available."));
}

using platform::codesign::PropertyList;

namespace {

std::string expandingHome(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (path.starts_with("~/")) return home + path.substr(1);
    return path;
}

std::optional<std::string> nonEmptyText(plist_t node) {
    auto text = PropertyList::string(node);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The bundle a path inside ".app/" belongs to, when there is one.
std::optional<std::string> enclosingBundle(const std::string& path) {
    const auto at = path.find(".app/");
    if (at == std::string::npos) return std::nullopt;
    return path.substr(0, at) + ".app";
}

bool exists(const std::string& path) { return CleanupSupport::linkStatus(path).has_value(); }

}  // namespace

ActionError ActionError::notBroken(const std::string& name) {
    return ActionError(Kind::notBroken, name, name + tr(" works again, so it was kept."));
}

ActionError ActionError::invalidItem() {
    return ActionError(Kind::invalidItem, "",
                       tr("This startup item changed since the scan. Scan again before removing it."));
}

std::vector<Source> sources(const std::string& home) {
    const std::string uid = std::to_string(::getuid());
    const auto system = platform::SystemPaths::current();
    return {{home + "/Library/LaunchAgents", false, "gui/" + uid},
            {system.resolve("/Library/LaunchAgents"), true, "gui/" + uid},
            {system.resolve("/Library/LaunchDaemons"), true, "system"}};
}

std::optional<PropertyList> readPlist(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
    auto plist = platform::PropertyListFile::read(path);
    if (!plist || !PropertyList::isDictionary(plist->root())) return std::nullopt;
    return plist;
}

std::string label(const PropertyList& plist, const std::string& path) {
    if (auto text = nonEmptyText(PropertyList::item(plist.root(), "Label"))) return *text;
    std::string name = platform::PathText::lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

ProgramStatus pathStatus(const std::string& path) {
    if (!path.starts_with("/") || path == "/System" || path.starts_with("/System/")) return Unverifiable{};
    std::vector<std::string> parts;
    std::string part;
    std::istringstream split(path);
    while (std::getline(split, part, '/')) {
        if (!part.empty()) parts.push_back(part);
    }
    if (parts.size() >= 2 && parts[0] == "Volumes" && !exists("/Volumes/" + parts[1])) return Unverifiable{};
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return Present{};
    if (errno == ENOENT || errno == ENOTDIR) return Missing{path};
    return Unverifiable{};
}

ProgramStatus programStatus(const PropertyList& plist, const std::string& home) {
    const plist_t root = plist.root();
    std::optional<std::string> program = nonEmptyText(PropertyList::item(root, "Program"));
    if (!program) {
        if (auto arguments = PropertyList::array(PropertyList::item(root, "ProgramArguments"))) {
            if (!arguments->empty()) program = nonEmptyText(arguments->front());
        }
    }
    if (!program) {
        if (PropertyList::item(root, "BundleProgram")) return Unverifiable{};
        return Missing{""};
    }
    const std::string expanded = expandingHome(*program, home);
    if (expanded.starts_with("/")) return pathStatus(platform::PathText::standardizing(expanded));
    if (auto directory = nonEmptyText(PropertyList::item(root, "WorkingDirectory"))) {
        const std::string base = expandingHome(*directory, home);
        if (!base.starts_with("/")) return Unverifiable{};
        return pathStatus(platform::PathText::standardizing(platform::PathText::appendingComponent(base, expanded)));
    }
    if (expanded.find('/') != std::string::npos) return Unverifiable{};
    std::vector<std::string> folders;
    const plist_t environment = PropertyList::item(root, "EnvironmentVariables");
    if (PropertyList::isDictionary(environment)) {
        if (auto searchPath = PropertyList::string(PropertyList::item(environment, "PATH"))) {
            std::istringstream split(*searchPath);
            std::string folder;
            while (std::getline(split, folder, ':')) {
                if (!folder.empty()) folders.push_back(folder);
            }
        }
    }
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(folder);
    for (const auto& folder : folders) {
        if (exists(platform::PathText::appendingComponent(folder, expanded))) return Present{};
    }
    return Unverifiable{};
}

std::set<std::string> executableNames(const std::vector<InstalledApp>& apps) {
    std::set<std::string> names;
    for (const auto& app : apps) {
        for (const char* folder : {"MacOS", "Library/LaunchServices", "Library/LoginItems", "Helpers", "Resources"}) {
            for (const auto& child : FileWalker::children(app.path + "/Contents/" + folder)) {
                const std::string name = platform::PathText::lastComponent(child);
                names.insert(name);
                if (platform::PathText::pathExtension(child) == "app") {
                    names.insert(name.substr(0, name.size() - 4));
                    for (const auto& inner : FileWalker::children(child + "/Contents/MacOS")) {
                        names.insert(platform::PathText::lastComponent(inner));
                    }
                }
            }
        }
    }
    return names;
}

std::vector<CleanItem> loginItems(const ScanContext& context, const std::vector<InstalledApp>& apps,
                                  const Runtime& runtime) {
    std::vector<LegacyLoginItems::Entry> entries;
    try {
        if (!runtime.loginItemsReadable || !runtime.loginItemsReadable() || !runtime.captureLoginItems) return {};
        entries = runtime.captureLoginItems();
    } catch (const concurrency::CancellationError&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
    std::set<std::string> bundleNames;
    for (const auto& app : apps) bundleNames.insert(platform::PathText::lastComponent(app.path));
    const auto executables = executableNames(apps);
    std::vector<CleanItem> items;
    for (const auto& entry : entries) {
        if (!entry.path.starts_with("/")) continue;
        if (!isActionable(entry)) continue;
        if (context.ignoreList.contains(entry.path)) continue;
        if (!std::holds_alternative<Missing>(pathStatus(entry.path))) continue;
        const std::string name = platform::PathText::lastComponent(entry.path);
        if (bundleNames.count(name)) continue;
        if (auto bundle = enclosingBundle(entry.path); bundle && exists(*bundle)) continue;
        if (executables.count(name)) continue;
        CleanItem item;
        item.id = "broken-login:" + AppStartupItems::legacyEntryID(entry);
        item.name = entry.name;
        item.detail = tr("Missing: ") + CleanupSupport::displayPath(entry.path, context.home);
        item.size = 0;
        item.icon = ItemIcons::Symbol{"power"};
        item.action = ItemActions::Custom{"removeBrokenLoginItem"};
        item.selectedByDefault = true;
        item.tags = {"brokenStartupItem", "loginItem"};
        item.legacyLoginItem = entry;
        item.selectionReason = tr("Selected because the app this login item opens is no longer on your computer.");
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<CleanItem> launchAgents(const ScanContext& context, const std::vector<InstalledApp>& apps,
                                    const std::vector<Source>& sources, const Runtime& runtime) {
    struct Candidate {
        Source source;
        std::string path;
        std::string label;
        std::string program;
    };
    std::vector<Candidate> candidates;
    for (const auto& source : sources) {
        for (const auto& path : FileWalker::children(source.folder)) {
            if (path.size() < 6 || path.compare(path.size() - 6, 6, ".plist") != 0) continue;
            if (concurrency::isCancelled()) return {};
            if (context.ignoreList.contains(path)) continue;
            const auto plist = readPlist(path);
            if (!plist) continue;
            std::string jobLabel = label(*plist, path);
            if (jobLabel.starts_with("com.apple.")) continue;
            const auto status = programStatus(*plist, context.home);
            if (const auto* missing = std::get_if<Missing>(&status)) {
                candidates.push_back({source, path, std::move(jobLabel), missing->path});
            }
        }
    }
    if (candidates.empty()) return {};
    const auto executables = executableNames(apps);
    std::vector<CleanItem> items;
    for (const auto& candidate : candidates) {
        if (!candidate.program.empty()) {
            if (auto bundle = enclosingBundle(candidate.program); bundle && exists(*bundle)) continue;
            if (executables.count(platform::PathText::lastComponent(candidate.program))) continue;
        }
        std::optional<std::int32_t> pid;
        try {
            if (runtime.runningPID) pid = runtime.runningPID(candidate.source.domain + "/" + candidate.label);
        } catch (const std::exception&) {
            pid = std::nullopt;
        }
        if (pid) continue;
        CleanItem item;
        item.id = "broken-launch:" + candidate.path;
        item.name = candidate.label;
        item.detail = candidate.program.empty()
                          ? tr("No program is set")
                          : tr("Missing: ") + CleanupSupport::displayPath(candidate.program, context.home);
        item.paths = {candidate.path};
        item.size = (concurrency::isCancelled() || ProtectedLocations::blocksListing(candidate.path))
                        ? 0
                        : FileWalker::allocatedSize(candidate.path);
        if (!ProtectedLocations::blocksAccess(candidate.path)) {
            if (auto status = CleanupSupport::linkStatus(candidate.path)) {
                item.date = CleanupSupport::wholeSeconds(status->st_mtime);
            }
        }
        item.icon = ItemIcons::File{candidate.path};
        if (candidate.source.admin) {
            item.action = ItemActions::Remove{DeletionMode::delete_};
        } else {
            item.action = ItemActions::Custom{"removeBrokenLaunchAgent|" + candidate.source.domain};
        }
        item.selectedByDefault = !candidate.source.admin;
        item.requiresAdmin = candidate.source.admin;
        item.allowedRoot = candidate.source.folder;
        item.tags = {"brokenStartupItem", "launchAgent"};
        item.selectionReason =
            candidate.source.admin
                ? tr("Its program is gone. Only an administrator can remove this file, so select it yourself.")
                : tr("Selected because its program is gone and the job is not running. The file is moved to the "
                     "Trash.");
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace sorvanto::BrokenStartupItems
