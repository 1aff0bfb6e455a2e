/*
 * Works out which account a Chromium-family profile is signed in to and whether a given kind of
 * its data is synced. The read step loads the profile's two JSON files and hands them to parse,
 * which touches no files and tries several places in them for the account and the sync flag. The
 * syncs query then answers from the resulting state alone, through the table that maps trace kinds
 * to sync data types. Missing or mistyped values fall through to the next source or a default.
 */
#include "modules/privacy/ChromiumSyncState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"

namespace sorvanto {

namespace {

constexpr std::size_t kObjectFileLimit = 33'554'431;

// The member `key` of an object when it is of the wanted kind; null otherwise.
const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer leads into `object` itself, so it is valid only while that document lives
    // unchanged.
    return it == object.end() ? nullptr : &*it;
}

const nlohmann::json* objectMember(const nlohmann::json& object, const std::string& key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// Accepts a null object, so parse can pass on a failed lookup unchecked; a value of another type
// counts as missing.
std::optional<std::string> stringMember(const nlohmann::json* object, const std::string& key) {
    if (object == nullptr) return std::nullopt;
    const auto* value = member(*object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// No value is distinct from false: parse moves on to its next source only when no boolean is
// recorded.
std::optional<bool> boolMember(const nlohmann::json* object, const std::string& key) {
    if (object == nullptr) return std::nullopt;
    const auto* value = member(*object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& ChromiumSyncState::itemTypes() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"history", {"typed_urls", "history"}},
        {"searchQueries", {"typed_urls", "history"}},
        {"autofill", {"autofill"}},
        {"passwords", {"passwords"}},
        {"session", {"tabs", "saved_tab_groups"}},
    };
    return table;
}

nlohmann::json ChromiumSyncState::readObject(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name; the regular-file check below
    // then turns it away.
    platform::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return nullptr;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    if (static_cast<std::uint64_t>(status.st_size) > kObjectFileLimit) return nullptr;
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The file can grow after fstat, so the limit is checked again on the bytes really read.
        if (bytes.size() > kObjectFileLimit) return nullptr;
    }
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // turns into null.
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return nullptr;
    return value;
}

ChromiumSyncState ChromiumSyncState::read(const std::string& profilePath) {
    const auto slash = profilePath.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : profilePath.substr(0, slash);
    const std::string name = slash == std::string::npos ? profilePath : profilePath.substr(slash + 1);
    // For ".../google-chrome/Default" this reads Default/Preferences and google-chrome/Local
    // State, and "Default" is the key into the latter's info_cache.
    return parse(readObject(profilePath + "/Preferences"), readObject(parent + "/Local State"), name);
}

ChromiumSyncState ChromiumSyncState::parse(const nlohmann::json& preferences, const nlohmann::json& localState,
                                           const std::string& profileName) {
    ChromiumSyncState state;

    const nlohmann::json* firstAccount = nullptr;
    if (const auto* list = member(preferences, "account_info"); list != nullptr && list->is_array() && !list->empty()) {
        if ((*list)[0].is_object()) firstAccount = &(*list)[0];
    }
    const nlohmann::json* profileEntry = nullptr;
    if (const auto* profile = objectMember(localState, "profile")) {
        if (const auto* cache = objectMember(*profile, "info_cache")) profileEntry = objectMember(*cache, profileName);
    }
    const nlohmann::json* services = nullptr;
    if (const auto* google = objectMember(preferences, "google")) services = objectMember(*google, "services");

    // The first non-empty text wins, so an empty email falls through to user_name and then to the
    // two older-style keys under google.services.
    for (const auto& candidate : {stringMember(firstAccount, "email"), stringMember(profileEntry, "user_name"),
                                  stringMember(services, "last_username"), stringMember(services, "username")}) {
        if (candidate && !candidate->empty()) {
            state.account = candidate;
            break;
        }
    }

    // Static because `sync` may point to it; the loops below then need no null check.
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* sync = objectMember(preferences, "sync");
    if (sync == nullptr) sync = &empty;

    bool setUpFallback = false;
    // A completed setup without a "requested" flag counts as syncing; an explicit false there does
    // not.
    if (boolMember(sync, "has_setup_completed") == true) setUpFallback = boolMember(sync, "requested").value_or(true);

    // Without an account nothing can be syncing, whatever the flags say. Otherwise the profile's
    // entry in Local State outranks Preferences, and the setup flags decide only when neither
    // holds a consent flag.
    if (!state.account) {
        state.isSyncing = false;
    } else if (const auto consented = boolMember(profileEntry, "is_consented_primary_account")) {
        state.isSyncing = *consented;
    } else if (const auto consentedToSync = boolMember(services, "consented_to_sync")) {
        state.isSyncing = *consentedToSync;
    } else {
        state.isSyncing = setUpFallback;
    }
    state.syncsEverything = boolMember(sync, "keep_everything_synced").value_or(false);

    for (const auto& [key, value] : sync->items()) {
        if (value.is_boolean()) state.selectedTypes[key] = value.get<bool>();
    }
    if (const auto* perAccount = objectMember(*sync, "selected_types_per_account")) {
        for (const auto& [account, choices] : perAccount->items()) {
            (void)account;
            if (!choices.is_object()) continue;
            for (const auto& [key, value] : choices.items()) {
                if (!value.is_boolean()) continue;
                // Both spellings must meet under one key: "sync.passwords" becomes "passwords", as
                // itemTypes() spells it.
                const std::string type = key.rfind("sync.", 0) == 0 ? key.substr(5) : key;
                const auto existing = state.selectedTypes.find(type);
                const bool before = existing != state.selectedTypes.end() && existing->second;
                // A type counts as selected if any source selects it: false at the top level, true
                // for one account and false for the next ends as true.
                state.selectedTypes[type] = value.get<bool>() || before;
            }
        }
    }
    return state;
}

bool ChromiumSyncState::syncs(const std::string& kind) const {
    if (!isSyncing) return false;
    const auto types = itemTypes().find(kind);
    // Checked before syncsEverything, so a kind outside the table, such as cookies, is not
    // reported as synced even then.
    if (types == itemTypes().end()) return false;
    if (syncsEverything) return true;
    bool anyPresent = false;
    for (const auto& type : types->second) {
        const auto found = selectedTypes.find(type);
        if (found == selectedTypes.end()) continue;
        anyPresent = true;
        if (found->second) return true;
    }
    // With no recorded choice for any of the types, the data is taken as synced. For "session",
    // tabs = false with saved_tab_groups absent gives false; both absent gives true.
    return !anyPresent;
}

}  // namespace sorvanto
