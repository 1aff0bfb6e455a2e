#pragma once
// Unused translations inside installed applications: the ".lproj" folders of languages the user
// does not use whose files are plain translation tables the code signature marks optional, so
// removing them leaves the application signed and working. One item per language; removal
// checks every folder again right before it goes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/ScanResult.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/ScanContext.h"
#include "model/records/InstalledApp.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::LanguageFiles {

// A language told apart by language and script, never by region.
struct LanguageKey {
    std::string code;
    std::optional<std::string> script;
    std::string text() const { return script ? code + "-" + *script : code; }
    bool operator==(const LanguageKey&) const = default;
    bool operator<(const LanguageKey& other) const { return text() < other.text(); }
};

// The folder name ("fr.lproj", "English.lproj", "zh_Hans") or language text as a normalised
// identifier ("fr", "en", "zh-Hans", "Base"), or nothing when it is not a language name.
std::optional<std::string> languageIdentifier(const std::string& name);
// The key of an identifier: its language and the script of its likely maximal form.
std::optional<LanguageKey> key(const std::string& identifier);
// The English name of the language ("French", "Chinese (Traditional)").
std::string displayName(const LanguageKey& key);

struct KeepSet {
    std::set<LanguageKey> keys;
    // "en" followed by the languages given.
    static KeepSet make(const std::vector<std::string>& languages);
    // True when the folder must stay: not understood, "Base", a kept language, or the bundle's
    // development language.
    bool keeps(const std::string& folderName, const std::optional<std::string>& developmentRegion) const;
};

// The code-signature seals of one application's search, each read at most once.
struct SealCache {
    std::map<std::string, std::shared_ptr<const platform::codesign::PropertyList>> byRoot;
    static std::vector<std::string> sealRoots(const std::string& above, const std::string& appPath);
    // The root's seal dictionary, or null when it cannot be read.
    const platform::codesign::PropertyList* seal(const std::string& root);
    bool permitsRemoval(const std::vector<std::string>& files, const std::string& appPath);
};

struct Candidate {
    std::string path;
    LanguageKey key;
    std::string appPath;
    std::string appName;
    std::set<std::string> ownerIDs;
    std::int64_t size = 0;
    bool operator==(const Candidate&) const = default;
};

inline constexpr const char* kAlwaysKeepKey = "languageFiles.alwaysKeep";
inline constexpr const char* kDeniedAtKey = "languageFiles.appManagementDeniedAt";

bool isEligible(const InstalledApp& app, const IgnoreList& ignoreList, const std::set<std::string>& runningIDs);
std::optional<std::string> developmentRegion(const std::string& resources);
std::optional<std::int64_t> removableSize(const std::string& folder, const std::string& appPath, SealCache& seals);
std::vector<Candidate> candidates(const InstalledApp& app, const KeepSet& keep, const IgnoreList& ignoreList);
// The "Language Files" group; throws only cancellation.
CleanGroup group(const ScanContext& context, const std::vector<InstalledApp>& apps,
                 const std::vector<std::string>& preferredLanguages, platform::UserDefaults& defaults, Date now);

// The user's preferred languages as this platform keeps them: LANGUAGE, then LC_ALL,
// LC_MESSAGES and LANG ("fr_FR.UTF-8" gives "fr-FR"); "C" and "POSIX" name no language.
std::vector<std::string> systemPreferredLanguages();

// ---- Removal ----

const std::string& appManagementMessage();
// The platform's error chain as the refusal test reads it: a POSIX code, or an error wrapping
// an underlying one.
struct PlatformError {
    bool posix = false;
    int code = 0;
    std::shared_ptr<const PlatformError> underlying;
};
bool isRefusedByMacOS(const PlatformError& error);
// The removal error as that chain: a system_error of the generic or system category is POSIX.
std::optional<PlatformError> platformError(const std::exception_ptr& error);

using Remover = std::function<void(const std::string& path, DeletionMode mode)>;
// Removes the folders of a language item after checking each again; the freed bytes, or
// PartialCleanupFailure with what was freed and what failed.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                     const std::vector<std::string>& preferredLanguages, platform::UserDefaults& defaults, Date now,
                     const Remover& remove);

}  // namespace sorvanto::LanguageFiles
