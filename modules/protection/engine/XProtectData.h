#pragma once
// An immutable snapshot of the system's XProtect data: the developer teams and code hashes the
// Gatekeeper database blocks, the Safari extensions XProtect blocks, the legacy signatures of
// XProtect.plist, the two YARA rule files and the data version. Read only; cached per resources
// folder and read again only when one of its five source files changes.
//
// This platform keeps no such folder: the live folder (under the system paths) is missing, so
// the live snapshot is empty and the engine relies on the application's own rule resource. A
// Mac-shaped tree the system paths point at may hold one.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/protection/engine/XProtectSignature.h"

namespace sorvanto {

struct XProtectData {
    struct BlockedExtension {
        std::string bundleID;
        std::optional<std::string> teamID;
        bool operator==(const BlockedExtension&) const = default;
    };

    std::string resources;
    std::optional<std::string> version;
    std::set<std::string> blockedTeams;
    std::set<std::string> blockedCodeHashes;
    std::vector<BlockedExtension> blockedExtensions;
    std::shared_ptr<const XProtectSignatureSet> signatureSet = XProtectSignatureSet::empty();
    int yaraRuleCount = 0;
    int scriptRuleCount = 0;
    // Source files present but unusable, each at most once, in the order "gk.db",
    // "XProtect.meta.plist", "XProtect.plist".
    std::vector<std::string> issues;
    // How many of the five source files exist in the folder (none on a system that keeps no
    // such data).
    int sourceFiles = 0;

    // The system's folder, "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/
    // Resources" under the current system paths.
    static std::string systemResources();

    // The cached snapshot of the folder, read again when its change key differs.
    static XProtectData current(const std::string& resources);
    // Reads every source without the cache.
    static XProtectData load(const std::string& resources);
    // The five source files' status, joined: the cache's change key.
    static std::string changeKey(const std::string& resources);
    // Rule declarations counted in a rule file (informative only).
    static int countYaraRules(const std::string& path);

    struct GatekeeperData {
        std::set<std::string> teams;
        std::set<std::string> hashes;
        std::optional<std::string> issue;
    };
    static GatekeeperData readGatekeeperDatabase(const std::string& path);

    // "<resources>/XProtect.yara" when it exists (a final link not followed), else nothing.
    std::vector<std::string> programRuleFiles() const;
    // "<resources>/XPScripts.yr" under the same rule.
    std::vector<std::string> scriptRuleFiles() const;

    bool isBlockedExtension(const std::string& bundleID, const std::optional<std::string>& teamID) const;
    // A member of `hashes` that is blocked, in the set's order.
    std::optional<std::string> blockedHash(const std::set<std::string>& hashes) const;

    // The largest XProtect.plist read.
    static constexpr std::int64_t kMaximumSignatureFileSize = 0xFFFFFF;
    // Rows read per Gatekeeper table at most.
    static constexpr int kMaximumRows = 1'000'000;
};

}  // namespace sorvanto
