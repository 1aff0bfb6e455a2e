#pragma once
// Decides whether one path (a program, an application bundle, a downloaded file) is a threat:
// reads its signing facts and collects reasons from the signature and XProtect's blocklists, the
// contents (legacy signatures and YARA rules), an exact fingerprint of the local rule set, a
// family rule, and the unsigned-program location heuristic; then filters out what must not be
// reported for protected system paths, the vendor's own code and trusted developers. A plain
// value built for one scan or one check; nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/ScanContext.h"
#include "modules/protection/engine/ThreatCache.h"
#include "modules/protection/engine/ThreatFinding.h"
#include "modules/protection/engine/ThreatRuleSet.h"
#include "modules/protection/engine/ThreatSigningFacts.h"
#include "modules/protection/engine/XProtectData.h"

namespace sorvanto {

struct ThreatEngine {
    // How `inspect` judges the place of an unsigned program; the reason is the heuristic match's
    // sentence, written by the caller, with "%@" where the program is named for what was checked
    // of it ("Unsigned program", "Program from no installed package").
    struct Location {
        struct Suspicious {
            std::string reason;
        };
        struct Concealed {
            std::string reason;
        };
        struct Unchecked {};
        std::variant<Suspicious, Concealed, Unchecked> value = Unchecked{};

        static Location suspicious(std::string reason) { return {Suspicious{std::move(reason)}}; }
        static Location concealed(std::string reason) { return {Concealed{std::move(reason)}}; }
        static Location unchecked() { return {Unchecked{}}; }
    };

    struct Inspection {
        ThreatSigningFacts facts;
        std::vector<ThreatMatch> matches;
    };

    ThreatRuleSet rules;
    XProtectData xprotect;
    ScanDepth depth = ScanDepth::balanced;
    std::string home;
    bool fullDiskAccess = false;

    // Limits of content matching.
    static constexpr std::int64_t kFileLimit = 20'000;
    static constexpr std::int64_t kDeepFileBytes = 64 * 1024 * 1024;
    static constexpr std::int64_t kDeepTotalBytes = 256 * 1024 * 1024;
    static constexpr std::int64_t kFileBytes = 16 * 1024 * 1024;
    static constexpr std::int64_t kTotalBytes = 64 * 1024 * 1024;

    Inspection inspect(const std::string& path, const std::optional<std::string>& label,
                       const std::optional<std::string>& bundleID, const Location& location) const;

    // Code that local rules and heuristics leave alone: valid, signed, not ad hoc, and the
    // vendor's own, a platform binary or of a trusted team.
    bool isTrusted(const ThreatSigningFacts& facts) const;
    // The facts at the engine's depth.
    ThreatSigningFacts signing(const std::string& path) const;
    // Blocked team, blocked code hash, revoked certificate, revoked notarization.
    std::vector<ThreatMatch> codeMatches(const ThreatSigningFacts& facts) const;
    // Legacy-signature and YARA matches of the contents, sorted by name; cached by data version,
    // path and file identity. A list cut short by cancellation is returned but not kept.
    std::vector<ThreatMatch> contentMatches(const std::string& path) const;
    std::optional<ThreatMatch> fingerprintMatch(const std::string& path) const;
    std::vector<ThreatMatch> filtered(const std::vector<ThreatMatch>& matches, const std::optional<std::string>& path,
                                      const std::optional<ThreatSigningFacts>& facts) const;
    // Rule-set version "/" XProtect version (or "-") "/" depth.
    std::string dataVersion() const;

    // The file identity that keys the content cache.
    static std::string identity(const std::string& path);
    static ThreatCache<std::vector<ThreatMatch>>& contentCache();

    // The matches the engine makes itself.
    static ThreatMatch blockedTeamMatch(const std::string& team);
    static ThreatMatch blockedHashMatch();
    static ThreatMatch revokedCertificateMatch();
    static ThreatMatch revokedNotarizationMatch();
    static ThreatMatch contentMatch(const std::string& name);
    static ThreatMatch fingerprintMatch(const ThreatRuleSet::HashRule& rule);
    static ThreatMatch familyMatch(const ThreatRuleSet::Family& family);
    // The place heuristic's match, named after what was checked of the program
    // (ThreatSigningFacts::unsignedProgram); a "%@" in the reason is replaced by that name.
    static ThreatMatch unsignedMatch(const ThreatSigningFacts& facts, std::string reason);
};

}  // namespace sorvanto
