#pragma once
// The data that applications deleted by hand leave in the user's Library, offered as one result
// item per identifier of an application that no longer exists.
//
// Two phases. The candidate phase collects the reverse-DNS identifiers the Library names (the
// identities recorded in sandbox containers, the names of preference, cache, saved-state, web
// storage and script entries, the labels of launch agents whose program is gone) and keeps
// those that belong to no installed, running or registered application and are not the
// system's, this application's or a framework's that many applications embed. The attribution
// phase lets the ownership index match the Library to those identifiers as if each were an
// application, and proves every file it keeps: a container by its own metadata, a launch agent
// by its missing program, a name by the same identifier in separate Library folders. Whatever
// cannot be proven carries a keep reason; every file carries the revision of its tree at scan
// time, which the removal measures again.
//
// Stateless: every call reads the Library, the metadata and the launchd lists anew. The revision
// measurement itself lives beside the file revision (model/FileRevision.h) in this namespace.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/CleanItem.h"
#include "model/FileRevision.h"
#include "model/ScanContext.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/LibrarySupportEntries.h"

namespace sorvanto::AppLeftovers {

// Container metadata files and launchd property lists are a few kilobytes; larger ones are
// never parsed.
inline constexpr std::size_t kMetadataLimit = 262144;
// The most entries one leftover's tree may have for its revision to be measured.
inline constexpr std::int64_t kRevisionEntryLimit = 100000;
// The name of the metadata file a sandbox container keeps at its top.
inline constexpr const char* kContainerMetadataName = ".com.apple.containermanagerd.metadata.plist";
// The prefix of the owner key of a removed application's files, followed by its identifier.
inline constexpr const char* kMissingOwnerPrefix = "missing:";
// The prefix of a leftover item's id, followed by the identifier.
inline constexpr const char* kItemIDPrefix = "leftover:";
inline constexpr const char* kRemoveAction = "removeLeftovers";

// A test from a bundle identifier to whether an application with it is known to the system.
using AppExistsTest = std::function<bool(const std::string& bundleID)>;

// One sandbox container whose application bundle no longer exists.
struct Container {
    // home + "/Library/Containers/" + the folder's name, as listed (not normalised).
    std::string path;
    // The identifier the container's own metadata records, lower-cased.
    std::string identifier;
    // SHA-256 of the metadata file's bytes, 64 lower-case hexadecimal digits.
    std::string digest;
    // The folder's name is itself identifier-shaped and names another identifier.
    bool conflict = false;

    bool operator==(const Container&) const = default;
};

// What a container's metadata file says about it.
struct ContainerMetadata {
    // As stored, case kept.
    std::string identifier;
    // SHA-256 of exactly the bytes that were parsed.
    std::string digest;
    // The application bundle the sandbox was made for; absent when the metadata names none.
    std::optional<std::string> applicationBundle;

    bool operator==(const ContainerMetadata&) const = default;
};

// What the candidate phase hands to the attribution phase.
struct CandidatePhase {
    // The home's support entries (filtered to one identifier when one was asked for).
    std::vector<AppInventory::SupportEntry> entries;
    // The containers whose application is gone, in listing order.
    std::vector<Container> containers;
    // Normalised path of a launch agent's property list -> its label, lower-cased, for agents
    // whose program no longer exists.
    std::map<std::string, std::string> missingPrograms;
    // The identifiers of removed applications, ascending.
    std::vector<std::string> candidates;

    bool operator==(const CandidatePhase&) const = default;
};

// Whether a text is shaped like a reverse-DNS bundle identifier: at least three parts between
// dots, each non-empty and made only of ASCII letters, digits, "-" and "_", the first part of
// lower-case letters alone. The one test of that shape for this module and its scanners.
bool looksLikeBundleID(std::string_view text);

// The identifier prefixes of frameworks and updaters that many applications embed: data under
// them is never one application's leftover.
const std::vector<std::string>& sharedIdentifierPrefixes();

// The identity a container folder's metadata records, or nothing when the metadata file is
// privacy-blocked, is a link, is missing, holds more than kMetadataLimit bytes, is not a
// dictionary or has no identifier. The application bundle is read from the parameter entries
// of the sandbox's validation information; when several such entries exist and do not all name
// the same bundle the container's identity cannot be trusted and nothing is returned.
std::optional<ContainerMetadata> containerMetadata(const std::string& containerPath);

// The lower-cased label of the launchd property list at `plistPath` when the job's program no
// longer exists: the file ends in ".plist", is no link, holds at most kMetadataLimit bytes and
// is a dictionary whose "Label" is a valid, identifier-shaped label, which has no
// "BundleProgram", and whose program ("Program", else the first of "ProgramArguments") is an
// absolute path on this system's own volumes that a status read without following links does
// not find. Nothing otherwise.
std::optional<std::string> missingProgramLabel(const std::string& plistPath);

// True when some element of `identifiers` equals `identifier`, extends it by a dot-separated
// part ("a.b.c" and "a.b.c.d") or is extended by it. Case-sensitive: pass lower-cased text.
bool related(const std::string& identifier, const std::set<std::string>& identifiers);

// True when `identifier` is related to the bundle identifier, the identifiers of the bundles
// inside, or a declared application group (without "group." and team prefix) of one of `apps`,
// all lower-cased.
bool isInstalled(const std::string& identifier, const std::vector<InstalledApp>& apps);

// Whether the system's application registry knows an application with this bundle identifier
// (compared without regard to case) whose bundle is still there. The default `appExists`.
bool registeredAppExists(const std::string& bundleID);
// The same over the given registry folders (platform/ApplicationBundles.h).
bool registeredAppExists(const std::string& bundleID, const std::vector<std::string>& registryFolders);

// The candidate phase: the support entries, containers and missing launch programs of
// `context.home` and the identifiers among them that belong to removed applications. With an
// `identifier`, only that identifier and what relates to it is kept, and an identifier that is
// no longer a candidate gives no candidates. Throws the errors of the Library listings
// (ScanAccessError) and concurrency::CancellationError.
CandidatePhase candidates(const ScanContext& context, const std::vector<InstalledApp>& installed,
                          const AppExistsTest& appExists, const std::optional<std::string>& identifier);

// One result item per identifier of a removed application for which files remain, in ascending
// identifier order. Only `home`, `ignoreList` and `runningBundleIDs` of the context are read.
// With `identifier`, only that identifier is considered (a removal checks its item again this
// way, without sizes). Throws what `candidates` throws.
std::vector<CleanItem> items(
    const ScanContext& context, const std::vector<InstalledApp>& installed,
    const AppExistsTest& appExists = [](const std::string& id) { return registeredAppExists(id); },
    const std::optional<std::string>& identifier = std::nullopt, bool measureSizes = true);

// The item of one identifier from the resources attributed to it (keyed by nothing; any order),
// the containers recorded for it and the missing-program map: each resource proven, measured and
// kept or offered, the item never selected by default. Throws only CancellationError.
CleanItem item(const std::string& identifier, const std::vector<AppResource>& resources,
               const std::vector<Container>& containers, const std::map<std::string, std::string>& missingPrograms,
               const ScanContext& context, bool measureSizes);

}  // namespace sorvanto::AppLeftovers
