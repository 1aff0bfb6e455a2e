#pragma once
// What the complete screen says after a run: the title, the badge's success flag, the outcome
// line, the follow-up notes, and whether anything is left to review.

#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/CleanReport.h"
#include "model/ScanResult.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto::CompleteView {

struct Summary {
    std::string title;
    bool success = true;
    std::string outcome;
    std::optional<std::string> deferredNote;
    std::optional<std::string> keptNote;
    std::optional<std::string> failureNote;
    // Why steps that needed administrator rights did not run, when nobody could be asked.
    std::optional<std::string> administratorNote;
    // Why the items could not be removed, when every failure had the same cause (a tool or
    // service missing on this computer, a file that stayed locked): on the screen, not only in
    // the log.
    std::optional<std::string> reasonNote;
    bool operator==(const Summary&) const = default;
};

// The number of run items with at least one failed path (a target itself, or anything below
// it). A failure under none of the items counts as one item per distinct path, so failures
// never vanish from the count.
int failedItemCount(const std::vector<CleanFailure>& failures, const std::vector<CleanItem>& items);

// The screen's texts for the report (an empty report when there is none) of a run over items.
Summary summarize(const std::optional<CleanReport>& report, const ModuleDefinition& definition,
                  const std::vector<CleanItem>& items);

// True while some item of the result was not processed by the report's run.
bool hasRemainingItems(const std::optional<ScanResult>& result, const std::optional<CleanReport>& report);

}  // namespace sorvanto::CompleteView
