#include "permissions/FullDiskAccess.h"

#include <mutex>

#include "permissions/Permissions.h"

namespace sorvanto::FullDiskAccess {

namespace {

struct State {
    std::mutex mutex;
    std::optional<bool> answer;
};

State& state() {
    static State shared;
    return shared;
}

}  // namespace

bool current() {
    if (const auto answer = stored()) return *answer;
    // Probed outside the lock; the probe stores its own answer.
    return Permissions::hasFullDiskAccess();
}

std::optional<bool> stored() {
    std::lock_guard lock(state().mutex);
    return state().answer;
}

void store(bool granted) {
    std::lock_guard lock(state().mutex);
    state().answer = granted;
}

void resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().answer.reset();
}

}  // namespace sorvanto::FullDiskAccess
