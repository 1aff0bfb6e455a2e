#pragma once
// Startup items whose program is gone: legacy login items that open a missing application and
// launchd property lists whose program no longer exists and whose job is not running. Also the
// injectable launchd and login-item operations the finders use (the defaults are the live
// operations) and the readers the removal re-runs just before it acts.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "model/records/InstalledApp.h"
#include "model/records/LegacyLoginItems.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::BrokenStartupItems {

// The login-item errors the removal passes on.
class LoginItemsError : public std::runtime_error {
public:
    enum class Kind { scriptFailed, automationDenied };
    LoginItemsError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind kind;
};

struct Runtime {
    // "domain/label" to the job's process id, when it runs.
    std::function<std::optional<std::int32_t>(const std::string&)> runningPID;
    std::function<void(const std::string&)> bootout;
    std::function<bool()> loginItemsReadable;
    std::function<std::vector<LegacyLoginItems::Entry>()> captureLoginItems;
    std::function<void(const LegacyLoginItems::Entry&)> removeLoginItem;
    std::function<void(const std::string&)> trash;

    // Every member at its live default.
    Runtime();
};

// `launchctl print TARGET` (5 s); nothing when it fails or prints no positive "pid = " line.
// The tool is this platform's service manager command (the installed stand-in) unless named.
std::optional<std::int32_t> livePID(const std::string& target);
std::optional<std::int32_t> livePID(const std::string& target, const std::string& launchctlPath);
// The first line "pid = N" with N a positive 32-bit decimal.
std::optional<std::int32_t> parsePID(const std::string& output);
// `launchctl bootout TARGET` (10 s); the outcome is not examined.
void liveBootout(const std::string& target);
void liveBootout(const std::string& target, const std::string& launchctlPath);
// The entry is still what was captured: name and path well formed and the path's normalised
// and fully resolved forms equal the captured canonical path.
bool isActionable(const LegacyLoginItems::Entry& entry);
// The default login-item removal.
void removeLoginItem(const LegacyLoginItems::Entry& entry);

// One launch folder to inspect.
struct Source {
    std::string folder;
    bool admin = false;
    std::string domain;
    bool operator==(const Source&) const = default;
};

// The judgement of a path or of a job's program. Only `Missing` counts as broken.
struct Present {
    bool operator==(const Present&) const = default;
};
struct Missing {
    std::string path;  // empty: no program is named
    bool operator==(const Missing&) const = default;
};
struct Unverifiable {
    bool operator==(const Unverifiable&) const = default;
};
using ProgramStatus = std::variant<Present, Missing, Unverifiable>;

// What the removal raises when the item no longer stands for a broken startup item.
class ActionError : public std::runtime_error {
public:
    enum class Kind { notBroken, invalidItem };
    static ActionError notBroken(const std::string& name);
    static ActionError invalidItem();
    Kind kind;
    std::string name;
    bool operator==(const ActionError& other) const {
        return kind == other.kind && (kind != Kind::notBroken || name == other.name);
    }

private:
    ActionError(Kind kind, std::string name, const std::string& message)
        : std::runtime_error(message), kind(kind), name(std::move(name)) {}
};

// The user's launch agents, the computer's launch agents and its launch daemons.
std::vector<Source> sources(const std::string& home);
// The property list at `path` when it is a regular file (a link is not followed) holding a
// dictionary; read through the size-capped reader.
std::optional<platform::codesign::PropertyList> readPlist(const std::string& path);
// "Label" when it is non-empty text, else the file name without its extension.
std::string label(const platform::codesign::PropertyList& plist, const std::string& path);
ProgramStatus programStatus(const platform::codesign::PropertyList& plist, const std::string& home);
ProgramStatus pathStatus(const std::string& path);
// The names under which the applications' programs may still be started.
std::set<std::string> executableNames(const std::vector<InstalledApp>& apps);

// Login items whose target is gone; never throws.
std::vector<CleanItem> loginItems(const ScanContext& context, const std::vector<InstalledApp>& apps,
                                  const Runtime& runtime);
// Launch agents and daemons whose program is gone and whose job is not running; never throws.
std::vector<CleanItem> launchAgents(const ScanContext& context, const std::vector<InstalledApp>& apps,
                                    const std::vector<Source>& sources, const Runtime& runtime);

}  // namespace sorvanto::BrokenStartupItems
