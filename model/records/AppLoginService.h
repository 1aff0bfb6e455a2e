#pragma once
// The proven link between one installed application, one helper bundle inside it and one
// login-item registration of the system, captured at scan time.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Hashing.h"

namespace sorvanto {

struct AppLoginService {
    // Path of the application bundle, as in its inventory record.
    std::string appPath;
    // The application's bundle identifier.
    std::string appIdentifier;
    // The application's code digest at discovery.
    std::string appCodeDigest;
    // Path of the helper bundle: the application path, "/", and the registration's relative URL.
    std::string helperPath;
    // The helper's bundle identifier, which is also its launchd label.
    std::string helperIdentifier;
    // The helper bundle's code digest at discovery.
    std::string helperCodeDigest;
    // Path of the helper's main executable.
    std::string executablePath;
    // Lower-case hexadecimal SHA-256 of the executable file at discovery.
    std::string executableDigest;
    // The registration's UUID text, as the registration data gives it.
    std::string registrationUUID;
    // The registration's identifier ("4." followed by the helper's bundle identifier).
    std::string registrationIdentifier;
    // The identifier of the application's own registration, the helper's parent.
    std::string parentIdentifier;
    // The user id whose registrations were read.
    std::int64_t uid = 0;

    bool operator==(const AppLoginService&) const = default;
    // Records are compared as sets by the uninstall validation.
    auto operator<=>(const AppLoginService&) const = default;

    std::size_t hash() const {
        return hashFields(appPath, appIdentifier, appCodeDigest, helperPath, helperIdentifier, helperCodeDigest,
                          executablePath, executableDigest, registrationUUID, registrationIdentifier, parentIdentifier,
                          uid);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppLoginService);
