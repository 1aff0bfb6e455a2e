#include "model/records/AppResource.h"

#include <algorithm>
#include <vector>

#include "platform/LocalizedText.h"

namespace sorvanto {

namespace {

bool hasStrongEvidence(const std::set<AppOwnershipEvidence>& evidence) {
    return std::any_of(evidence.begin(), evidence.end(), [](AppOwnershipEvidence kind) { return isStrong(kind); });
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

bool AppResource::needsReview() const {
    return owners.size() == 1 && !protectionReason && !hasStrongEvidence(evidence);
}

std::string AppResource::explanation() const {
    if (protectionReason) return *protectionReason;
    if (owners.size() > 1) return tr("Shared by multiple applications \u2014 kept");

    std::vector<AppOwnershipEvidence> kinds(evidence.begin(), evidence.end());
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
    for (const auto& service : loginServices) helpers.insert(service.helperIdentifier);
    for (const auto& helper : bundledLoginHelpers) helpers.insert(helper.helperIdentifier);
    if (!helpers.empty()) {
        parts.push_back(localizedText("%lld login helpers checked before removal", {std::to_string(helpers.size())}));
    }
    return joined(parts, " \u00b7 ");
}

}  // namespace sorvanto
