#include "helperd/ListenerDelegate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "helperd/HelperService.h"
#include "helperd/SystemHelperFiles.h"
#include "privileged/SystemHelperWire.h"

namespace sorvanto::HelperDaemon {

namespace {

using SystemHelperFiles::Descriptor;

// The end of one connection, whether the client hung up during a request or the reply was
// made: the service is cancelled every time, the activity count drops only the first time.
class ConnectionEnd {
public:
    ConnectionEnd(HelperService& service, Activity& activity) : service_(service), activity_(activity) {}

    void operator()() {
        service_.cancel();
        {
            std::lock_guard lock(lock_);
            if (ended_) return;
            ended_ = true;
        }
        activity_.end();
    }

private:
    HelperService& service_;
    Activity& activity_;
    std::mutex lock_;
    bool ended_ = false;
};

// Ends the connection as soon as the client hangs up, while a request runs. (Without a wake-up
// descriptor, when descriptors have run out, the request simply runs to its end.)
class HangUpWatch {
public:
    HangUpWatch(int connectionFD, ConnectionEnd& end) : wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (!wake_) return;
        thread_ = std::thread([this, connectionFD, &end] {
            pollfd fds[2] = {{connectionFD, POLLRDHUP, 0}, {wake_.get(), POLLIN, 0}};
            for (;;) {
                const int ready = ::poll(fds, 2, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0 || fds[1].revents) return;
                if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
                    end();
                    return;
                }
            }
        });
    }
    ~HangUpWatch() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

private:
    Descriptor wake_;
    std::thread thread_;
};

// The one request packet of an admitted client: nothing when the client hangs up first, sends
// nothing within `limit`, sends something too large, or when the packet was sent by another
// process than the one admitted (one it passed the connection to, or that inherited it). The
// kernel attaches the sender's credentials to every packet of a connection that asks for them
// (SO_PASSCRED): a connection asks as its listening socket did when the client connected (the
// socket unit sets PassCredentials, the daemon sets it on a socket it binds), and from its
// admission on in any case. A packet without them is not believed.
std::optional<std::string> receive(int fd, const AdmittedClient& client, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        if (!(p.revents & POLLIN)) return std::nullopt;
        break;
    }

    std::vector<char> buffer(SystemHelperWire::kMaxPacket + 1);
    // Room for the credentials and for descriptors a client might attach, which are closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);

    std::optional<ucred> sender;
    bool descriptors = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); n >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            sender = credentials;
        } else if (header->cmsg_type == SCM_RIGHTS) {
            descriptors = true;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
                if (received >= 0) ::close(received);
            }
        }
    }
    if (n <= 0 || static_cast<std::size_t>(n) > SystemHelperWire::kMaxPacket) return std::nullopt;
    if (descriptors || (message.msg_flags & MSG_CTRUNC)) return std::nullopt;
    if (!sender || sender->pid != client.pid || sender->uid != client.uid) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

void send(int fd, const std::string& packet) {
    // A client that has gone gets nothing; the outcome was logged already.
    [[maybe_unused]] auto sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

}  // namespace

ListenerDelegate::ListenerDelegate(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots,
                                   ClientRequirement requirement, Limits limits, HelperSnapshots::Lister snapshots)
    : activity_(activity),
      log_(log),
      roots_(std::move(roots)),
      requirement_(std::move(requirement)),
      snapshots_(std::move(snapshots)),
      limits_(limits),
      ended_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!ended_) throw std::runtime_error("no event descriptor for the connection threads");
}

ListenerDelegate::~ListenerDelegate() { joinAll(); }

void ListenerDelegate::accept(int connectionFD) {
    bool limitReached = false;
    {
        std::lock_guard lock(workersLock_);
        try {
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back(Worker{done, std::thread([this, connectionFD, done] {
                                          serveConnection(connectionFD);
                                          done->store(true);
                                          const std::uint64_t one = 1;
                                          [[maybe_unused]] auto written = ::write(ended_.get(), &one, sizeof one);
                                      })});
            ++open_;
        } catch (const std::exception&) {
            // No thread for it: the client sees the connection close.
            ::close(connectionFD);
        }
        // Said once per process: a flood of clients does not flood the log.
        limitReached = open_ == limits_.connections && !limitLogged_;
        if (limitReached) limitLogged_ = true;
    }
    if (limitReached) {
        log_.write(HelperLog::Level::notice, "Serving " + std::to_string(limits_.connections) +
                                                 " connections, the most at once; further clients wait");
    }
}

void ListenerDelegate::serve(int connectionFD) { serveConnection(connectionFD); }

bool ListenerDelegate::hasRoom() const {
    std::lock_guard lock(workersLock_);
    return open_ < limits_.connections;
}

void ListenerDelegate::reap() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(ended_.get(), &count, sizeof count);
    std::list<Worker> finished;
    {
        std::lock_guard lock(workersLock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                finished.splice(finished.end(), workers_, it++);
                --open_;
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : finished) worker.thread.join();
}

void ListenerDelegate::joinAll() {
    std::list<Worker> all;
    {
        std::lock_guard lock(workersLock_);
        all.swap(workers_);
        open_ = 0;
    }
    for (auto& worker : all) worker.thread.join();
}

void ListenerDelegate::serveConnection(int connectionFD) {
    Descriptor connection(connectionFD);
    const int one = 1;
    if (::setsockopt(connection.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) return;
    // Nothing is read from a peer that is not admitted, and it is not counted as activity.
    const auto admission = requirement_.admit ? requirement_.admit(connection.get()) : Admission{};
    if (!admission.problem.empty()) log_.write(HelperLog::Level::error, admission.problem);
    if (!admission.client) return;

    activity_.begin();
    HelperService service(activity_, log_, roots_, snapshots_);
    ConnectionEnd end(service, activity_);
    const auto packet = receive(connection.get(), *admission.client, limits_.read);
    const auto request = packet ? SystemHelperWire::decodeRequest(*packet) : std::nullopt;
    if (!request) {
        end();
        return;
    }
    std::string reply;
    if (std::holds_alternative<SystemHelperWire::VersionRequest>(*request)) {
        reply = SystemHelperWire::encode(service.version());
    } else if (const auto* measure = std::get_if<SystemHelperWire::MeasureRequest>(&*request)) {
        reply = SystemHelperWire::encode(service.measure(measure->path));
    } else if (std::holds_alternative<SystemHelperWire::SnapshotsRequest>(*request)) {
        reply = SystemHelperWire::encode(service.snapshots());
    } else {
        HangUpWatch watch(connection.get(), end);
        reply = SystemHelperWire::encode(service.remove(std::get<SystemHelperWire::RemoveRequest>(*request).path));
    }
    send(connection.get(), reply);
    end();
}

}  // namespace sorvanto::HelperDaemon
