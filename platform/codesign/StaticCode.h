#pragma once
// Code on disk, judged by its embedded signature: a Mach-O file (thin or universal) or a
// bundle whose main executable is one. Gives the signing information and checks validity
// at the depth the caller chooses, optionally against a requirement.

#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/DataSource.h"
#include "platform/codesign/Directory.h"
#include "platform/codesign/EmbeddedSignature.h"
#include "platform/codesign/MachOFile.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/ResourceSeal.h"
#include "platform/codesign/TrustSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::codesign {

// Validation flags, with the values the platform's code-signing interface gives them.
namespace validation {
inline constexpr std::uint32_t checkAllArchitectures = 1;
inline constexpr std::uint32_t doNotValidateExecutable = 2;
inline constexpr std::uint32_t doNotValidateResources = 4;
inline constexpr std::uint32_t basicValidateOnly = doNotValidateExecutable | doNotValidateResources;
inline constexpr std::uint32_t checkNestedCode = 8;
inline constexpr std::uint32_t strictValidate = 16;
}  // namespace validation

enum class ValidityStatus {
    valid,
    notSigned,
    invalidSignature,
    invalidInfoPlist,
    resourcesInvalid,
    nestedCodeInvalid,
    requirementUnsatisfied,
};

struct Validity {
    ValidityStatus status = ValidityStatus::valid;
    std::string detail;

    bool ok() const { return status == ValidityStatus::valid; }
    // A one-line description of the outcome, as a command-line tool prints it.
    std::string message() const;
};

struct SigningInformation {
    std::optional<std::string> identifier;
    std::optional<std::string> teamID;
    // The code-directory hash (first 20 bytes) of the strongest code directory.
    std::optional<Bytes> unique;
    // The signer's certificate chain, leaf first; empty for ad hoc or unsigned code.
    std::vector<Certificate> certificates;
    // The entitlements property list, as signed.
    std::optional<Bytes> entitlements;

    // Details for display.
    bool hasSignature = false;
    bool adhoc = false;
    std::string mainExecutable;
    std::string format;
    std::optional<CodeDirectory> codeDirectory;  // the strongest one
    std::vector<CodeDirectory> codeDirectories;  // all of them, slot 0 first
    std::uint64_t cmsSize = 0;
    std::optional<std::size_t> infoPlistEntries;
    std::optional<std::size_t> sealedResourceFiles;
    std::optional<std::size_t> sealedResourceRules;
    std::optional<std::size_t> requirementCount;
    std::size_t requirementsSize = 0;
};

class StaticCode {
public:
    // Nothing when the path does not exist or names nothing that can hold code (a plain
    // folder, a device). Links in the path are followed.
    static std::optional<StaticCode> create(const std::string& path);
    // Standalone code (no bundle) read from any source, named `path` for display.
    static StaticCode fromSource(std::shared_ptr<const DataSource> source, const std::string& path);

    const std::string& path() const { return path_; }
    bool isBundle() const { return bundle_.has_value(); }

    // Narrows the code to the slice of one architecture ("arm64", "x86_64", ... as
    // MachOSlice::architectureName spells it), as when the platform is asked about one
    // architecture of a universal file: from then on that slice alone is described and checked.
    // False, and nothing changed, when the code has no slice of that name.
    bool restrictToArchitecture(const std::string& name);

    SigningInformation signingInformation() const;

    Validity checkValidity(std::uint32_t flags, const Requirement* requirement = nullptr,
                           const TrustSettings& trust = TrustSettings::current()) const;

private:
    struct Bundle {
        Directory root;
        Directory base;
        std::string basePath;        // absolute
        std::string kind;            // "app bundle", "framework", "bundle"
        std::string infoPlistName;   // relative to base
        std::string executableName;  // relative to base; empty when none is declared
        std::optional<Bytes> infoPlist;
    };
    struct Slice {
        MachOSlice slice;
        std::optional<EmbeddedSignature> signature;
        std::string problem;
        std::optional<CmsSignature> cms;
    };
    struct SliceOutcome;

    Validity checkValidity(std::uint32_t flags, const Requirement* requirement, const TrustSettings& trust,
                           int depth) const;
    Validity checkSlice(const Slice& s, std::uint32_t flags, SliceOutcome& outcome) const;
    Validity checkPages(const Slice& s) const;
    Validity checkResources(const std::vector<const Slice*>& checked, std::uint32_t flags, const TrustSettings& trust,
                            int depth) const;
    bool nestedMatches(const std::string& absolutePath, const SealedResource& entry, std::uint32_t flags,
                       const TrustSettings& trust, int depth) const;
    const Slice* preferred() const;
    RequirementContext contextOf(const Slice& s, const TrustSettings& trust) const;

    std::string path_;
    std::optional<Bundle> bundle_;
    std::string executablePath_;
    void readStructure();

    std::shared_ptr<const DataSource> file_;
    bool malformed_ = false;  // Mach-O magic, broken structure
    std::string problem_;
    bool isFat_ = false;
    std::vector<Slice> slices_;
};

}  // namespace sorvanto::platform::codesign
