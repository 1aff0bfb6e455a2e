#pragma once
// What kind of storage a run freed, as recorded in the activity history.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanto {

enum class StorageKind {
    systemJunk,     // caches, logs and other system junk
    personalFiles,  // the user's own files (large files, Space Map removals)
    applications,   // removed applications and their files
    cloud,          // cloud storage; no module records it
    none,           // the run freed no storage of its own kind (protection, maintenance)
};

inline constexpr std::array<StorageKind, 5> kAllStorageKinds{
    StorageKind::systemJunk, StorageKind::personalFiles, StorageKind::applications,
    StorageKind::cloud,      StorageKind::none,
};

inline std::string toRaw(StorageKind kind) {
    switch (kind) {
        case StorageKind::systemJunk:
            return "systemJunk";
        case StorageKind::personalFiles:
            return "personalFiles";
        case StorageKind::applications:
            return "applications";
        case StorageKind::cloud:
            return "cloud";
        case StorageKind::none:
            return "none";
    }
    return "none";
}

// Strict and case-sensitive: only the five raw values give a kind.
inline std::optional<StorageKind> storageKindFromRaw(std::string_view raw) {
    for (auto kind : kAllStorageKinds) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

}  // namespace sorvanto
