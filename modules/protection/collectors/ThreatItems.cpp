/*
 * Reduces raw findings to one per threat and turns each into the item the review shows. merged
 * works in two passes, first joining findings with equal keys and then folding those whose files
 * lie within another's; both passes use the same absorb step. item builds the text, tags, size and
 * removal action from a finding and attaches evidence about its files or its setting. Findings
 * should go through merged before item, since item looks at one finding alone.
 */
#include "modules/protection/collectors/ThreatItems.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/protection/engine/ThreatCodeSigning.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "platform/Localization.h"

namespace sorvanto::ThreatItems {

namespace {

// The prefixes keep the three sorts of key apart, so a subject and a name with the same text do
// not merge.
std::string key(const ThreatFinding& finding) {
    if (!finding.paths.empty()) return "path:" + SafetyGuard::normalize(finding.paths.front());
    if (finding.subject) return "subject:" + *finding.subject;
    return "name:" + finding.name;
}

std::string capitalised(std::string text) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

std::string detailOf(const ThreatFinding& finding) {
    std::string lead = tr("Local heuristic match");
    if (const auto primary = finding.primary()) {
        lead = primary->reason;
        // A threat found by a local rule is led by the rule's name and kind. Other findings lead
        // with the primary match's reason, and one without a primary match keeps the general text.
        if (finding.severity() == ThreatSeverity::threat && primary->source == ThreatSource::localRule) {
            lead = primary->name + " \u00B7 " + capitalised(primary->kind);
        }
    }
    std::string detail = lead + " \u00B7 " + title(finding.kind);
    if (finding.kind == ThreatFinding::Kind::process && finding.note) detail += " \u00B7 " + *finding.note;
    return detail;
}

}  // namespace

std::vector<ThreatFinding> merged(const std::vector<ThreatFinding>& findings) {
    std::vector<ThreatFinding> result;
    std::map<std::string, std::size_t> positions;
    const auto absorb = [](ThreatFinding& kept, const ThreatFinding& finding) {
        for (const auto& match : finding.matches) {
            if (std::find(kept.matches.begin(), kept.matches.end(), match) == kept.matches.end()) {
                kept.matches.push_back(match);
            }
        }
        if (!kept.note && finding.note) kept.note = finding.note;
    };
    for (const auto& finding : findings) {
        // emplace leaves an existing key alone, so found holds the index where the key was first
        // seen. For a new key, result.size() is the index the push below fills.
        const auto [found, inserted] = positions.emplace(key(finding), result.size());
        if (inserted) {
            result.push_back(finding);
            continue;
        }
        absorb(result[found->second], finding);
    }

    // One file is one threat: a finding whose files all lie in another finding's (a hidden
    // program that a launch entry also names, a file inside a flagged bundle) goes into that one,
    // which removes them together. Otherwise quarantining both lists the file twice and the
    // second removal fails on the file the first one took.
    const auto normalizedPaths = [](const ThreatFinding& finding) {
        std::vector<std::string> paths;
        paths.reserve(finding.paths.size());
        for (const auto& path : finding.paths) paths.push_back(SafetyGuard::normalize(path));
        return paths;
    };
    const auto covers = [](const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
        // all_of is true for an empty list, so without this test a finding with no files, such as
        // a setting, would be folded into an unrelated one.
        return !inner.empty() && std::all_of(inner.begin(), inner.end(), [&](const std::string& path) {
            return std::any_of(outer.begin(), outer.end(), [&](const std::string& folder) {
                // The character after the folder must be a slash, so "/opt/app" holds "/opt/app/x"
                // but not "/opt/apple". The root is the exception, as it already ends in one.
                return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                          (folder == "/" || path[folder.size()] == '/'));
            });
        });
    };
    std::vector<std::vector<std::string>> paths;
    paths.reserve(result.size());
    for (const auto& finding : result) paths.push_back(normalizedPaths(finding));
    std::vector<std::optional<std::size_t>> into(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            // The finding whose files hold the other's takes it; of two that hold each other the
            // first.
            if (i == j || into[j] || !covers(paths[j], paths[i])) continue;
            // With {"/a", "/b"} at index 0 and {"/b", "/a"} at index 1, each holds the other.
            // Index 0 skips index 1 here, and index 1 then goes into index 0.
            if (covers(paths[i], paths[j]) && j > i) continue;
            into[i] = j;
            break;
        }
    }
    std::vector<ThreatFinding> kept;
    // Maps an index in result to its place in kept. It is filled completely before the folding
    // below, because a target may stand later in the list than the finding it takes in.
    std::vector<std::size_t> keptAt(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (into[i]) continue;
        keptAt[i] = kept.size();
        kept.push_back(result[i]);
    }
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (!into[i]) continue;
        // A target can be folded itself later on, say 0 into 1 and then 1 into 2, so the links are
        // followed to the finding that stays.
        std::size_t target = *into[i];
        while (into[target]) target = *into[target];
        absorb(kept[keptAt[target]], result[i]);
    }
    return kept;
}

CleanItem item(const ThreatFinding& finding) {
    const bool threat = finding.severity() == ThreatSeverity::threat;
    CleanItem made;
    const std::string identity =
        !finding.paths.empty() ? finding.paths.front() : finding.subject.value_or(finding.name);
    made.id = (threat ? "threat:" : "suspicious:") + identity;
    made.name = finding.name;
    made.detail = detailOf(finding);
    made.paths = finding.paths;
    made.icon = finding.icon;
    made.application = finding.application;
    made.runningApplicationBundleIDs = finding.runningBundleIDs;
    for (const auto& path : finding.paths) made.size += FileWalker::allocatedSize(path);
    // Never a plain removal: every threat is carried out by the module's removal action, whose
    // argument names the launch list to quarantine last or the setting to undo ("cron:…",
    // "profile:…", "homepage:…").
    made.action = ItemActions::Custom{"removeThreat|" + finding.plist.value_or(finding.settingAction.value_or(""))};
    // Suspicious findings are listed but left for the user to select.
    made.selectedByDefault = threat;
    made.requiresAdmin = finding.admin;
    made.tags.insert(threat ? "threat" : "suspicious");
    made.tags.insert("threatKind:" + toRaw(finding.kind));
    const auto primary = finding.primary();
    if (threat && primary) made.tags.insert(primary->kind);
    std::string reasons;
    for (const auto& match : finding.matches) {
        made.tags.insert("threatSource:" + toRaw(match.source));
        reasons += (reasons.empty() ? "" : "; ") + match.reason;
    }
    made.selectionReason = reasons;

    // A setting has no files to capture, so its evidence is put together from the detail and the
    // subject.
    if (finding.subject && finding.paths.empty()) {
        made.threatEvidence = ThreatFindingEvidence{*made.detail, tr("Setting, not a program"), {}, finding.subject};
        if (finding.note) made.selectionReason = reasons + "\n" + *finding.note;
    } else {
        std::optional<std::string> status;
        if (finding.signaturePath) {
            const auto facts = ThreatCodeSigning::facts(*finding.signaturePath, false);
            // The recorded check result replaces the signature summary only when the file turns
            // out to hold no code. Without a signature path the status stays empty.
            status = finding.checked && !facts.hasCode ? *finding.checked : facts.summary();
        }
        // Dereferencing detail relies on it having been set above.
        made.threatEvidence = ThreatEvidence::capture(finding.paths, *made.detail, finding.signaturePath, status);
    }
    return made;
}

}  // namespace sorvanto::ThreatItems
