/*
 * Gathers the reasons to report one path and then drops those its signature or place rules out.
 * The inspect method reads the signing facts first, because they decide whether contents are
 * scanned and whether the place of the program counts; every match it collects then passes through
 * filtered. Signing facts and content matches come from process-wide caches that outlive a single
 * engine, so the content key carries the rule versions and the depth. Methods that open the path
 * themselves repeat the privacy check, since each can be called without inspect.
 */
#include "modules/protection/engine/ThreatEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "model/CodeSignature.h"
#include "modules/protection/engine/ThreatCodeSigning.h"
#include "modules/protection/engine/ThreatPaths.h"
#include "modules/protection/engine/ThreatYara.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

constexpr std::size_t kContentCacheLimit = 4000;

// A broken or ad hoc signature counts as unsigned here. A file vouched for by its installed
// package counts as signed, because its facts have isSigned and isValid set.
bool isUnsigned(const ThreatSigningFacts& facts) { return !(facts.isSigned && facts.isValid && !facts.isAdhoc); }

}  // namespace

ThreatMatch ThreatEngine::blockedTeamMatch(const std::string& team) {
    return {"XProtect", "malware", ThreatSource::xprotect, ThreatSeverity::threat,
            localizedText("The built-in threat signatures block software from developer team %@", {team})};
}

ThreatMatch ThreatEngine::blockedHashMatch() {
    return {"XProtect", "malware", ThreatSource::xprotect, ThreatSeverity::threat,
            tr("The built-in threat signatures block this exact program")};
}

ThreatMatch ThreatEngine::revokedCertificateMatch() {
    return {tr("Revoked certificate"), "malware", ThreatSource::signature, ThreatSeverity::threat,
            tr("The issuer revoked the developer certificate that signed this program")};
}

ThreatMatch ThreatEngine::revokedNotarizationMatch() {
    return {tr("Revoked notarization"), "malware", ThreatSource::signature, ThreatSeverity::threat,
            tr("The issuer withdrew its approval of this program")};
}

ThreatMatch ThreatEngine::contentMatch(const std::string& name) {
    return {name, "malware", ThreatSource::xprotect, ThreatSeverity::threat,
            localizedText("Matches built-in threat signature %@", {name})};
}

ThreatMatch ThreatEngine::fingerprintMatch(const ThreatRuleSet::HashRule& rule) {
    return {rule.name, rule.kind, ThreatSource::localHash, ThreatSeverity::threat,
            localizedText("Exact fingerprint of %@", {rule.name})};
}

// A family named "Evil" of kind "adware" gives the untranslated sentence "Matches the Evil rule
// (adware)".
ThreatMatch ThreatEngine::familyMatch(const ThreatRuleSet::Family& family) {
    return {family.name, family.kind, ThreatSource::localRule, ThreatSeverity::threat,
            localizedText("Matches the %@ rule (%@)", {family.name, family.kind})};
}

ThreatMatch ThreatEngine::unsignedMatch(const ThreatSigningFacts& facts, std::string reason) {
    // The program is named by what was checked of it: its signature, or on this platform its
    // package.
    const std::string program = facts.unsignedProgram();
    // Only the first placeholder is replaced, and a reason without one is kept as it is. With the
    // name "Unsigned program", "%@ in a hidden folder" becomes "Unsigned program in a hidden
    // folder".
    if (const auto at = reason.find("%@"); at != std::string::npos) reason.replace(at, 2, program);
    return {program, "suspicious", ThreatSource::heuristic, ThreatSeverity::suspicious, reason};
}

ThreatCache<std::vector<ThreatMatch>>& ThreatEngine::contentCache() {
    static ThreatCache<std::vector<ThreatMatch>> cache(kContentCacheLimit);
    return cache;
}

ThreatEngine::Inspection ThreatEngine::inspect(const std::string& path, const std::optional<std::string>& label,
                                               const std::optional<std::string>& bundleID,
                                               const Location& location) const {
    // An empty result here means that the path was not examined, not that nothing was found.
    if (!fullDiskAccess && ThreatPaths::isPrivacyProtected(path, home)) return {};
    Inspection result;
    result.facts = signing(path);
    const ThreatSigningFacts& facts = result.facts;
    std::vector<ThreatMatch> matches;

    // At quick depth contents are never read, and the code checks run only once the facts say the
    // certificate is revoked.
    if (depth == ScanDepth::quick) {
        if (facts.revoked) {
            auto code = codeMatches(facts);
            matches.insert(matches.end(), code.begin(), code.end());
        }
    } else {
        auto code = codeMatches(facts);
        matches.insert(matches.end(), code.begin(), code.end());
        // A valid signature from a team that is not on the trusted list spares a program the
        // content scan at balanced depth but not at deep depth. Trusted code is left out at both.
        const bool scanContents = depth == ScanDepth::deep || !facts.isSigned || !facts.isValid || facts.isAdhoc;
        if (!isTrusted(facts) && scanContents) {
            auto content = contentMatches(path);
            matches.insert(matches.end(), content.begin(), content.end());
        }
    }
    // This runs at every depth and for trusted code too, as filtered keeps exact fingerprints even
    // for trusted teams.
    if (auto fingerprint = fingerprintMatch(path)) matches.push_back(*fingerprint);

    const bool unsignedCode = isUnsigned(facts);
    // The caller's bundle identifier takes precedence; the one in the signature is used only when
    // none was passed.
    const std::optional<std::string> identifier = bundleID ? bundleID : facts.identifier;
    if (auto family = rules.family(label, path, identifier, unsignedCode)) matches.push_back(familyMatch(*family));

    // The caller's Location chooses which place test applies, but the path must still pass that
    // test before a match is added. An unchecked location adds nothing.
    if (unsignedCode) {
        if (const auto* suspicious = std::get_if<Location::Suspicious>(&location.value)) {
            if (ThreatPaths::isSuspiciousLocation(path, home))
                matches.push_back(unsignedMatch(facts, suspicious->reason));
        } else if (const auto* concealed = std::get_if<Location::Concealed>(&location.value)) {
            if (ThreatPaths::isConcealedLocation(path, home))
                matches.push_back(unsignedMatch(facts, concealed->reason));
        }
    }
    result.matches = filtered(matches, path, facts);
    return result;
}

// A valid signature alone is not enough. Facts that packageFacts builds from a verified package
// set no team, so such a program is not trusted by team, and its contents are still scanned at
// deep depth.
bool ThreatEngine::isTrusted(const ThreatSigningFacts& facts) const {
    if (!(facts.isValid && facts.isSigned && !facts.isAdhoc)) return false;
    if (facts.isApple || facts.isPlatformBinary) return true;
    if (facts.teamID) {
        for (const auto& team : rules.trustedTeams) {
            if (team.teamID == *facts.teamID) return true;
        }
    }
    return false;
}

ThreatSigningFacts ThreatEngine::signing(const std::string& path) const {
    if (!fullDiskAccess && ThreatPaths::isPrivacyProtected(path, home)) return {};
    ThreatSigningFacts quick = ThreatCodeSigning::facts(path, false);
    // The deep check covers every architecture and nested code, so it is spent only on code that
    // the quick facts do not already show to be trusted. A file without code has nothing more to
    // check.
    if (depth == ScanDepth::deep && quick.hasCode && !isTrusted(quick)) return ThreatCodeSigning::facts(path, true);
    return quick;
}

// The tests are independent of each other, so one program can carry several reasons at once.
std::vector<ThreatMatch> ThreatEngine::codeMatches(const ThreatSigningFacts& facts) const {
    std::vector<ThreatMatch> matches;
    if (facts.teamID && xprotect.blockedTeams.count(*facts.teamID)) matches.push_back(blockedTeamMatch(*facts.teamID));
    if (xprotect.blockedHash(facts.codeHashes)) matches.push_back(blockedHashMatch());
    if (facts.revoked) matches.push_back(revokedCertificateMatch());
    if (facts.notarizationRevoked) matches.push_back(revokedNotarizationMatch());
    return matches;
}

std::vector<ThreatMatch> ThreatEngine::contentMatches(const std::string& path) const {
    if (!fullDiskAccess && ThreatPaths::isPrivacyProtected(path, home)) return {};
    // A path cannot contain a NUL character, so the separators keep the three parts from running
    // together. The depth inside dataVersion matters because the byte limits below differ by
    // depth, and a balanced result must not answer a deep inspection.
    const std::string key = dataVersion() + '\0' + path + '\0' + identity(path);
    if (auto hit = contentCache().get(key)) return *hit;

    const bool deepLimits = depth == ScanDepth::deep;
    const std::int64_t perFile = deepLimits ? kDeepFileBytes : kFileBytes;
    const std::int64_t total = deepLimits ? kDeepTotalBytes : kTotalBytes;

    std::vector<std::string> names = xprotect.signatureSet->matches(path, kFileLimit, perFile, total);
    // The walks of the legacy signatures and of the YARA targets stop early when the task is
    // cancelled, and the loop below stops at the next target: either way the list is short.
    bool cutShort = concurrency::isCancelled();

    const auto evaluator = ThreatYara::engine();
    const auto programFiles = xprotect.programRuleFiles();
    const auto scriptFiles = xprotect.scriptRuleFiles();
    if (evaluator && !cutShort && (!programFiles.empty() || !scriptFiles.empty())) {
        std::vector<std::string> allFiles = programFiles;
        allFiles.insert(allFiles.end(), scriptFiles.begin(), scriptFiles.end());
        for (const auto& target : ThreatYara::targets(path, perFile, total, kFileLimit)) {
            if (concurrency::isCancelled()) break;
            // Scripts are tested against the program rules and the script rules together, other
            // targets against the program rules alone.
            const auto& files = target.kind == ThreatYara::Kind::script ? allFiles : programFiles;
            auto found = evaluator->matches(target.path, files, perFile);
            names.insert(names.end(), found.begin(), found.end());
        }
    }
    // Cancellation can also arrive during the YARA loop, so it is asked again before the list may
    // be cached.
    cutShort = cutShort || concurrency::isCancelled();

    // A name reported by both scanners, or for several files of a bundle, becomes one match, and
    // the set also puts the names in order.
    const std::set<std::string> unique(names.begin(), names.end());
    std::vector<ThreatMatch> matches;
    for (const auto& name : unique) matches.push_back(contentMatch(name));
    // A shortened list would be served to later inspections of the unchanged file, which
    // expect the whole list for this key.
    if (!cutShort) contentCache().set(key, matches);
    return matches;
}

// The cheap tests come first, so that a file is hashed only when its size equals that of some
// rule. With rule sizes 1024 and 5000, a file of 5001 bytes is never read. Because lstat does not
// follow links, symbolic links and folders give no match.
std::optional<ThreatMatch> ThreatEngine::fingerprintMatch(const std::string& path) const {
    if (rules.hashes.empty()) return std::nullopt;
    if (!fullDiskAccess && ThreatPaths::isPrivacyProtected(path, home)) return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!rules.hashSizes().count(static_cast<std::int64_t>(st.st_size))) return std::nullopt;
    auto digest = CodeSignature::fileDigest(path);
    if (!digest) return std::nullopt;
    auto rule = rules.hashRule(*digest, static_cast<std::int64_t>(st.st_size));
    if (!rule) return std::nullopt;
    return fingerprintMatch(*rule);
}

// An absent path or absent facts skip the tests that need them. System-protected paths and the
// vendor's valid code lose every match, including fingerprints, while untrusted code keeps all of
// them.
std::vector<ThreatMatch> ThreatEngine::filtered(const std::vector<ThreatMatch>& matches,
                                                const std::optional<std::string>& path,
                                                const std::optional<ThreatSigningFacts>& facts) const {
    if (path && ThreatPaths::isSystemProtected(*path)) return {};
    if (!facts) return matches;
    if (facts->isValid && (facts->isApple || facts->isPlatformBinary)) return {};
    if (!isTrusted(*facts)) return matches;
    std::vector<ThreatMatch> kept;
    // Only code of a trusted team gets this far. It keeps exact or signature-based matches and
    // loses local family rules and heuristics.
    for (const auto& match : matches) {
        if (match.source == ThreatSource::localHash || match.source == ThreatSource::xprotect ||
            match.source == ThreatSource::signature) {
            kept.push_back(match);
        }
    }
    return kept;
}

std::string ThreatEngine::dataVersion() const {
    return std::to_string(rules.version) + "/" + xprotect.version.value_or("-") + "/" + toRaw(depth);
}

std::string ThreatEngine::identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "-";
    // The change time is included because a program can set a file's modification time back, while
    // the change time still moves.
    std::string text = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                       ":" + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
                       std::to_string(st.st_ctim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_nsec);
    if (!S_ISDIR(st.st_mode)) return text;
    // Adding or replacing a file in a subfolder updates that subfolder's time but not the time of
    // the bundle folder, so these parts are stamped separately. Parts that do not exist are
    // skipped.
    for (const char* relative :
         {"/Contents", "/Contents/MacOS", "/Contents/Resources", "/Contents/_CodeSignature/CodeResources"}) {
        struct stat part {};
        if (::lstat((path + relative).c_str(), &part) != 0) continue;
        text += ":" + std::to_string(part.st_ino) + ":" + std::to_string(part.st_mtim.tv_sec) + ":" +
                std::to_string(part.st_mtim.tv_nsec);
    }
    return text;
}

}  // namespace sorvanto
