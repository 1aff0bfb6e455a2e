#pragma once
// Whether this application may drive another one with Apple events, asked without ever
// prompting the user.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace sorvanto::AutomationAccess {

struct Granted {
    bool operator==(const Granted&) const = default;
};
struct Denied {
    bool operator==(const Denied&) const = default;
};
struct NeedsConsent {
    bool operator==(const NeedsConsent&) const = default;
};
struct TargetNotRunning {
    bool operator==(const TargetNotRunning&) const = default;
};
struct OtherError {
    std::int32_t code = 0;
    bool operator==(const OtherError&) const = default;
};

using Status = std::variant<Granted, Denied, NeedsConsent, TargetNotRunning, OtherError>;

inline constexpr std::int32_t kNoError = 0;
inline constexpr std::int32_t kEventNotPermitted = -1743;
inline constexpr std::int32_t kEventWouldRequireUserConsent = -1744;
inline constexpr std::int32_t kProcessNotFound = -600;
inline constexpr std::int32_t kNoTargetDescriptor = -1;

// The status a result code of the platform's permission check stands for.
Status fromCode(std::int32_t code);

inline bool isGranted(const Status& status) { return std::holds_alternative<Granted>(status); }

struct Runtime {
    // The platform's permission check for the application with the bundle identifier, never
    // asking the user: its result code, or nothing when no event target could be made for it.
    std::function<std::optional<std::int32_t>(const std::string& bundleIdentifier)> determinePermission;

    // This platform has no Apple events: every application answers as one that is not running,
    // and no target can be made for an empty identifier.
    static Runtime live();
};

Status status(const std::string& bundleIdentifier);
Status status(const std::string& bundleIdentifier, const Runtime& runtime);

}  // namespace sorvanto::AutomationAccess
