#include "helperd/ClientRequirement.h"

#include "platform/CodeIdentity.h"

namespace sorvanto::HelperDaemon {

namespace {

Admission check(int fd, const std::string& record, const Authority& authority, PeerProcess::Handle handle) {
    const auto peer = PeerProcess::of(fd, handle);
    if (!peer) return {};
    const auto application = platform::CodeIdentity::recorded("Sorvanto", record);
    if (!application || !platform::CodeIdentity::matchesProcess(peer->pid(), *application)) return {};
    if (!peer->holdsConnectionOnlyUntilExec(fd)) return {};
    if (!peer->runsOnlyItsOwnCode()) return {};
    const auto decision = authority.decide ? authority.decide(*peer) : Authority::Decision{};
    if (decision.answer != Authority::Answer::authorized) return {std::nullopt, decision.problem};
    // A tracer may attach while the authorisation service is asked: looked at once more, then
    // the process must still be the one that connected.
    if (!peer->runsOnlyItsOwnCode() || !peer->isUnchanged()) return {};
    return {AdmittedClient{peer->pid(), peer->uid()}, {}};
}

}  // namespace

ClientRequirement ClientRequirement::installedApplication(std::string record, Authority authority,
                                                          PeerProcess::Handle handle) {
    return ClientRequirement{[record = std::move(record), authority = std::move(authority), handle](int fd) {
        return check(fd, record, authority, handle);
    }};
}

}  // namespace sorvanto::HelperDaemon
