#pragma once
// What the threat engine and its collectors report: one found item (`ThreatFinding`) and the
// reasons that make it a threat or a suspicious item (`ThreatMatch`), with where each reason
// comes from (`ThreatSource`) and how bad it is (`ThreatSeverity`). Plain values throughout.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ItemAction.h"
#include "model/records/InstalledApp.h"
#include "platform/Hashing.h"

namespace sorvanto {

// Ordered: suspicious < threat.
enum class ThreatSeverity { suspicious, threat };

std::string toRaw(ThreatSeverity severity);
// Exact raw values only; letter case counts.
std::optional<ThreatSeverity> threatSeverityFromRaw(const std::string& raw);

enum class ThreatSource { localRule, localHash, xprotect, signature, heuristic };

std::string toRaw(ThreatSource source);
std::optional<ThreatSource> threatSourceFromRaw(const std::string& raw);

struct ThreatMatch {
    // What matched: a family or rule name, a signature name, "XProtect", or a short label.
    std::string name;
    // The category word: a rule's own kind, "malware" or "suspicious".
    std::string kind;
    ThreatSource source = ThreatSource::heuristic;
    ThreatSeverity severity = ThreatSeverity::suspicious;
    // One sentence for the user.
    std::string reason;

    bool operator==(const ThreatMatch&) const = default;
    std::size_t hash() const {
        return hashFields(name, kind, static_cast<int>(source), static_cast<int>(severity), reason);
    }
};

struct ThreatFinding {
    enum class Kind {
        launchItem,
        application,
        file,
        browserExtension,
        process,
        scheduledTask,
        profile,
        homepage,
        download
    };

    Kind kind = Kind::file;
    // The item's display name as the collector sets it.
    std::string name;
    // What a removal would move into quarantine, in the collector's order; empty for settings.
    std::vector<std::string> paths;
    ItemIcon icon = ItemIcons::Symbol{};
    // Removal needs administrator rights.
    bool admin = false;
    // The launchd property list of a launch item.
    std::optional<std::string> plist;
    // Every reason, in the order found.
    std::vector<ThreatMatch> matches;
    // The program or bundle whose signature describes the item.
    std::optional<std::string> signaturePath;
    // For a program that carries no code signature (as no program installed here does): what
    // was checked of it, shown where a signature's line would be ("Runs from ~/.local/share").
    std::optional<std::string> checked;
    // Running applications to quit before removal.
    std::set<std::string> runningBundleIDs;
    std::optional<InstalledApp> application;
    // For settings (a crontab line, a profile, a start page): what identifies the setting.
    std::optional<std::string> subject;
    // For settings: the action that removes or resets it.
    std::optional<std::string> settingAction;
    std::optional<std::string> note;

    // The highest severity among the matches; suspicious when there are none.
    ThreatSeverity severity() const;
    // The most important match: threats first, then by source (xprotect, localHash, signature,
    // localRule, heuristic), then the earlier one. Nothing without matches.
    std::optional<ThreatMatch> primary() const;
};

std::string toRaw(ThreatFinding::Kind kind);
std::optional<ThreatFinding::Kind> threatFindingKindFromRaw(const std::string& raw);
// The localised title shown with a finding of that kind.
std::string title(ThreatFinding::Kind kind);

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ThreatMatch);
