#pragma once
// One app extension inside an application bundle, with the registration state the system's
// extension registry holds for it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/Hashing.h"
#include "platform/Localization.h"

namespace sorvanto {

struct AppExtensionRecord {
    // The registration state of one extension.
    enum class Election { enabled, disabled, superseded, defaultUse, unknown, notRegistered };

    static constexpr std::array<Election, 6> kAllElections = {
        Election::enabled,    Election::disabled, Election::superseded,
        Election::defaultUse, Election::unknown,  Election::notRegistered,
    };

    // "CFBundleIdentifier" of the extension.
    std::string bundleID;
    // Path of the ".appex" bundle, as found below the application; the record's identity.
    std::string path;
    // The extension point identifier.
    std::string extensionPoint;
    Election election = Election::unknown;

    const std::string& id() const { return path; }

    static std::optional<Election> electionFromRaw(const std::string& raw);

    // The localised text of the registration state.
    std::string status() const;

    bool operator==(const AppExtensionRecord&) const = default;

    std::size_t hash() const { return hashFields(bundleID, path, extensionPoint, election); }
};

inline std::string toRaw(AppExtensionRecord::Election election) {
    using E = AppExtensionRecord::Election;
    switch (election) {
        case E::enabled:
            return "enabled";
        case E::disabled:
            return "disabled";
        case E::superseded:
            return "superseded";
        case E::defaultUse:
            return "defaultUse";
        case E::unknown:
            return "unknown";
        case E::notRegistered:
            return "notRegistered";
    }
    return {};
}

inline std::optional<AppExtensionRecord::Election> AppExtensionRecord::electionFromRaw(const std::string& raw) {
    for (Election election : kAllElections) {
        if (toRaw(election) == raw) return election;
    }
    return std::nullopt;
}

inline std::string AppExtensionRecord::status() const {
    switch (election) {
        case Election::enabled:
            return tr("Enabled registration");
        case Election::disabled:
            return tr("Disabled registration");
        case Election::superseded:
            return tr("Superseded registration");
        case Election::defaultUse:
            return tr("Uses the system default");
        case Election::unknown:
            return tr("Registration could not be checked");
        case Election::notRegistered:
            return tr("Not registered");
    }
    return {};
}

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppExtensionRecord);
