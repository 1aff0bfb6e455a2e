#include "permissions/AutomationAccess.h"

namespace sorvanto::AutomationAccess {

Status fromCode(std::int32_t code) {
    switch (code) {
        case kNoError:
            return Granted{};
        case kEventNotPermitted:
            return Denied{};
        case kEventWouldRequireUserConsent:
            return NeedsConsent{};
        case kProcessNotFound:
            return TargetNotRunning{};
        default:
            return OtherError{code};
    }
}

Runtime Runtime::live() {
    return Runtime{
        .determinePermission = [](const std::string& bundleIdentifier) -> std::optional<std::int32_t> {
            if (bundleIdentifier.empty()) return std::nullopt;
            return kProcessNotFound;
        },
    };
}

Status status(const std::string& bundleIdentifier) { return status(bundleIdentifier, Runtime::live()); }

Status status(const std::string& bundleIdentifier, const Runtime& runtime) {
    const std::optional<std::int32_t> code =
        runtime.determinePermission ? runtime.determinePermission(bundleIdentifier) : std::nullopt;
    if (!code) return OtherError{kNoTargetDescriptor};
    return fromCode(*code);
}

}  // namespace sorvanto::AutomationAccess
