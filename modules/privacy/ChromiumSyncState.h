#pragma once
// The account and sync state of one Chromium-family profile, read from its "Preferences" and the
// browser's "Local State": whether a trace kind's data is synced with an account, which cleaning
// here would not remove from the account.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto {

struct ChromiumSyncState {
    std::optional<std::string> account;
    bool isSyncing = false;
    bool syncsEverything = false;
    std::map<std::string, bool> selectedTypes;

    // The Chromium sync data types that carry each trace kind's data, in table order. Cookies and
    // downloads are never synced.
    static const std::map<std::string, std::vector<std::string>>& itemTypes();

    // Never fails: a missing, oversized (32 MiB or more) or unparsable file, or one whose top
    // level is not an object, counts as an empty object.
    static ChromiumSyncState read(const std::string& profilePath);
    // `preferences` and `localState` are objects or null (absent).
    static ChromiumSyncState parse(const nlohmann::json& preferences, const nlohmann::json& localState,
                                   const std::string& profileName);
    // The decoded object of a file, or null.
    static nlohmann::json readObject(const std::string& path);

    bool syncs(const std::string& kind) const;

    bool operator==(const ChromiumSyncState&) const = default;
};

}  // namespace sorvanto
