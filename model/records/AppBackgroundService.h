#pragma once
// The scan-time record of one launchd job of an application: what its property list says, where
// its program is, in which domain it runs, and the digests that later prove nothing changed.

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/Hashing.h"
#include "model/records/PrivilegedHelperProof.h"

namespace sorvanto {

struct AppBackgroundService {
    // Absolute path of the job's property list, exactly as it was read.
    std::string plistPath;
    // The job's "Label".
    std::string label;
    // Absolute path of the job's executable.
    std::string programPath;
    // "system" for a daemon, "gui/<uid>" otherwise.
    std::string domain;
    // Stopping the job must run as administrator.
    bool requiresAdministrator = false;
    // SHA-256 of the property list's bytes, 64 lower-case hexadecimal digits.
    std::string digest;
    // Paths of the applications the job belongs to.
    std::set<std::string> owners;
    // SHA-256 of the program file; recorded for privileged helpers only.
    std::optional<std::string> executableDigest;
    // Evidence that a privileged helper belongs to the application; privileged helpers only.
    std::optional<PrivilegedHelperProof> helperProof;

    // A label the application may act on: not empty, not the platform vendor's, at most 1,023
    // bytes, and only ASCII letters, digits, ".", "_" and "-".
    static bool validLabel(std::string_view label) {
        if (label.empty() || label.size() > 1023 || label.substr(0, 10) == "com.apple.") return false;
        for (char c : label) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '.' || c == '_' || c == '-';
            if (!allowed) return false;
        }
        return true;
    }

    bool operator==(const AppBackgroundService&) const = default;
    // Records are compared as sets by the uninstall validation.
    auto operator<=>(const AppBackgroundService&) const = default;

    std::size_t hash() const {
        return hashFields(plistPath, label, programPath, domain, requiresAdministrator, digest, owners,
                          executableDigest, helperProof);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppBackgroundService);
