#pragma once
// The local rule set: the system's own knowledge of unwanted software, read from the JSON
// resource "ThreatSignatures.json" in the application bundle's resources. Families (recognised by
// patterns over bundle identifiers, labels and paths, and by browser-extension identifiers),
// exact SHA-256 fingerprints, trusted developer teams, and the homepage, profile and command
// rules the collectors apply. An immutable value after parsing; copies share the compiled
// patterns.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/protection/engine/ThreatFinding.h"
#include "modules/protection/engine/ThreatPatterns.h"
#include "platform/Hashing.h"

namespace sorvanto {

struct ThreatRuleSet {
    struct Family {
        std::string name;
        std::string kind;
        std::optional<std::vector<std::string>> bundlePatterns;
        std::optional<std::vector<std::string>> labelPatterns;
        std::optional<std::vector<std::string>> pathPatterns;
        std::optional<bool> requireUnsigned;
        // Lower-cased.
        std::optional<std::vector<std::string>> extensionIDs;

        bool operator==(const Family&) const = default;
        std::size_t hash() const {
            return hashFields(name, kind, bundlePatterns, labelPatterns, pathPatterns, requireUnsigned, extensionIDs);
        }
    };

    struct CompiledFamily {
        Family family;
        std::shared_ptr<const ThreatPatterns> bundles;
        std::shared_ptr<const ThreatPatterns> labels;
        std::shared_ptr<const ThreatPatterns> paths;
    };

    struct HashRule {
        std::string name;
        std::string kind;
        // 64 lower-case hexadecimal digits.
        std::string sha256;
        // At least 1.
        std::int64_t size = 0;

        bool operator==(const HashRule&) const = default;
        std::size_t hash() const { return hashFields(name, kind, sha256, size); }
    };

    struct TrustedTeam {
        std::string teamID;
        std::string name;

        bool operator==(const TrustedTeam&) const = default;
        std::size_t hash() const { return hashFields(teamID, name); }
    };

    struct HomepageRule {
        std::string name;
        std::string kind;
        std::shared_ptr<const ThreatPatterns> domains;
    };

    struct ProfileRule {
        std::string name;
        std::string kind;
        std::shared_ptr<const ThreatPatterns> identifiers;
        std::shared_ptr<const ThreatPatterns> names;
    };

    struct CommandRule {
        std::string name;
        std::string kind;
        ThreatSeverity severity = ThreatSeverity::suspicious;
        std::shared_ptr<const ThreatPatterns> patterns;
    };

    // Files this large or larger are refused whole.
    static constexpr std::size_t kMaximumFileSize = 4 * 1024 * 1024;

    std::int64_t version = 0;
    std::vector<Family> families;
    std::vector<CompiledFamily> compiledFamilies;
    std::vector<HashRule> hashes;
    std::vector<TrustedTeam> trustedTeams;
    std::vector<HomepageRule> homepageRules;
    std::vector<ProfileRule> profileRules;
    std::vector<CommandRule> commandRules;
    // The texts of every pattern of the file that did not compile, in parsing order.
    std::vector<std::string> invalidPatterns;

    // The rule set of a file's bytes, or nothing for a file that is too large, not JSON, or
    // whose top level is not an object. Bad entries and patterns are dropped one by one.
    static std::optional<ThreatRuleSet> parse(std::string_view data);

    // Version 0, every list empty.
    static const ThreatRuleSet& empty();
    // How a rule file was found: read and parsed, not there at all, or there but not readable as
    // a rule set (not a regular file, too large, unreadable, not JSON).
    enum class Source { file, missing, unreadable };
    struct Loaded;
    // The rule set of the file at `path`, the empty set unless it was read.
    static Loaded load(const std::string& path);

    // The application's resource, or the empty set when it is missing or does not parse. Read
    // once per process.
    static const ThreatRuleSet& bundled();
    // How that read went.
    static Source bundledSource();
    // Where the application's resource lies: Contents/Resources/ThreatSignatures.json of the
    // bundle the running executable lies in.
    static std::string bundledResourcePath();

    // The first family, in file order, that matches the bundle identifier, the label or the
    // path (tried in that order per family); families that require unsigned code are skipped
    // for signed code.
    std::optional<Family> family(const std::optional<std::string>& label, const std::optional<std::string>& path,
                                 const std::optional<std::string>& bundleID, bool isUnsigned) const;
    // The first family listing the browser-extension identifier, compared lower-cased.
    std::optional<Family> family(const std::string& extensionID) const;

    std::set<std::int64_t> hashSizes() const;
    std::optional<HashRule> hashRule(const std::string& sha256, std::int64_t size) const;

    // Exactly 10 characters, each an ASCII upper-case letter or digit.
    static bool isTeamID(std::string_view text);
};

struct ThreatRuleSet::Loaded {
    ThreatRuleSet rules;
    Source source = Source::missing;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ThreatRuleSet::Family);
SORVANTO_STD_HASH(sorvanto::ThreatRuleSet::HashRule);
SORVANTO_STD_HASH(sorvanto::ThreatRuleSet::TrustedTeam);
