#pragma once
// Who may talk to the daemon: the installed Sorvanto application, run by a user whom the
// system's authorisation service allows to use the helper. Checked before anything is read from
// the connection, on what the kernel recorded when the peer connected (PeerProcess):
//
// 1. the peer's executable is the application named in the installation record, by code
//    identity (installed path, root-owned and writable by nobody else up to "/", recorded
//    SHA-256);
// 2. the peer holds the connection only until an exec: a process that connected and then
//    became the application by exec (keeping the connection, or leaving it to a child) is not
//    the application asking;
// 3. nothing but the program's own code speaks for the peer as far as the system shows: it is
//    not traced, and it was not started with variables that make the loader or the toolkit load
//    other code (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, plugin paths; PeerProcess::
//    runsOnlyItsOwnCode), before the authorisation service is asked and again after;
// 4. the authorisation service allows the peer's user (Authority);
// 5. afterwards the peer is still the very process that connected (its process descriptor is
//    live and its start time unchanged), so nothing above was read about another process that
//    took over its pid.
//
// What this cannot see: a process of the same user may trace the application after it was
// admitted, or load code that then wipes its own environment. The user's authorisation (4) is
// the boundary; these checks only keep the plain ways of speaking for the application shut.
//
// An admitted client's request must then come from that same process (ListenerDelegate).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "helperd/Authority.h"

namespace sorvanto::HelperDaemon {

// The process whose request an admitted connection serves.
struct AdmittedClient {
    pid_t pid = 0;
    uid_t uid = 0;
    bool operator==(const AdmittedClient&) const = default;
};

struct Admission {
    std::optional<AdmittedClient> client;  // nothing: turned away
    // A problem of the system (not of the peer) that turned the peer away, for the log.
    std::string problem;
};

struct ClientRequirement {
    std::function<Admission(int connectionFD)> admit;

    // The program recorded as "Sorvanto" in `record`, with `authority` deciding about its user.
    static ClientRequirement installedApplication(std::string record, Authority authority,
                                                  PeerProcess::Handle handle = PeerProcess::Handle::socketFirst);
};

}  // namespace sorvanto::HelperDaemon
