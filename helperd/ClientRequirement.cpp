#include "helperd/ClientRequirement.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helperd/SystemHelperFiles.h"
#include "platform/CodeIdentity.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace sorvanto::HelperDaemon {

namespace {

// A descriptor of the very process that connected, where the kernel offers one (Linux 6.5).
SystemHelperFiles::Descriptor peerProcess(int fd) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) return SystemHelperFiles::Descriptor();
    return SystemHelperFiles::Descriptor(pidfd);
}

bool satisfies(int fd, const std::string& record) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) return false;
    const auto process = peerProcess(fd);
    const auto application = platform::CodeIdentity::recorded("Sorvanto", record);
    if (!application || !platform::CodeIdentity::matchesProcess(credentials.pid, *application)) return false;
    // With a process descriptor, the process that connected must still be alive now that its
    // executable has been checked, so the pid cannot have passed to another process meanwhile.
    if (process) return ::syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) == 0;
    return true;
}

}  // namespace

ClientRequirement ClientRequirement::installedApplication(std::string record) {
    return ClientRequirement{[record = std::move(record)](int fd) { return satisfies(fd, record); }};
}

}  // namespace sorvanto::HelperDaemon
