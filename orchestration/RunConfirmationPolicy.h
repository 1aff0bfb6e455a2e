#pragma once
// Which run confirmations a run's items call for, which of them are answered or silenced, and
// the marking of confirmed items that later removal steps look for. Pure logic over values.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanResult.h"
#include "orchestration/RunConfirmation.h"

namespace sorvanto::RunConfirmationPolicy {

struct Evaluation {
    std::optional<RunConfirmation> pending;  // the next question to ask
    std::set<std::string> confirmedItemIDs;  // items of answered or silenced questions
};

// What this computer can do for the changes that need a tool of their own. No question is asked
// about a change that cannot start here: the run goes on and says why nothing changed, rather than
// have the user confirm what cannot happen.
struct Facilities {
    bool flatpakTool = true;  // the flatpak tool is there to run
    // This computer's: whether platform::Flatpak::tool() is an executable file.
    static Facilities live();
};

// The tag added to every confirmed item.
inline constexpr const char* kConfirmedTag = "user-confirmed";

// Every confirmation the items call for, at most one per kind, in the order latest backups,
// every copy, cloud-synced, packages, Flatpaks. The every-copy question needs the scan result.
// Items tagged "package:<name>" remove that system package: the question names every such package
// and cannot be silenced. Items tagged "flatpak:<user|system>:<id>" uninstall that Flatpak
// application: the question names each by its name, its id and its installation, and cannot be
// silenced either; without the flatpak tool it is not asked.
std::vector<RunConfirmation> confirmations(const std::vector<CleanItem>& items, const std::optional<ScanResult>& result,
                                           const Facilities& facilities = {});

Evaluation evaluate(const std::vector<CleanItem>& items, const std::optional<ScanResult>& result,
                    const std::set<std::string>& accepted, const std::set<RunConfirmation::Kind>& suppressed,
                    const Facilities& facilities = {});

// The items in order, the confirmed ones carrying the tag "user-confirmed".
std::vector<CleanItem> marking(const std::vector<CleanItem>& items, const std::set<std::string>& confirmed);

}  // namespace sorvanto::RunConfirmationPolicy
