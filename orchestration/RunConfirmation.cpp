#include "orchestration/RunConfirmation.h"

namespace sorvanto {

std::string toRaw(RunConfirmation::Kind kind) {
    switch (kind) {
        case RunConfirmation::Kind::latestBackup:
            return "latestBackup";
        case RunConfirmation::Kind::allCopies:
            return "allCopies";
        case RunConfirmation::Kind::cloudSynced:
            return "cloudSynced";
        case RunConfirmation::Kind::packageRemoval:
            return "packageRemoval";
        case RunConfirmation::Kind::flatpakRemoval:
            return "flatpakRemoval";
        case RunConfirmation::Kind::snapshotRemoval:
            return "snapshotRemoval";
    }
    return "latestBackup";
}

std::optional<RunConfirmation::Kind> runConfirmationKindFromRaw(const std::string& raw) {
    for (auto kind : kAllRunConfirmationKinds) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string RunConfirmation::id() const {
    std::string joined = toRaw(kind) + ":";
    bool first = true;
    for (const auto& item : itemIDs) {  // std::set iterates in ascending byte order
        if (!first) joined += '\x1f';
        joined += item;
        first = false;
    }
    return joined;
}

}  // namespace sorvanto
