#include "orchestration/RunConfirmationMemory.h"

namespace sorvanto {

RunConfirmationMemory& RunConfirmationMemory::shared() {
    static RunConfirmationMemory memory(platform::UserDefaults::standard());
    return memory;
}

std::set<RunConfirmation::Kind> RunConfirmationMemory::suppressed() const {
    std::set<RunConfirmation::Kind> kinds = session_;
    for (auto kind : kAllRunConfirmationKinds) {
        if (defaults_.boolValue(skipKey(kind)).value_or(false)) kinds.insert(kind);
    }
    return kinds;
}

void RunConfirmationMemory::suppress(const RunConfirmation& confirmation) {
    switch (confirmation.suppression) {
        case RunConfirmation::Suppression::never:
            break;
        case RunConfirmation::Suppression::session:
            session_.insert(confirmation.kind);
            break;
        case RunConfirmation::Suppression::always:
            defaults_.setBool(skipKey(confirmation.kind), true);
            break;
    }
}

}  // namespace sorvanto
