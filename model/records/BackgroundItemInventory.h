#pragma once
// The system's record of login items and background registrations: one parsed dump of the
// registrations of every user, in the order the dump gives them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto::BackgroundItemInventory {

enum class Kind { application, loginItem, agent, daemon, unknown };

// The raw value, equal to the case name.
inline std::string toRaw(Kind kind) {
    switch (kind) {
        case Kind::application:
            return "application";
        case Kind::loginItem:
            return "loginItem";
        case Kind::agent:
            return "agent";
        case Kind::daemon:
            return "daemon";
        case Kind::unknown:
            return "unknown";
    }
    return {};
}

// One registration. Optional texts are absent when the dump has no value, an empty one or
// "(null)"; the others are kept exactly as the dump gives them.
struct Record {
    // The user whose section of the dump holds the record.
    std::int64_t uid = 0;
    // The registration's UUID in canonical upper-case form.
    std::string uuid;
    // Never empty.
    std::string identifier;
    std::optional<std::string> parentIdentifier;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> url;
    std::optional<std::string> executablePath;
    Kind kind = Kind::unknown;
    bool enabled = false;
    bool allowed = false;
    std::optional<std::string> name;
    // The dump's type and disposition texts as given.
    std::string typeDescription;
    std::string disposition;

    bool operator==(const Record&) const = default;
    std::size_t hash() const {
        return hashFields(uid, uuid, identifier, parentIdentifier, bundleIdentifier, url, executablePath, kind, enabled,
                          allowed, name, typeDescription, disposition);
    }
};

struct Snapshot {
    // In the order of their first appearance in the dump.
    std::vector<Record> records;

    // The records of one user, in order.
    std::vector<Record> recordsOf(std::int64_t uid) const {
        std::vector<Record> result;
        for (const auto& record : records) {
            if (record.uid == uid) result.push_back(record);
        }
        return result;
    }

    bool operator==(const Snapshot&) const = default;
};

}  // namespace sorvanto::BackgroundItemInventory

SORVANTO_STD_HASH(sorvanto::BackgroundItemInventory::Record);
