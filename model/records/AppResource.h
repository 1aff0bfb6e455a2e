#pragma once
// One file, folder or registration that belongs to one or more installed applications, with the
// reasons it is believed to belong to them and what must be checked before it is removed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/records/AppBackgroundService.h"
#include "model/records/AppBundledLoginHelper.h"
#include "model/records/AppFileKind.h"
#include "model/records/AppLoginService.h"
#include "model/records/AppOwnershipEvidence.h"
#include "model/records/AppResetOptions.h"
#include "platform/Hashing.h"
#include "platform/Localization.h"
#include "model/records/PrivilegedHelperProof.h"

namespace sorvanto {

// How the attribution of a leftover of a removed application was proven. The strength that
// picks an item's confidence is not the declaration order: see strength().
enum class AppLeftoverConfidence {
    unverified,
    review,
    corroborated,
    containerMetadata,
    missingProgram,
};

inline constexpr std::array<AppLeftoverConfidence, 5> kAllAppLeftoverConfidences = {
    AppLeftoverConfidence::unverified,     AppLeftoverConfidence::review,
    AppLeftoverConfidence::corroborated,   AppLeftoverConfidence::containerMetadata,
    AppLeftoverConfidence::missingProgram,
};

// The raw value, equal to the case name.
inline std::string toRaw(AppLeftoverConfidence confidence) {
    switch (confidence) {
        case AppLeftoverConfidence::unverified:
            return "unverified";
        case AppLeftoverConfidence::review:
            return "review";
        case AppLeftoverConfidence::corroborated:
            return "corroborated";
        case AppLeftoverConfidence::containerMetadata:
            return "containerMetadata";
        case AppLeftoverConfidence::missingProgram:
            return "missingProgram";
    }
    return {};
}

inline std::optional<AppLeftoverConfidence> appLeftoverConfidenceFromRaw(const std::string& raw) {
    for (AppLeftoverConfidence confidence : kAllAppLeftoverConfidences) {
        if (toRaw(confidence) == raw) return confidence;
    }
    return std::nullopt;
}

// Higher is stronger. A launch agent whose program is gone ranks between a single sighting and
// an identifier corroborated in separate folders.
inline int strength(AppLeftoverConfidence confidence) {
    switch (confidence) {
        case AppLeftoverConfidence::unverified:
            return 0;
        case AppLeftoverConfidence::review:
            return 1;
        case AppLeftoverConfidence::missingProgram:
            return 2;
        case AppLeftoverConfidence::corroborated:
            return 3;
        case AppLeftoverConfidence::containerMetadata:
            return 4;
    }
    return 0;
}

inline std::string title(AppLeftoverConfidence confidence) {
    switch (confidence) {
        case AppLeftoverConfidence::unverified:
            return tr("Unverified ownership \u2014 kept");
        case AppLeftoverConfidence::review:
            return tr("Found in one place only \u2014 review before removing");
        case AppLeftoverConfidence::corroborated:
            return tr("Same identifier in separate data folders");
        case AppLeftoverConfidence::containerMetadata:
            return tr("Container identity verified");
        case AppLeftoverConfidence::missingProgram:
            return tr("Background service whose program is gone");
    }
    return {};
}

// The identifier, confidence and revision proof of a leftover of a removed application.
struct AppLeftoverProof {
    // The lower-case identifier of the removed application the file was attributed to.
    std::string identifier;
    AppLeftoverConfidence confidence = AppLeftoverConfidence::unverified;
    // The file's measured revision at scan time; absent when it could not be measured.
    std::optional<std::string> revision;
    // The digest of the verified sandbox container the file is; absent otherwise.
    std::optional<std::string> metadataDigest;

    bool operator==(const AppLeftoverProof&) const = default;

    std::size_t hash() const { return hashFields(identifier, confidence, revision, metadataDigest); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppLeftoverProof);

namespace sorvanto {

struct AppResource {
    // Absolute path as found (not resolved); also the resource's identity in selections.
    std::string path;
    AppFileKind kind = AppFileKind::supportingFiles;
    // Bytes; 0 until measured.
    std::int64_t size = 0;
    // The reasons the resource belongs to its owners; may be empty.
    std::set<AppOwnershipEvidence> evidence;
    // One key per claimant (an application's bundle path, or a removed application's placeholder
    // key); more than one means the resource is shared.
    std::set<std::string> owners;
    // The folder the resource must lie inside when it is removed.
    std::string allowedRoot;
    // The normalised form of `path`, taken when the resource was found.
    std::string canonicalPath;
    // Keep reason: a sentence ending in " — kept". A resource with one is never removed.
    std::optional<std::string> protectionReason;
    // Installer packages whose receipts list this path.
    std::set<std::string> packageIDs;
    // Launchd jobs defined by or running from this resource, checked and stopped before removal.
    std::vector<AppBackgroundService> backgroundServices;
    // Proof that a privileged helper belongs to its owner.
    std::optional<PrivilegedHelperProof> helperProof;
    // Login-item services of the application, checked before removal.
    std::vector<AppLoginService> loginServices;
    // Login helpers inside the application bundle, checked before removal.
    std::vector<AppBundledLoginHelper> bundledLoginHelpers;
    // The system background-item inventory was available and consulted (application bundle only).
    bool startupInventoryChecked = false;
    // Proof of a leftover of a removed application.
    std::optional<AppLeftoverProof> leftoverProof;
    // For cache folders derived inside another resource: the path of that owning resource.
    std::optional<std::string> resetOwnerPath;

    const std::string& id() const { return path; }

    // Left for the user to judge: one owner, no keep reason, and no strong evidence (no evidence
    // at all counts as none). Shared and kept resources explain themselves instead.
    bool needsReview() const;
    // The sentence shown beside the resource: its keep reason, the sharing, or the evidence titles
    // in raw-value order followed by its installer packages and the jobs and login helpers checked
    // before removal, joined with " · ".
    std::string explanation() const;
    // The class of data a reset sees in the resource, from the resource alone; nothing when it
    // is not data: the application bundle, code, jobs, helpers and login items, plug-ins,
    // installers, and anything outside the well-known data folders of a Library.
    std::optional<AppResetDataKind> resetDataKind() const;

    bool operator==(const AppResource&) const = default;

    std::size_t hash() const {
        return hashFields(path, kind, size, evidence, owners, allowedRoot, canonicalPath, protectionReason, packageIDs,
                          backgroundServices, helperProof, loginServices, bundledLoginHelpers, startupInventoryChecked,
                          leftoverProof, resetOwnerPath);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppResource);
