#pragma once
// Whether a walking scan may read the user's privacy-protected folders, taken once at the start
// of the scan so that no walk trips the platform's privacy consent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

struct ScanAccess {
    struct Folder {
        std::string path;
        bool readable = false;

        bool operator==(const Folder&) const = default;
        std::size_t hash() const { return hashFields(path, readable); }
    };

    // A folder whose reading may prompt, with the consent service that answers for it.
    struct PromptingFolder {
        std::string path;
        std::optional<std::string> service;

        bool operator==(const PromptingFolder&) const = default;
    };

    // The platform's private consent check: the result for a service name, where 0 means the
    // access is granted. It never asks the user.
    using Preflight = std::function<std::int32_t(const std::string& service)>;

    struct Runtime {
        std::function<std::string()> home;
        // Empty when the platform offers no consent check. This platform has none: its
        // privacy framework does not exist here, so the live runtime leaves it empty.
        Preflight preflight;
        // A fresh Full Disk Access probe (it also replaces the stored answer).
        std::function<bool()> hasFullDiskAccess;

        static Runtime live();
    };

    bool fullDiskAccess = true;
    std::vector<Folder> folders;  // empty when fullDiskAccess

    bool operator==(const ScanAccess&) const = default;

    // Full Disk Access and no folders.
    static ScanAccess unrestricted();

    // The access of this moment.
    static ScanAccess current();
    static ScanAccess current(const Runtime& runtime);

    // The nine folders under `home` that the platform guards, in a fixed order: the user's
    // Desktop, Documents and Downloads folders (platform/UserFolders.h), then six Library folders.
    static std::vector<PromptingFolder> promptingFolders(const std::string& home);

    // The unreadable folder that is `path` or contains it, compared as plain text; nothing when
    // none does.
    std::optional<std::string> blockedFolder(const std::string& path) const;

    // One localized text listing the display names of the folders: duplicates removed, sorted,
    // joined by the user's locale's list format ("Desktop and Documents").
    static std::string names(const std::vector<std::string>& paths);
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ScanAccess::Folder);
