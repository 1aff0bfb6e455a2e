#pragma once
// Who may talk to the daemon: the installed Sorvanto application. The peer's credentials come
// from the kernel (SO_PEERCRED, and a process descriptor where the kernel gives one); its
// executable must be the application named in the installation record, checked by code
// identity (installed path, root-owned and writable by nobody else up to "/", recorded
// SHA-256). The check runs before anything is read from the connection.

#include <functional>
#include <string>

namespace sorvanto::HelperDaemon {

struct ClientRequirement {
    std::function<bool(int connectionFD)> isSatisfiedBy;

    // The program recorded as "Sorvanto" in `record`.
    static ClientRequirement installedApplication(std::string record);
};

}  // namespace sorvanto::HelperDaemon
