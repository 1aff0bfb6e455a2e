// The Downloads folder and the package tool's verdict on installer packages.

#include <algorithm>
#include <cctype>

#include "model/FileWalker.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "platform/Localization.h"
#include "platform/StandInTools.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::ThreatCollectors {

using namespace support;

namespace {

// Applied after the list is complete, so it bounds the checks and not the listing of folders;
// entries past the first 2000 are dropped.
constexpr std::size_t kMaximumCandidates = 2000;
constexpr int kMaximumPackageChecks = 20;
// Passed to the command runner with each check. With at most 20 checks in one call of downloads,
// the time allowed to the tool adds up to 400 seconds.
constexpr double kPackageCheckSeconds = 20;

bool isOneOf(const std::string& value, std::initializer_list<std::string_view> list) {
    for (const auto item : list) {
        if (value == item) return true;
    }
    return false;
}

// The extension must already be in lower case, as lowerExtension gives it; the same holds for the
// other extension tests here. Unfinished downloads are skipped because their content is still
// changing.
bool isPartial(const std::string& extension) {
    return isOneOf(extension, {"download", "crdownload", "part", "partial"});
}

// These can be folders on disk but count as one item, so a deep scan does not list what is inside
// them.
bool isBundle(const std::string& extension) { return isOneOf(extension, {"app", "pkg", "mpkg", "bundle"}); }

bool isPackage(const std::string& extension) { return isOneOf(extension, {"pkg", "mpkg"}); }

bool isScript(const std::string& extension) { return isOneOf(extension, {"command", "sh", "tool"}); }

bool isHidden(const std::string& path) {
    const std::string name = lastComponent(path);
    return !name.empty() && name.front() == '.';
}

// The team in "Developer ID Installer: <anything>(<10 upper-case letters or digits>)": on the
// first line where the prefix is followed by such a group, the last group after the prefix (the
// pattern's "." does not cross a line break, and its ".*" takes as much as it can).
std::optional<std::string> installerTeam(const std::string& output) {
    constexpr std::string_view prefix = "Developer ID Installer: ";
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find_first_of("\n\r", start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        const auto at = line.find(prefix);
        if (at == std::string_view::npos) continue;
        const std::size_t from = at + prefix.size();
        // The search runs from the right, so the last valid group wins. In "Developer ID
        // Installer: Name (ABCDE12345)" the prefix ends at 24 and the line has 41 characters: ")"
        // is at 40, "(" at 29, and the team is the 10 characters from 30. The bound keeps close -
        // 11 from falling before the end of the prefix.
        for (std::size_t after = line.size(); after > from + 11; --after) {
            const std::size_t close = after - 1;
            if (line[close] != ')' || line[close - 11] != '(') continue;
            const auto team = line.substr(close - 10, 10);
            const bool valid = std::all_of(team.begin(), team.end(),
                                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
            if (valid) return std::string(team);
        }
    }
    return std::nullopt;
}

}  // namespace

// Team and revocation are read independently, so either can be present without the other. Output
// with no status line leaves the revoked flag as PackageSignature sets it.
PackageSignature packageSignature(const std::string& output) {
    PackageSignature signature;
    signature.teamID = installerTeam(output);
    std::size_t start = 0;
    while (start <= output.size()) {
        const auto end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Going one past the size is what ends the loop after the last line, because a start equal
        // to the size is still allowed.
        start = end == std::string::npos ? output.size() + 1 : end + 1;
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 7, "Status:") != 0) continue;
        // Lower case is applied after the "Status:" test, which is case-sensitive, so "Status:
        // Revoked" and "Status: revoked" both set the flag. The first status line decides and the
        // rest are not read.
        for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        signature.revoked = line.find("revoked") != std::string::npos;
        break;
    }
    return signature;
}

PackageCheck standardPackageCheck() {
    return [](const std::string& path) -> std::optional<PackageSignature> {
        const auto result =
            CommandRunner::run(platform::StandInTools::pkgutil(), {"--check-signature", path}, kPackageCheckSeconds);
        // No output means no verdict, which download treats as nothing found by the tool. The
        // decision rests on the text alone; the exit status is not consulted.
        if (result.output.empty()) return std::nullopt;
        return packageSignature(result.output);
    };
}

// The branches depend on their order. Apps and packages can be folders, so they are handled before
// the test that drops plain folders, and disk images before the test for executables. Each branch
// adds its matches to one list, which is filtered at the end, and an empty list gives no finding.
std::optional<ThreatFinding> download(const std::string& path, const ThreatEngine& engine,
                                      const PackageCheck* checkPackage) {
    const std::string extension = lowerExtension(path);
    std::optional<ThreatSigningFacts> facts;
    std::vector<ThreatMatch> matches;
    auto append = [&](const std::vector<ThreatMatch>& more) {
        matches.insert(matches.end(), more.begin(), more.end());
    };

    if (extension == "app") {
        auto inspection =
            engine.inspect(path, std::nullopt, bundleIdentifier(path), ThreatEngine::Location::unchecked());
        facts = inspection.facts;
        append(inspection.matches);
        append(engine.filtered(engine.contentMatches(path), path, facts));
    } else if (isPackage(extension)) {
        append(engine.contentMatches(path));
        if (auto fingerprint = engine.fingerprintMatch(path)) matches.push_back(*fingerprint);
        if (!path.empty()) {
            // No inspection runs for a package, so the family path rules are applied here
            // directly. The first family that matches is enough.
            for (const auto& compiled : engine.rules.compiledFamilies) {
                if (compiled.paths && compiled.paths->matches(path)) {
                    matches.push_back(ThreatEngine::familyMatch(compiled.family));
                    break;
                }
            }
        }
        // Two cases are covered: a null pointer, when the caller spends no check on this package,
        // and an empty function, which would throw if called.
        if (checkPackage && *checkPackage) {
            if (const auto signature = (*checkPackage)(path)) {
                if (signature->teamID && engine.xprotect.blockedTeams.count(*signature->teamID)) {
                    matches.push_back({"XProtect", "malware", ThreatSource::xprotect, ThreatSeverity::threat,
                                       tr("The built-in threat signatures block software from developer team ") +
                                           *signature->teamID});
                }
                // Tested apart from the team, so a revoked package from a blocked team gets both
                // matches.
                if (signature->revoked) {
                    matches.push_back({tr("Revoked certificate"), "malware", ThreatSource::signature,
                                       ThreatSeverity::threat,
                                       tr("The issuer revoked the certificate that signed this installer")});
                }
            }
        }
    } else if (extension == "dmg") {
        auto inspection = engine.inspect(path, std::nullopt, std::nullopt, ThreatEngine::Location::unchecked());
        facts = inspection.facts;
        append(inspection.matches);
    } else if (FileWalker::isDirectory(path)) {
        return std::nullopt;
    } else if (isExecutable(path) || isScript(extension)) {
        auto inspection = engine.inspect(path, std::nullopt, std::nullopt, ThreatEngine::Location::unchecked());
        facts = inspection.facts;
        append(inspection.matches);
        append(engine.contentMatches(path));
    } else {
        append(engine.contentMatches(path));
        if (auto fingerprint = engine.fingerprintMatch(path)) matches.push_back(*fingerprint);
    }

    matches = unique(engine.filtered(matches, path, facts));
    if (matches.empty()) return std::nullopt;
    ThreatFinding finding;
    finding.kind = ThreatFinding::Kind::download;
    finding.name = lastComponent(path);
    finding.paths = {path};
    finding.icon = ItemIcons::File{path};
    finding.admin = parentIsReadOnly(path);
    finding.matches = std::move(matches);
    // Packages and plain files have no signing facts here, so their findings carry no signature
    // path; nor does an inspected file without code.
    if (facts && facts->hasCode) finding.signaturePath = path;
    return finding;
}

std::vector<ThreatFinding> downloads(const std::string& root, const ThreatEngine& engine, const IgnoreList& ignoreList,
                                     const PackageCheck& checkPackage) {
    std::vector<std::string> candidates;
    for (const auto& child : FileWalker::children(root)) {
        if (isHidden(child) || ignoreList.contains(child) || isPartial(lowerExtension(child))) continue;
        candidates.push_back(child);
        // A deep scan goes one level into ordinary folders. The folder itself is also a candidate,
        // but download returns nothing for it, so only what is inside can be reported.
        if (engine.depth == ScanDepth::deep && FileWalker::isDirectory(child) && !isBundle(lowerExtension(child))) {
            for (const auto& inner : FileWalker::children(child)) {
                if (!isHidden(inner) && !ignoreList.contains(inner)) candidates.push_back(inner);
            }
        }
    }
    if (candidates.size() > kMaximumCandidates) candidates.resize(kMaximumCandidates);

    std::vector<ThreatFinding> findings;
    int packageChecks = 0;
    for (const auto& candidate : candidates) {
        concurrency::checkCancellation();
        const PackageCheck* check = nullptr;
        if (isPackage(lowerExtension(candidate)) && engine.depth == ScanDepth::deep &&
            packageChecks < kMaximumPackageChecks) {
            // Counted before the check is made, so a package for which the tool gives no answer
            // also uses up one of the 20. Later packages are still examined, without the tool's
            // verdict.
            ++packageChecks;
            check = &checkPackage;
        }
        if (auto finding = download(candidate, engine, check)) findings.push_back(std::move(*finding));
    }
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
