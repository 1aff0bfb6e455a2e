#include "atomicmove/Tool.h"

#include "atomicmove/Failure.h"
#include "atomicmove/Mover.h"
#include "atomicmove/Permit.h"
#include "atomicmove/Request.h"
#include "atomicmove/RootStore.h"
#include "atomicmove/RunState.h"

#include <unistd.h>

namespace sorvanto::AtomicMove {

Reply Run(const std::vector<std::string>& arguments) {
    ResetFailure();
    auto reject = [] { return FailureReply(ExitStatus::rejected); };

    std::optional<Mode> mode = arguments.size() == 2 ? ModeFromArgument(arguments[0]) : std::nullopt;
    if (!mode || arguments[1].size() > MaxRequestBytes) {
        Fail("arguments", "Expected --snapshot, --move or --recover and one bounded JSON request.");
        return reject();
    }
    if (*mode == Mode::recover && ::geteuid() != 0) {
        Fail("privilegedRecovery", "Protected recovery requires explicit administrator authorization.");
        return reject();
    }

    std::optional<Request> request = ValidateRequest(*mode, arguments[1], LiveRequestChecks());
    if (!request) return reject();

    RunState state;
    state.request = std::move(*request);
    if (*mode != Mode::snapshot && state.request.permitPath) {
        state.permit = OpenPermit(*state.request.permitPath, state.request.uid, state.permitAttributes);
        if (!state.permit) return reject();
        state.permitPath = state.request.permitPath->get<std::string>();
    }
    if (!OpenParents(state)) return reject();

    if (*mode == Mode::recover) return RootRestore(state, /*recover=*/true, std::nullopt);
    return SnapshotOrMove(state);
}

}  // namespace sorvanto::AtomicMove
