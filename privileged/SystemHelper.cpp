/*
 * Talks to a root daemon over a Unix socket, one request and one reply per connection. The
 * functions that ask the daemon build a request and hand it to call, which checks the service, the
 * socket and the peer, sends, waits in waitForReply and decodes; trouble on the way is thrown as a
 * Failure, a cancelled task as CancellationError. Runtime carries the service functions, the trust
 * checks and the time limits. Client offers some of the same functions as closures over one shared
 * Runtime.
 */
#include "privileged/SystemHelper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stop_token>
#include <vector>

#include "platform/CodeIdentity.h"
#include "platform/Localization.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedLog.h"
#include "privileged/PrivilegedRunner.h"
#include "privileged/SystemHelperWire.h"

namespace sorvanto::SystemHelper {

namespace {

using SystemHelperPolicy::Rejection;

// Owns a descriptor and closes it on every way out of the scope, exceptions included; waitForReply
// uses it for its eventfd too. It must not be copied, since both copies would close the same
// descriptor.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);  // closing tells the daemon the client is gone
    }
};

enum class Wait { reply, timedOut, cancelled, closed };

// Waits for the reply packet, the time limit or the calling task's cancellation, whichever
// comes first.
Wait waitForReply(int fd, std::chrono::milliseconds limit, std::string& packet) {
    Socket wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (wake.fd < 0) return Wait::closed;
    // The write makes the eventfd readable and so wakes poll. The callback is declared after
    // `wake` and is therefore destroyed first; its destructor waits for a callback running on
    // another thread, so the write cannot reach a closed descriptor.
    std::stop_callback onCancel(concurrency::currentTask().stop, [fd = wake.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });
    if (concurrency::isCancelled()) return Wait::cancelled;
    // The deadline is fixed once, so interruptions and partial waits do not extend it. A limit of
    // 150 seconds gives polls of about 60, 60 and 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up, so that 0.4 ms left is still a wait of 1 ms and not an early time-out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::timedOut;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return Wait::closed;
        // Looked at before the socket, so a cancellation wins over a reply that arrives at the
        // same moment.
        if (fds[1].revents) return Wait::cancelled;
        if (fds[0].revents & POLLIN) {
            std::vector<char> buffer(SystemHelperWire::kMaxPacket + 1);
            // MSG_TRUNC makes recv return the packet's true length even when the buffer is
            // smaller, so an oversized reply is refused instead of being decoded cut short. Zero
            // means that the peer closed the connection.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
            if (n <= 0 || static_cast<std::size_t>(n) > SystemHelperWire::kMaxPacket) return Wait::closed;
            packet.assign(buffer.data(), static_cast<std::size_t>(n));
            return Wait::reply;
        }
        // Tested after POLLIN, because a daemon that answers and closes at once can raise both,
        // and its reply still has to be read.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::closed;
    }
}

// One call: a fresh connection, a checked peer, one request, one reply.
template <typename Reply, typename Decode>
Reply call(const Runtime& runtime, const SystemHelperWire::Request& request, std::chrono::milliseconds limit,
           Decode decode) {
    concurrency::checkCancellation();
    if (!runtime.services.status || runtime.services.status() != platform::ServiceManager::Status::enabled) {
        throw Failure::unavailable();
    }
    const std::string packet = SystemHelperWire::encode(request);

    // sun_path needs room for the final zero byte too: with its 108 bytes on Linux, a path may
    // have at most 107.
    if (runtime.socketPath.size() >= sizeof(sockaddr_un::sun_path)) throw Failure::unavailable();
    if (!runtime.trustsSocket || !runtime.trustsSocket(runtime.socketPath)) throw Failure::unavailable();
    // SOCK_SEQPACKET keeps message borders, so one send carries the whole request and one recv
    // takes the whole reply.
    Socket socket{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, runtime.socketPath.c_str(), runtime.socketPath.size() + 1);
    if (socket.fd < 0 || ::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw Failure::unavailable();
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The peer is checked before the request is sent, so a refused one never receives it. An unset
    // trustsPeer refuses as well.
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || !runtime.trustsPeer ||
        !runtime.trustsPeer(Peer{credentials.pid, credentials.uid})) {
        throw Failure::unavailable();
    }
    // MSG_NOSIGNAL turns a peer that has gone into an ordinary error; otherwise SIGPIPE would by
    // default end the process.
    if (::send(socket.fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        throw Failure::unavailable();
    }
    std::string reply;
    switch (waitForReply(socket.fd, limit, reply)) {
        case Wait::timedOut:
            throw Failure::timedOut();
        case Wait::cancelled:
            throw concurrency::CancellationError();
        case Wait::closed:
            throw Failure::unavailable();
        case Wait::reply:
            break;
    }
    auto decoded = decode(reply);
    if (!decoded) throw Failure::unavailable();
    return *decoded;
}

// A reason text that the policy does not know still counts as a refusal, under notAllowed.
Rejection rejectionOf(const std::string& text) {
    return SystemHelperPolicy::rejectionFromRaw(text).value_or(Rejection::notAllowed);
}

// A path that is not UTF-8 cannot travel unchanged, and none of the policy's places has one.
void requireTransportable(const std::string& path) {
    if (!isValidUtf8(path)) throw Failure::rejected(Rejection::notCanonical);
}

bool trustsLiveSocket(const std::string& socketPath) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a socket is refused as not being one.
    if (::lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != 0) return false;
    const auto slash = socketPath.rfind('/');
    return slash != std::string::npos && platform::CodeIdentity::isTrustedPath(socketPath.substr(0, slash));
}

// The application runs unprivileged: it cannot read a root process's executable, and under
// socket activation the peer credentials name the service manager rather than the daemon. What
// it can prove is that the peer runs as root and that the socket lives in a folder only root can
// change, where only the installed daemon's socket unit places it.
bool trustsLivePeer(const Peer& peer) { return peer.uid == 0; }

// A command that fails does not make PrivilegedRunner::run throw; it shows up as index 0 in
// failedCommands and becomes an exception here. A refused prompt passes through as RunError.
void runAsAdministrator(const std::vector<std::string>& command) {
    const auto outcome = PrivilegedRunner::run({command}, false);
    if (outcome.cancelled) throw concurrency::CancellationError();
    if (!outcome.failedCommands.empty()) throw std::runtime_error(tr("The helper service could not be changed."));
}

}  // namespace

Failure Failure::rejected(Rejection rejection) {
    return Failure(Kind::rejected, rejection,
                   rejection == Rejection::missing
                       ? tr("The item changed or disappeared since the scan.")
                       : tr("Sorvanto's helper only removes system caches and old logs, so it kept this item."));
}

Failure Failure::unavailable() {
    return Failure(Kind::unavailable, std::nullopt,
                   tr("Sorvanto's helper isn't available. Allow it in Settings \u2192 General, then scan again."));
}

Failure Failure::timedOut() {
    return Failure(Kind::timedOut, std::nullopt, tr("Sorvanto's helper didn't answer in time."));
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.services = platform::ServiceManager::systemdUnit(kServiceUnit, runAsAdministrator);
    runtime.socketPath = SystemHelperWire::kSocketPath;
    runtime.trustsSocket = trustsLiveSocket;
    runtime.trustsPeer = trustsLivePeer;
    return runtime;
}

void registerService(const Runtime& runtime) { runtime.services.registerService(); }
void unregisterService(const Runtime& runtime) { runtime.services.unregisterService(); }

Measurement measure(const std::string& path, const Runtime& runtime) {
    requireTransportable(path);
    auto reply = call<SystemHelperWire::MeasureReply>(runtime, SystemHelperWire::MeasureRequest{path},
                                                      runtime.measureLimit, SystemHelperWire::decodeMeasureReply);
    if (reply.error) throw Failure::rejected(rejectionOf(*reply.error));
    return Measurement{reply.bytes, reply.files};
}

Removal remove(const std::string& path, const Runtime& runtime) {
    requireTransportable(path);
    auto reply = call<SystemHelperWire::RemoveReply>(runtime, SystemHelperWire::RemoveRequest{path},
                                                     runtime.removeLimit, SystemHelperWire::decodeRemoveReply);
    if (reply.error) throw Failure::rejected(rejectionOf(*reply.error));
    return Removal{reply.freedBytes, reply.removedFiles, reply.keptEntries};
}

std::int64_t version(const Runtime& runtime) {
    return call<SystemHelperWire::VersionReply>(runtime, SystemHelperWire::VersionRequest{}, runtime.versionLimit,
                                                SystemHelperWire::decodeVersionReply)
        .version;
}

// Failures named in the reply are handed on inside the listing next to the snapshots and do not
// throw; a call that fails as a whole still does.
platform::LocalSnapshots::Listing localSnapshots(const Runtime& runtime) {
    auto reply = call<SystemHelperWire::SnapshotsReply>(runtime, SystemHelperWire::SnapshotsRequest{},
                                                        runtime.snapshotsLimit, SystemHelperWire::decodeSnapshotsReply);
    platform::LocalSnapshots::Listing listing;
    listing.snapshots = std::move(reply.snapshots);
    listing.failures = std::move(reply.failures);
    listing.failedTools = std::move(reply.failedTools);
    return listing;
}

namespace {

bool isEnabled(const Runtime& runtime) {
    return runtime.services.status() == platform::ServiceManager::Status::enabled;
}

bool answersCurrent(const Runtime& runtime) {
    try {
        return version(runtime) == SystemHelperWire::kCurrentVersion;
    } catch (const concurrency::CancellationError&) {
        // Rethrown so that a cancelled task is not taken for a helper that gives no answer, which
        // would make allow go on to register it.
        throw;
    } catch (const std::exception& error) {
        logging::debug(logging::privileged, "the helper's version could not be asked: {}", error.what());
        return false;
    }
}

}  // namespace

bool isReachable(const Runtime& runtime) { return isEnabled(runtime) && answersCurrent(runtime); }

// A helper that is enabled and reports the current version is left as it is. One that is enabled
// but silent or of another version goes through reregisterService if the manager offers it; in the
// other cases registerService runs. The helper is then asked again, since a finished registration
// does not prove that it answers.
bool allow(const Runtime& runtime) {
    const bool enabled = isEnabled(runtime);
    if (enabled && answersCurrent(runtime)) return true;
    // A registered helper that does not answer is repaired as one change where the manager has one.
    const bool repair = enabled && runtime.services.reregisterService;
    (repair ? runtime.services.reregisterService : runtime.services.registerService)();
    return isReachable(runtime);
}

Client Client::live() {
    return using_(Runtime::live(), SystemHelperPolicy::Roots::under(platform::SystemPaths::current()));
}

// The closures share ownership of one constant Runtime, so it lives until the last of them is gone
// and no caller has to keep it.
Client Client::using_(Runtime runtime, SystemHelperPolicy::Roots roots) {
    auto shared = std::make_shared<const Runtime>(std::move(runtime));
    Client client;
    client.isEnabled = [shared] { return shared->services.status() == platform::ServiceManager::Status::enabled; };
    client.measure = [shared](const std::string& path) { return SystemHelper::measure(path, *shared); };
    client.remove = [shared](const std::string& path) { return SystemHelper::remove(path, *shared); };
    client.roots = std::move(roots);
    client.isReachable = [shared] { return SystemHelper::isReachable(*shared); };
    return client;
}

}  // namespace sorvanto::SystemHelper
