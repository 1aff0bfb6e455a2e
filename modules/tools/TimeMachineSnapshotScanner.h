#pragma once
// The Local Snapshots tool's scanner: the local snapshots snapper and Timeshift keep on this
// computer, one item each, listed through the tools' own commands and removed through the same
// tool as root, behind the administrator prompt and a confirmation naming them; never selected
// on their own. A snapshot whose configuration, number or name is not of the tool's strict form
// makes no item, because those values end up in a command run as root.

#include <functional>
#include <optional>
#include <string>

#include "model/ModuleScanner.h"
#include "platform/LocalSnapshots.h"

namespace sorvanto {

class TimeMachineSnapshotScanner : public ModuleScanner {
public:
    // The listing of the installed snapshot tools.
    using Lister = std::function<platform::LocalSnapshots::Listing()>;

    TimeMachineSnapshotScanner();
    explicit TimeMachineSnapshotScanner(Lister lister) : lister_(std::move(lister)) {}

    // The context is not used. No snapshot gives no category; a listing that failed for every
    // installed tool and found nothing throws, with the tools' own words, so that the screen says
    // the snapshots could not be listed rather than that there are none.
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // The item of a snapshot, or none when it fails the strict form.
    static std::optional<CleanItem> item(const platform::LocalSnapshots::Snapshot& snapshot);
    // What the empty screen says: which tools were looked for, and that none keeps a snapshot.
    static std::string emptySubtitle(const std::vector<platform::LocalSnapshots::Tool>& installed);

private:
    Lister lister_;
};

}  // namespace sorvanto
