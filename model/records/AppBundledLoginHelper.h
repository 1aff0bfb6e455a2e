#pragma once
// The scan-time record of one login helper carried in an application's
// "Contents/Library/LoginItems" folder.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {

struct AppBundledLoginHelper {
    // Path of the owning application bundle.
    std::string appPath;
    // Bundle identifier of the owning application.
    std::string appIdentifier;
    // Path of the helper bundle inside "Contents/Library/LoginItems".
    std::string helperPath;
    // The helper's bundle identifier; also its launchd label.
    std::string helperIdentifier;
    // Helper bundle path + "/Contents/MacOS/" + the helper's executable name.
    std::string executablePath;
    // SHA-256 of the executable file, lower-case hexadecimal.
    std::string executableDigest;
    // The helper bundle's code digest; absent when unsigned or unreadable.
    std::optional<std::string> helperCodeDigest;
    // Another installed application has the owner's bundle identifier at a different path.
    bool sharesIdentifierWithAnotherCopy = false;
    // The user id whose graphical session runs the helper.
    std::int64_t uid = 0;

    bool operator==(const AppBundledLoginHelper&) const = default;
    // Records are compared as sets by the uninstall validation.
    auto operator<=>(const AppBundledLoginHelper&) const = default;

    std::size_t hash() const {
        return hashFields(appPath, appIdentifier, helperPath, helperIdentifier, executablePath, executableDigest,
                          helperCodeDigest, sharesIdentifierWithAnotherCopy, uid);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppBundledLoginHelper);
