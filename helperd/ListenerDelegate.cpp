#include "helperd/ListenerDelegate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// One request packet; nothing when the client hangs up first or sends something too large.
std::optional<std::string> receive(int fd) {
    std::vector<char> buffer(SystemHelperWire::kMaxPacket + 1);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<std::size_t>(n) > SystemHelperWire::kMaxPacket) return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
}

void send(int fd, const std::string& packet) {
    // A client that has gone gets nothing; the outcome was logged already.
    [[maybe_unused]] auto sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

}  // namespace

ListenerDelegate::ListenerDelegate(Activity& activity, const HelperLog& log, SystemHelperPolicy::Roots roots,
                                   ClientRequirement requirement)
    : activity_(activity), log_(log), roots_(std::move(roots)), requirement_(std::move(requirement)) {}

ListenerDelegate::~ListenerDelegate() { joinAll(); }

void ListenerDelegate::accept(int connectionFD) {
    activity_.begin();
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(workersLock_);
        workers_.push_back(Worker{done, std::thread([this, connectionFD, done] {
                                      serveCounted(connectionFD);
                                      done->store(true);
                                  })});
    } catch (const std::exception&) {
        // No thread for it: the client sees the connection close and the count drops again.
        ::close(connectionFD);
        activity_.end();
    }
}

void ListenerDelegate::serve(int connectionFD) {
    activity_.begin();
    serveCounted(connectionFD);
}

void ListenerDelegate::reap() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(workersLock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                finished.splice(finished.end(), workers_, it++);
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
    }
    for (auto& worker : all) worker.thread.join();
}

void ListenerDelegate::serveCounted(int connectionFD) {
    Descriptor connection(connectionFD);
    HelperService service(activity_, log_, roots_);
    ConnectionEnd end(service, activity_);

    // Nothing is read from a peer that is not the installed application.
    if (!requirement_.isSatisfiedBy || !requirement_.isSatisfiedBy(connection.get())) {
        end();
        return;
    }
    const auto packet = receive(connection.get());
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
    } else {
        HangUpWatch watch(connection.get(), end);
        reply = SystemHelperWire::encode(service.remove(std::get<SystemHelperWire::RemoveRequest>(*request).path));
    }
    send(connection.get(), reply);
    end();
}

}  // namespace sorvanto::HelperDaemon
