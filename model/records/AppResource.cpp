/*
 * Works out two things from a resource record alone, without touching the disk: which class of
 * data a reset sees in it, and what the user is told about it. The reset side runs from exclusions
 * to the record's own kind, and only then to the name of the folder that holds the path. The
 * explanation side lets a keep reason or sharing replace the evidence text entirely. Both sides
 * only read the record, so their answers are as current as its fields.
 */
#include "model/records/AppResource.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "platform/LocalizedText.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

bool hasStrongEvidence(const std::set<AppOwnershipEvidence>& evidence) {
    return std::any_of(evidence.begin(), evidence.end(), [](AppOwnershipEvidence kind) { return isStrong(kind); });
}

// The separator is added only once there is text, so empty parts at the front leave no stray
// separator, while an empty part later on still gets one.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// The data kind of an entry by the name of the folder that holds it, case included.
const std::map<std::string, AppResetDataKind, std::less<>>& dataKindsByFolderName() {
    static const std::map<std::string, AppResetDataKind, std::less<>> table = {
        {"Caches", AppResetDataKind::caches},
        {"Preferences", AppResetDataKind::preferences},
        {"ByHost", AppResetDataKind::preferences},
        {"Application Support", AppResetDataKind::supportData},
        {"Logs", AppResetDataKind::supportData},
        {"Containers", AppResetDataKind::personalData},
        {"Group Containers", AppResetDataKind::personalData},
        {"Application Scripts", AppResetDataKind::personalData},
        {"Cookies", AppResetDataKind::personalData},
        {"HTTPStorages", AppResetDataKind::personalData},
        {"WebKit", AppResetDataKind::personalData},
        {"Saved Application State", AppResetDataKind::personalData},
    };
    return table;
}

}  // namespace

// The order of the checks is the rule: each exclusion must come before any test that could name a
// data kind. A job definition stored under "Application Support" would otherwise be classed as
// support data and become removable by a reset.
std::optional<AppResetDataKind> AppResource::resetDataKind() const {
    // What runs or registers code is never data, whatever folder it lies in.
    if (evidence.count(AppOwnershipEvidence::applicationBundle)) return std::nullopt;
    if (kind == AppFileKind::binaries) return std::nullopt;
    if (!backgroundServices.empty() || !loginServices.empty() || helperProof) return std::nullopt;
    if (kind == AppFileKind::loginItems || kind == AppFileKind::backgroundServices) return std::nullopt;
    // A cache folder found inside another resource for a reset.
    if (resetOwnerPath) return AppResetDataKind::caches;
    // The kind outranks the folder: a crash report held in a "Logs" folder counts as caches, not
    // support data, so it goes even when support data is preserved.
    switch (kind) {
        case AppFileKind::caches:
        case AppFileKind::crashReports:
        case AppFileKind::temporaryFiles:
            return AppResetDataKind::caches;
        case AppFileKind::plugins:
        case AppFileKind::installers:
            return std::nullopt;
        default:
            break;
    }
    const std::string parent = platform::PathText::deletingLastComponent(path);
    // This platform's per-application folders in the home's base folders.
    const auto endsWith = [&](std::string_view tail) {
        // Each tail starts with "/", so it matches whole folder names: "/home/u/.config" matches
        // "/.config", but "/home/u/my.config" does not. The parent must also be longer than the
        // tail, so a bare "/.config" at the root fails.
        return parent.size() > tail.size() && parent.compare(parent.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith("/.config")) return AppResetDataKind::preferences;
    if (endsWith("/.cache")) return AppResetDataKind::caches;
    if (endsWith("/.local/share")) return AppResetDataKind::supportData;
    if (endsWith("/.var/app")) return AppResetDataKind::personalData;
    const std::string folder = platform::PathText::lastComponent(parent);
    const auto& table = dataKindsByFolderName();
    const auto found = table.find(folder);
    // Only the immediate parent counts. An entry deeper down, such as "Caches/Foo/data", is looked
    // up under "Foo" and yields nothing.
    if (found == table.end()) return std::nullopt;
    return found->second;
}

bool AppResource::needsReview() const {
    // A resource with no owners is not offered for judgement either, since the count must be
    // exactly one.
    return owners.size() == 1 && !protectionReason && !hasStrongEvidence(evidence);
}

std::string AppResource::explanation() const {
    if (protectionReason) return *protectionReason;
    if (owners.size() > 1) return tr("Shared by multiple applications \u2014 kept");

    std::vector<AppOwnershipEvidence> kinds(evidence.begin(), evidence.end());
    // The set iterates in enum declaration order; sorting by raw text keeps the sentence the same
    // if the cases are reordered.
    std::sort(kinds.begin(), kinds.end(),
              [](AppOwnershipEvidence a, AppOwnershipEvidence b) { return toRaw(a) < toRaw(b); });
    std::vector<std::string> parts;
    for (AppOwnershipEvidence kind : kinds) parts.push_back(title(kind));
    // Package identifiers are names, not prose: listed as they are, with no label.
    if (!packageIDs.empty()) parts.push_back(joined({packageIDs.begin(), packageIDs.end()}, ", "));
    if (!backgroundServices.empty()) {
        parts.push_back(localizedText("%lld background services checked before removal",
                                      {std::to_string(backgroundServices.size())}));
    }
    // A helper that is both registered and carried in the bundle is one helper.
    std::set<std::string> helpers;
    // Collecting identifiers in a set counts distinct helpers: registered A and B with bundled B
    // gives 2, not 3.
    for (const auto& service : loginServices) helpers.insert(service.helperIdentifier);
    for (const auto& helper : bundledLoginHelpers) helpers.insert(helper.helperIdentifier);
    if (!helpers.empty()) {
        parts.push_back(localizedText("%lld login helpers checked before removal", {std::to_string(helpers.size())}));
    }
    return joined(parts, " \u00b7 ");
}

}  // namespace sorvanto
