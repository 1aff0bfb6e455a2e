#include "permissions/PromptFreeAccess.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "permissions/Permissions.h"
#include "platform/Dates.h"

namespace sorvanto::PromptFreeAccess {

namespace {

constexpr std::chrono::duration<double> kReuse{5.0};

struct Probe {
    Date checked;
    bool granted = false;
};

struct State {
    std::mutex mutex;
    std::optional<Probe> probe;
};

State& state() {
    static State shared;
    return shared;
}

}  // namespace

bool hasFullDiskAccess() {
    const auto runtime = Permissions::runtime();
    const Date now = runtime.now ? runtime.now() : std::chrono::system_clock::now();
    std::optional<Probe> remembered;
    {
        std::lock_guard lock(state().mutex);
        remembered = state().probe;
    }
    // A negative age, after the clock was set back, counts as fresh.
    if (remembered && now - remembered->checked < kReuse) return remembered->granted;

    const bool granted = Permissions::hasFullDiskAccess();
    std::lock_guard lock(state().mutex);
    state().probe = Probe{now, granted};
    return granted;
}

void resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().probe.reset();
}

}  // namespace sorvanto::PromptFreeAccess
