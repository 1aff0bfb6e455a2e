#pragma once
// What real-time protection makes of a batch of changed subjects: each subject inspected by the
// collector of its kind, the findings merged, and each paired with the review item the
// Protection module lists for it. No state, no decisions about notifying or remembering.

#include <set>
#include <vector>

#include "model/CleanItem.h"
#include "model/IgnoreList.h"
#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatFinding.h"
#include "modules/protection/realtime/ProtectionMonitorEvents.h"

namespace sorvanto::ProtectionMonitorCheck {

struct Report {
    ThreatFinding finding;
    CleanItem item;
};

// Applications, then downloads, then launch items, each by path; subjects gone by now or on the
// ignore list are skipped; a cancelled task keeps what was found so far. Never throws.
std::vector<Report> reports(const std::set<ProtectionMonitorEvents::Subject>& subjects, const ThreatEngine& engine,
                            const IgnoreList& ignoreList);

// The merged findings, each with its review item.
std::vector<Report> reports(const std::vector<ThreatFinding>& findings);

}  // namespace sorvanto::ProtectionMonitorCheck
