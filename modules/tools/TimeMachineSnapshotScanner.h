#pragma once
// The Local Snapshots tool's scanner: the startup volume's local snapshots, one item each,
// removed as root by their date stamp behind the administrator prompt and never selected on
// their own. The listing comes from the snapshot tool, which this platform does not have: the
// live lister answers no snapshots, so the live scan is always empty.
//
// A snapshot name is the listing's line; its date stamp is the first dot-separated component of
// 17 characters holding a hyphen. The stamp ends up in a command run as root, so only one of
// the exact form YYYY-MM-DD-HHMMSS (digits and hyphens) makes an item; any other name is
// skipped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModuleScanner.h"
#include "platform/Dates.h"

namespace sorvanto {

class TimeMachineSnapshotScanner : public ModuleScanner {
public:
    // The snapshot names of the startup volume, in listing order; empty on any failure.
    using Lister = std::function<std::vector<std::string>()>;

    TimeMachineSnapshotScanner();
    explicit TimeMachineSnapshotScanner(Lister lister) : lister_(std::move(lister)) {}

    // The context is not used. Never throws: a failed or empty listing gives no category.
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // The date stamp of a snapshot name: the first component of 17 characters with a hyphen,
    // when it has the form YYYY-MM-DD-HHMMSS; none otherwise.
    static std::optional<std::string> dateStamp(std::string_view name);
    // The stamp's moment in the current time zone; none when it names no real date and time.
    static std::optional<Date> parseStamp(const std::string& stamp);
    // The item of a snapshot name, or none when the name has no acceptable stamp.
    static std::optional<CleanItem> item(const std::string& name);

private:
    Lister lister_;
};

}  // namespace sorvanto
