// The stand-in application of the helper daemon's process tests. It is installed into the test
// tree and recorded as "Sorvanto", so the daemon serves it; it trusts the daemon by the same
// test record. It prints one line per outcome.
//
//   helperd_test_client version SOCKET
//   helperd_test_client measure SOCKET PATH
//   helperd_test_client remove SOCKET PATH
//       through the application's own helper client
//   helperd_test_client hold SOCKET
//       connects, prints "connected", and keeps the connection until standard input ends
//   helperd_test_client remove-and-leave SOCKET PATH
//       sends a removal, prints "sent", and hangs up without the reply when standard input ends
//   helperd_test_client hold-until-closed SOCKET
//       connects, prints "connected", sends nothing, and prints "closed" once the daemon closes
//       the connection
//   helperd_test_client live-version SOCKET
//       the version through the application's live client as it ships (its own checks of the
//       socket and of the peer), only the socket moved and the service taken as enabled
//   helperd_test_client serve-version
//       a stand-in daemon: listens on the socket it was given as descriptor 3, bound by the
//       test, prints "listening", takes one connection and answers version 1 ("answered"), or
//       prints "connected, asked nothing" when the client leaves without a request
//   helperd_test_client wait
//       prints "waiting" and waits until standard input ends

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/CodeIdentity.h"
#include "privileged/SystemHelper.h"
#include "privileged/SystemHelperWire.h"

using namespace sorvanto;
using nlohmann::json;

namespace {

SystemHelper::Runtime runtimeFor(const std::string& socket) {
    auto runtime = SystemHelper::Runtime::live();
    runtime.services.status = [] { return platform::ServiceManager::Status::enabled; };
    runtime.socketPath = socket;
    // Run as root, the daemon is checked by its recorded code identity (which needs the daemon
    // to have bound the socket itself: on a socket the service manager bound, the kernel names
    // the service manager as the peer). An unprivileged process cannot read the executable of a
    // root process, so run as an ordinary user it relies on what it can check: a root peer
    // behind a root-owned socket in a folder only root can change.
    runtime.trustsPeer = [](const SystemHelper::Peer& peer) {
        if (peer.uid != 0) return false;
        if (::geteuid() != 0) return true;
        const auto daemon = platform::CodeIdentity::recorded("SorvantoHelper", HELPERD_TEST_RECORD);
        return daemon && platform::CodeIdentity::matchesProcess(peer.pid, *daemon);
    };
    return runtime;
}

json failureOf(const SystemHelper::Failure& failure) {
    switch (failure.kind()) {
        case SystemHelper::Failure::Kind::rejected:
            return {{"failure", "rejected"}, {"rejection", SystemHelperPolicy::toRaw(*failure.rejection())}};
        case SystemHelper::Failure::Kind::unavailable:
            return {{"failure", "unavailable"}};
        case SystemHelper::Failure::Kind::timedOut:
            return {{"failure", "timedOut"}};
    }
    return {{"failure", "unknown"}};
}

int connectRaw(const std::string& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || socket.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

void untilInputEnds() {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "wait") {
        say("waiting");
        untilInputEnds();
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "serve-version") {
        if (::listen(3, 1) != 0) return 1;
        say("listening");
        const int fd = ::accept4(3, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return 1;
        char buffer[1024];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            say("connected, asked nothing");
        } else {
            const auto reply = SystemHelperWire::encode(SystemHelperWire::VersionReply{1});
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            say("answered");
        }
        ::close(fd);
        return 0;
    }
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string socket = argv[2];
    try {
        if (mode == "version" && argc == 3) {
            say(json{{"version", SystemHelper::version(runtimeFor(socket))}}.dump());
        } else if (mode == "measure" && argc == 4) {
            const auto m = SystemHelper::measure(argv[3], runtimeFor(socket));
            say(json{{"bytes", m.bytes}, {"files", m.files}}.dump());
        } else if (mode == "remove" && argc == 4) {
            const auto r = SystemHelper::remove(argv[3], runtimeFor(socket));
            say(json{{"freedBytes", r.freedBytes}, {"removedFiles", r.removedFiles}, {"keptEntries", r.keptEntries}}
                    .dump());
        } else if (mode == "live-version" && argc == 3) {
            auto runtime = SystemHelper::Runtime::live();
            runtime.services.status = [] { return platform::ServiceManager::Status::enabled; };
            runtime.socketPath = socket;
            say(json{{"version", SystemHelper::version(runtime)}}.dump());
        } else if (mode == "hold-until-closed" && argc == 3) {
            const int fd = connectRaw(socket);
            if (fd < 0) return 1;
            say("connected");
            char buffer[256];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            say("closed");
            ::close(fd);
        } else if (mode == "hold" && argc == 3) {
            const int fd = connectRaw(socket);
            if (fd < 0) return 1;
            say("connected");
            untilInputEnds();
            ::close(fd);
        } else if (mode == "remove-and-leave" && argc == 4) {
            const int fd = connectRaw(socket);
            if (fd < 0) return 1;
            const auto packet = SystemHelperWire::encode(SystemHelperWire::RemoveRequest{argv[3]});
            if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return 1;
            say("sent");
            untilInputEnds();
            ::close(fd);
        } else {
            return 2;
        }
    } catch (const SystemHelper::Failure& failure) {
        say(failureOf(failure).dump());
    }
    return 0;
}
