#pragma once
// The injectable launchd and login-item operations of the broken-startup-item finders. The
// defaults are the live operations.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/records/LegacyLoginItems.h"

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
std::optional<std::int32_t> livePID(const std::string& target);
// The first line "pid = N" with N a positive 32-bit decimal.
std::optional<std::int32_t> parsePID(const std::string& output);
// `launchctl bootout TARGET` (10 s); the outcome is not examined.
void liveBootout(const std::string& target);
// The entry is still what was captured: name and path well formed and the path's normalised
// and fully resolved forms equal the captured canonical path.
bool isActionable(const LegacyLoginItems::Entry& entry);
// The default login-item removal.
void removeLoginItem(const LegacyLoginItems::Entry& entry);

}  // namespace sorvanto::BrokenStartupItems
