#include "modules/applications/AppOwnershipIndex.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/SafetyGuard.h"
#include "modules/applications/AppFileKindClassification.h"
#include "modules/applications/AppNameWords.h"
#include "permissions/CaselessText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/Utf8.h"

namespace sorvanto {

namespace {

namespace PathText = platform::PathText;
using Evidence = AppOwnershipEvidence;
using Indices = std::vector<std::size_t>;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names and identifiers compare as text: a name stored decomposed (as some volumes keep file
// names) equals its composed spelling. Text that is not UTF-8 compares as bytes.
std::string canonical(std::string_view text) {
    if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(text);
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (nfc->isNormalized(unicode, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(unicode, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    composed.toUTF8String(result);
    return result;
}

std::string canonicalLowercased(std::string_view text) { return canonical(CaselessText::lowercased(text)); }

// The number of user-perceived characters (grapheme clusters): "e" with a combining accent is
// one character, as is a carriage return followed by a line feed.
std::size_t characterCount(std::string_view text) {
    if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (U_FAILURE(status) || !breaks) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// What the index derives from one application before it looks at any entry.
struct Profile {
    std::set<std::string> identifiers;
    std::vector<std::string> identifierPrefixes;  // each identifier followed by "."
    std::string bundleIdentifier;
    std::string name;              // lower-cased
    std::string displayName;       // as the application gives it
    std::set<std::string> groups;  // the declared application groups, case kept
    std::string resolvedPrefix;    // the bundle's path with every link resolved, followed by "/"
    // The words of the name, for name-word matching; absent for system applications and for
    // names too short to be told apart from ordinary words.
    std::optional<std::vector<std::string>> nameWords;
    // The name is long enough for an exact name match.
    bool nameMatchable = false;

    bool hasIdentifierPrefixOf(std::string_view identifier) const {
        return std::any_of(identifierPrefixes.begin(), identifierPrefixes.end(),
                           [&](const std::string& prefix) { return identifier.starts_with(prefix); });
    }
};

std::optional<std::vector<std::string>> nameWordsOf(const InstalledApp& app, const std::string& lowercasedName) {
    if (app.isAppleSystemApp) return std::nullopt;
    auto words = AppNameWords::words(lowercasedName);
    if (words.empty()) return std::nullopt;
    if (words.size() == 1 && characterCount(words.front()) < 5) return std::nullopt;
    return words;
}

// Application indices by key, each list in application order.
using Lookup = std::unordered_map<std::string, Indices>;

const Indices& owners(const Lookup& lookup, const std::string& key) {
    static const Indices none;
    const auto found = lookup.find(key);
    return found == lookup.end() ? none : found->second;
}

void add(Lookup& lookup, const std::string& key, std::size_t index) {
    Indices& indices = lookup[key];
    if (indices.empty() || indices.back() != index) indices.push_back(index);
}

struct Lookups {
    Lookup identifierOwners;
    Lookup nameOwners;
    Lookup groupOwners;  // group identifiers with their case kept
    Lookup firstWordOwners;
    std::unordered_set<std::string> allGroups;
};

}  // namespace

std::set<std::string> AppOwnershipIndex::identifiers(const InstalledApp& app) {
    // An empty identifier names nothing: as a prefix (".") it would claim every dotted name.
    std::set<std::string> result;
    if (!app.bundleID.empty()) result.insert(canonicalLowercased(app.bundleID));
    for (const auto& related : app.relatedBundleIDs) {
        if (!related.empty()) result.insert(canonicalLowercased(related));
    }
    return result;
}

std::map<std::string, std::vector<AppResource>> AppOwnershipIndex::resourcesByApplication(
    const std::vector<AppInventory::SupportEntry>& entries) const {
    // Profiles and lookups once per call, before any entry; every bundle path is resolved once.
    std::vector<Profile> profiles;
    profiles.reserve(apps.size());
    Lookups lookups;
    for (std::size_t index = 0; index < apps.size(); ++index) {
        const InstalledApp& app = apps[index];
        Profile profile;
        profile.identifiers = identifiers(app);
        for (const auto& identifier : profile.identifiers) profile.identifierPrefixes.push_back(identifier + ".");
        profile.bundleIdentifier = canonicalLowercased(app.bundleID);
        profile.name = canonicalLowercased(app.name);
        profile.displayName = canonical(app.name);
        for (const auto& group : app.applicationGroups) profile.groups.insert(canonical(group));
        profile.resolvedPrefix = SafetyGuard::resolveFully(app.path) + "/";
        profile.nameWords = nameWordsOf(app, profile.name);
        profile.nameMatchable = characterCount(app.name) >= 4;

        for (const auto& identifier : profile.identifiers) add(lookups.identifierOwners, identifier, index);
        add(lookups.nameOwners, profile.name, index);
        for (const auto& group : profile.groups) {
            add(lookups.groupOwners, group, index);
            lookups.allGroups.insert(group);
        }
        if (profile.nameWords) add(lookups.firstWordOwners, profile.nameWords->front(), index);
        profiles.push_back(std::move(profile));
    }

    auto everyApplication = [&](std::set<std::size_t>& into) {
        for (std::size_t index = 0; index < apps.size(); ++index) into.insert(index);
    };
    // The owners of the identifier itself and of its part before each ".", left to right. An
    // identifier outside ASCII may be a differently spelt form of any application's, so every
    // application is a candidate then.
    auto addIdentifierCandidates = [&](const std::string& identifier, std::set<std::size_t>& into) {
        if (!isAscii(identifier)) {
            everyApplication(into);
            return;
        }
        const auto& whole = owners(lookups.identifierOwners, identifier);
        into.insert(whole.begin(), whole.end());
        for (std::size_t dot = identifier.find('.'); dot != std::string::npos; dot = identifier.find('.', dot + 1)) {
            const auto& prefix = owners(lookups.identifierOwners, identifier.substr(0, dot));
            into.insert(prefix.begin(), prefix.end());
        }
    };

    std::map<std::string, std::vector<AppResource>> result;
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        const std::string normalized = SafetyGuard::normalize(entry.path);
        if (!seen.insert(normalized).second) continue;

        const std::string parentPath = PathText::deletingLastComponent(entry.path);
        const std::string parentName = PathText::lastComponent(parentPath);
        const std::string entryName = canonical(PathText::lastComponent(entry.path));
        const std::string identifier = canonical(entry.identifier);
        const std::string name = canonical(entry.name);

        // Group containers, and the script folders of a group, belong to whoever declares the
        // group; a name match alone cannot prove that.
        const bool groupEntry = parentName == "Group Containers" ||
                                (parentName == "Application Scripts" &&
                                 (entryName.starts_with("group.") || lookups.allGroups.count(entryName) > 0));
        // An identifier that is some application's own is never a mere prefix match of another.
        const bool ownedExactly = lookups.identifierOwners.count(identifier) > 0;
        std::set<std::string> associated;
        for (const auto& bundleID : entry.associatedBundleIDs) associated.insert(canonicalLowercased(bundleID));
        std::optional<std::string> resolvedProgram;
        if (entry.programPath && entry.programPath->starts_with("/")) {
            resolvedProgram = SafetyGuard::resolveFully(*entry.programPath);
        }

        std::set<std::size_t> candidates;
        addIdentifierCandidates(identifier, candidates);
        if (groupEntry) {
            const auto& declaring = owners(lookups.groupOwners, entryName);
            candidates.insert(declaring.begin(), declaring.end());
        } else {
            if (entry.matchesAppName) {
                const auto& named = owners(lookups.nameOwners, name);
                candidates.insert(named.begin(), named.end());
            }
            for (const auto& bundleID : associated) {
                const auto& named = owners(lookups.identifierOwners, bundleID);
                candidates.insert(named.begin(), named.end());
            }
            // Any application's bundle may hold the program.
            if (resolvedProgram) everyApplication(candidates);
        }

        std::map<std::size_t, std::set<Evidence>> recorded;
        for (std::size_t index : candidates) {
            const Profile& profile = profiles[index];
            std::set<Evidence> evidence;
            if (groupEntry) {
                if (profile.groups.count(entryName) > 0) evidence.insert(Evidence::applicationGroup);
            } else {
                if (!identifier.empty() && identifier == profile.bundleIdentifier) {
                    evidence.insert(Evidence::bundleIdentifier);
                } else if (profile.identifiers.count(identifier) > 0) {
                    evidence.insert(Evidence::relatedBundleIdentifier);
                } else if (!ownedExactly && profile.hasIdentifierPrefixOf(identifier)) {
                    evidence.insert(Evidence::identifierPrefix);
                }
                if (entry.matchesAppName && name == profile.name && profile.nameMatchable) {
                    evidence.insert(Evidence::applicationName);
                }
                const bool associatedWithIt =
                    std::any_of(associated.begin(), associated.end(),
                                [&](const std::string& bundleID) { return profile.identifiers.count(bundleID) > 0; });
                if (associatedWithIt || (resolvedProgram && resolvedProgram->starts_with(profile.resolvedPrefix))) {
                    evidence.insert(Evidence::launchdMetadata);
                }
            }
            if (!evidence.empty()) recorded.emplace(index, std::move(evidence));
        }

        if (groupEntry) {
            // An identifier match on a group entry is recorded, but the group stays unproven.
            for (std::size_t index : candidates) {
                if (recorded.count(index) > 0) continue;
                const Profile& profile = profiles[index];
                if (profile.identifiers.count(identifier) > 0 ||
                    (!ownedExactly && profile.hasIdentifierPrefixOf(identifier))) {
                    recorded.emplace(index, std::set<Evidence>{Evidence::identifierPrefix});
                }
            }
        } else if (entry.matchesNameWords && !lookups.firstWordOwners.empty()) {
            const bool strongRecorded = std::any_of(recorded.begin(), recorded.end(), [](const auto& claim) {
                const auto& kinds = claim.second;
                return std::any_of(kinds.begin(), kinds.end(), [](Evidence kind) { return isStrong(kind); });
            });
            if (!strongRecorded) {
                const auto entryWordList = AppNameWords::words(name);
                const std::set<std::string> entryWords(entryWordList.begin(), entryWordList.end());
                std::set<std::size_t> wordCandidates;
                for (const auto& word : entryWords) {
                    const auto& named = owners(lookups.firstWordOwners, word);
                    wordCandidates.insert(named.begin(), named.end());
                }
                for (std::size_t index : wordCandidates) {
                    const auto found = recorded.find(index);
                    if (found != recorded.end() && found->second.count(Evidence::applicationName) > 0) continue;
                    const Profile& profile = profiles[index];
                    if (!profile.nameWords) continue;
                    if (AppNameWords::matches(name, *profile.nameWords, profile.displayName)) {
                        recorded[index].insert(Evidence::applicationNameWords);
                    }
                }
            }
        }

        if (recorded.empty()) continue;

        std::set<std::string> claimants;
        for (const auto& claim : recorded) claimants.insert(apps[claim.first].path);
        const bool isLink = SafetyGuard::resolveFully(entry.path) != normalized;
        const AppFileKind kind = appFileKindOfPath(entry.path);
        for (auto& [index, evidence] : recorded) {
            AppResource resource;
            resource.path = entry.path;
            resource.kind = kind;
            resource.size = 0;
            resource.owners = claimants;
            resource.allowedRoot = parentPath;
            resource.canonicalPath = normalized;
            if (groupEntry && evidence.count(Evidence::applicationGroup) == 0) {
                resource.protectionReason = tr("Application group ownership could not be verified \u2014 kept");
            } else if (isLink) {
                resource.protectionReason = tr("Symbolic link \u2014 kept");
            }
            resource.evidence = std::move(evidence);
            result[apps[index].path].push_back(std::move(resource));
        }
    }
    return result;
}

std::vector<AppResource> AppOwnershipIndex::resources(const InstalledApp& app,
                                                      const std::vector<AppInventory::SupportEntry>& entries) const {
    auto byApplication = resourcesByApplication(entries);
    const auto found = byApplication.find(app.path);
    if (found == byApplication.end()) return {};
    return std::move(found->second);
}

}  // namespace sorvanto
