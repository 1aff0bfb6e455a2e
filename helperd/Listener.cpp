#include "helperd/Listener.h"
#include "platform/ErrorText.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <systemd/sd-daemon.h>

namespace sorvanto::HelperDaemon {

namespace {

using SystemHelperFiles::Descriptor;

std::runtime_error systemError(const std::string& what, int error) {
    return std::runtime_error(what + ": " + platform::errorText(error));
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A socket at `address` that some process still accepts connections on.
bool answers(const sockaddr_un& address) {
    Descriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void requireRootFolder(const std::string& folder, bool make) {
    if (make && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        throw systemError("cannot create " + folder, errno);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw systemError("cannot read " + folder, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        throw std::runtime_error(folder + " is not a folder owned by root that only root can change");
    }
}

}  // namespace

std::optional<Listener> Listener::fromServiceManager() {
    const int count = sd_listen_fds(1);
    if (count == 0) return std::nullopt;
    if (count < 0) throw systemError("cannot take the service manager's sockets", -count);
    if (count != 1) throw std::runtime_error("the service manager passed more than one socket");
    const int fd = SD_LISTEN_FDS_START;
    if (sd_is_socket_unix(fd, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
        throw std::runtime_error("the service manager's socket is not a listening sequenced-packet Unix socket");
    }
    return Listener(Descriptor(fd));
}

Listener Listener::bound(const std::string& path, bool makeFolder) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
        throw std::runtime_error("the socket path must be absolute: " + path);
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) throw std::runtime_error("the socket path is too long: " + path);
    const auto slash = path.rfind('/');
    requireRootFolder(slash == 0 ? "/" : path.substr(0, slash), makeFolder);

    const auto address = addressOf(path);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) throw std::runtime_error("something other than a socket is at " + path);
        if (answers(address)) throw std::runtime_error("a daemon already answers at " + path);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw systemError("cannot replace " + path, errno);
    }

    Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) throw systemError("cannot create a socket", errno);
    // The process's mask is 077; the socket file itself must let every user's application in.
    const mode_t mask = ::umask(0111);
    const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(mask);
    if (bound != 0) throw systemError("cannot listen on " + path, error);
    if (::listen(socket.get(), SOMAXCONN) != 0) throw systemError("cannot listen on " + path, errno);
    return Listener(std::move(socket));
}

Listener::Listener(Descriptor socket) : socket_(std::move(socket)) {
    // Connections made from now on carry their senders' credentials on every packet: a connection
    // takes this setting from its listening socket when the client connects. (For connections
    // queued before the daemon started, the socket unit sets it: PassCredentials=yes.)
    const int one = 1;
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
        throw systemError("cannot ask for the credentials of senders", errno);
    }
}

int Listener::run(ListenerDelegate& delegate, Activity& activity) {
    bool outOfDescriptors = false;
    for (;;) {
        delegate.reap();
        auto milliseconds =
            std::chrono::ceil<std::chrono::milliseconds>(activity.nextFiring() - Activity::TimePoint::clock::now())
                .count();
        // With no descriptor left for a connection, waiting clients stay queued a moment while
        // connections end, rather than waking the loop again at once.
        if (outOfDescriptors) milliseconds = std::min<long long>(milliseconds, 100);
        // At the connection limit, new clients wait in the socket's queue until one ends.
        const bool taking = !outOfDescriptors && delegate.hasRoom();
        pollfd fds[2] = {{socket_.get(), static_cast<short>(taking ? POLLIN : 0), 0}, {delegate.endedFD(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX)));
        if (ready < 0 && errno != EINTR) return 1;
        outOfDescriptors = false;
        // A waiting client is taken first: it makes the daemon busy for the firing below.
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const int connection = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                delegate.accept(connection);
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                outOfDescriptors = true;
            }
        } else if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return 1;
        }
        if (activity.fireDue()) {
            delegate.joinAll();
            return 0;
        }
    }
}

}  // namespace sorvanto::HelperDaemon
