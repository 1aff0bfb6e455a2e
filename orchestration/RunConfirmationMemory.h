#pragma once
// The confirmation kinds the user asked not to be asked again: for this session in memory, or
// for good under the user default "confirmations.skip." plus the kind's raw value. Main thread.

#include <set>

#include "orchestration/RunConfirmation.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

class RunConfirmationMemory {
public:
    explicit RunConfirmationMemory(platform::UserDefaults& defaults) : defaults_(defaults) {}

    // The process-wide memory over the standard user defaults.
    static RunConfirmationMemory& shared();

    // The session's kinds, and every kind whose skip key reads true.
    std::set<RunConfirmation::Kind> suppressed() const;

    // Records the wish not to be asked again, as the confirmation's suppression allows: nothing
    // for never, this session for session, the skip key for always.
    void suppress(const RunConfirmation& confirmation);

    static std::string skipKey(RunConfirmation::Kind kind) { return "confirmations.skip." + toRaw(kind); }

private:
    platform::UserDefaults& defaults_;
    std::set<RunConfirmation::Kind> session_;
};

}  // namespace sorvanto
