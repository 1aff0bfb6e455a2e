// A connection's life in this process, over a socket pair: the peer check comes first and only
// an admitted connection counts as activity; one request, sent by the admitted process within
// the read limit, gets one reply; a client that hangs up during a removal stops it and is
// counted out exactly once; and no more connections are open at once than the limit allows.

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "helperd/ListenerDelegate.h"
#include "helperd/tests/HelperTestSupport.h"
#include "platform/SystemPaths.h"
#include "privileged/SystemHelperWire.h"

using namespace sorvanto;
using namespace sorvanto::HelperDaemon;
using namespace sorvanto::HelperDaemon::fixtures;

namespace {

AdmittedClient thisProcess() { return AdmittedClient{::getpid(), ::geteuid()}; }

// A socket pair whose daemon end asks for the credentials of every packet's sender, as the
// connections taken from the daemon's listening socket do.
void makePair(int pair[2]) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &one, sizeof one), 0);
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

class Delegate : public testing::Test {
protected:
    void SetUp() override {
        base = makeTemporaryFolder("helperd-delegate");
        makeDirectories(base + "/Library/Caches");
        makePair(pair);
    }
    void TearDown() override {
        if (pair[1] >= 0) ::close(pair[1]);
        removeTree(base);
    }

    ListenerDelegate delegate(std::optional<AdmittedClient> admitted, ListenerDelegate::Limits limits = {}) {
        return ListenerDelegate(activity, log, SystemHelperPolicy::Roots::under(platform::SystemPaths{base}),
                                ClientRequirement{[admitted](int) {
                                    return Admission{admitted, {}};
                                }},
                                limits);
    }
    void send(const std::string& packet) {
        ASSERT_EQ(::send(pair[1], packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    }
    // The reply packet, or nothing when the daemon side closed without one.
    std::optional<std::string> reply() {
        char buffer[4096];
        const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::string cacheWithAFile(const std::string& name) {
        const std::string cache = base + "/Library/Caches/" + name;
        makeDirectories(cache);
        writeFile(cache + "/f", 10);
        return cache;
    }

    Activity activity{Activity::Timing{}};
    std::vector<std::string> logged;
    HelperLog log{[this](HelperLog::Level, const std::string& message) { logged.push_back(message); }};
    std::string base;
    int pair[2] = {-1, -1};
};

TEST_F(Delegate, OneRequestGetsOneReplyAndTheConnectionIsCountedOut) {
    auto d = delegate(thisProcess());
    send(SystemHelperWire::encode(SystemHelperWire::VersionRequest{}));
    d.serve(pair[0]);
    EXPECT_EQ(reply(), SystemHelperWire::encode(SystemHelperWire::VersionReply{1}));
    EXPECT_EQ(reply(), std::nullopt) << "one reply, then the daemon's end closes";
    EXPECT_EQ(activity.active(), 0);
}

TEST_F(Delegate, ARefusedPeerOrAMalformedRequestGetsNoReplyAndTouchesNothing) {
    const std::string cache = cacheWithAFile("com.example.kept");
    struct Case {
        bool admitted;
        std::string packet;
    };
    const Case cases[] = {
        {false, SystemHelperWire::encode(SystemHelperWire::RemoveRequest{cache})},
        {true, R"({"call":"remove","path":")" + cache + R"(","extra":1})"},
        {true, "not json"},
        {true, std::string(SystemHelperWire::kMaxPacket + 1, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet.substr(0, 60));
        if (pair[1] < 0) makePair(pair);
        auto d = delegate(c.admitted ? std::optional(thisProcess()) : std::nullopt);
        send(c.packet);
        d.serve(pair[0]);
        EXPECT_EQ(reply(), std::nullopt);
        EXPECT_EQ(activity.active(), 0);
        ::close(pair[1]);
        pair[1] = -1;
    }
    EXPECT_TRUE(exists(cache + "/f"));
    EXPECT_TRUE(logged.empty());
}

// The admitted process is the one that connected. A packet from any other process on the same
// connection (a child that inherited it, a process it was passed to) is not read as a request.
TEST_F(Delegate, OnlyThePacketsOfTheAdmittedProcessAreRead) {
    const std::string cache = cacheWithAFile("com.example.kept");
    const std::string request = SystemHelperWire::encode(SystemHelperWire::RemoveRequest{cache});
    struct Case {
        const char* what;
        std::function<void()> sendRequest;
    };
    const Case cases[] = {
        {"sent by a child that inherited the connection",
         [&] {
             const pid_t child = ::fork();
             if (child == 0) {
                 ::send(pair[1], request.data(), request.size(), MSG_NOSIGNAL);
                 ::_exit(0);
             }
             int status = 0;
             ::waitpid(child, &status, 0);
         }},
        {"sent with a descriptor attached",
         [&] {
             int passed = ::dup(STDERR_FILENO);
             alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
             iovec vector{const_cast<char*>(request.data()), request.size()};
             msghdr message{};
             message.msg_iov = &vector;
             message.msg_iovlen = 1;
             message.msg_control = control;
             message.msg_controllen = sizeof control;
             cmsghdr* header = CMSG_FIRSTHDR(&message);
             header->cmsg_level = SOL_SOCKET;
             header->cmsg_type = SCM_RIGHTS;
             header->cmsg_len = CMSG_LEN(sizeof(int));
             std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
             ASSERT_EQ(::sendmsg(pair[1], &message, MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
             ::close(passed);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (pair[1] < 0) makePair(pair);
        const auto before = openDescriptors();
        {
            auto d = delegate(thisProcess());
            c.sendRequest();
            d.serve(pair[0]);
        }
        EXPECT_EQ(reply(), std::nullopt);
        EXPECT_EQ(activity.active(), 0);
        ::close(pair[1]);
        pair[1] = -1;
        EXPECT_EQ(openDescriptors(), before - 2) << "the pair is closed and nothing passed in stays open";
    }
    EXPECT_TRUE(exists(cache + "/f"));
}

// An admitted client that sends nothing does not hold its connection, or the daemon, for ever.
TEST_F(Delegate, AnAdmittedClientThatSendsNothingIsDroppedAtTheReadLimit) {
    auto d = delegate(thisProcess(), ListenerDelegate::Limits{16, std::chrono::milliseconds(50)});
    auto served = std::async(std::launch::async, [&] { d.serve(pair[0]); });
    const bool ended = served.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) ::shutdown(pair[1], SHUT_RDWR);  // so that a daemon that waits for ever lets go
    served.wait();
    EXPECT_TRUE(ended) << "the connection was still waiting for its request";
    EXPECT_EQ(reply(), std::nullopt);
    EXPECT_EQ(activity.active(), 0);
}

TEST_F(Delegate, AHangUpDuringARemovalStopsItAndCountsTheConnectionOutOnce) {
    const std::string cache = base + "/Library/Caches/com.example.large";
    constexpr int kFiles = 20000;
    makeDirectories(cache);
    for (int i = 0; i < kFiles; ++i) writeFile(cache + "/" + std::to_string(i), 0);
    auto d = delegate(thisProcess());
    send(SystemHelperWire::encode(SystemHelperWire::RemoveRequest{cache}));
    // The client leaves right after asking; what it sent is still read.
    ::close(pair[1]);
    pair[1] = -1;
    d.serve(pair[0]);

    EXPECT_EQ(activity.active(), 0) << "the hang-up and the end of the request count the connection out once";
    ASSERT_EQ(logged.size(), 1u);
    const auto removed = std::stoll(logged[0].substr(std::string("Removed ").size()));
    EXPECT_EQ(removed + static_cast<long long>(countFiles(cache)), kFiles);
    EXPECT_GT(static_cast<long long>(countFiles(cache)), kFiles / 2);
}

// Peers whose check has not finished (the authorisation service may take its time) are not
// activity: only admitted connections keep the daemon alive. They do take up room: no more
// connections are open at once than the limit, and it is logged once when it is reached.
TEST_F(Delegate, OnlyAdmittedConnectionsAreActivityAndTheOpenOnesAreCapped) {
    std::mutex lock;
    std::condition_variable changed;
    int checking = 0;
    bool release = false;
    ListenerDelegate d(activity, log, SystemHelperPolicy::Roots::under(platform::SystemPaths{base}),
                       ClientRequirement{[&](int) {
                           std::unique_lock held(lock);
                           ++checking;
                           changed.notify_all();
                           changed.wait(held, [&] { return release; });
                           return Admission{thisProcess(), {}};
                       }},
                       ListenerDelegate::Limits{2, std::chrono::milliseconds(30'000)});
    int pairs[2][2];
    for (auto& p : pairs) {
        makePair(p);
        EXPECT_TRUE(d.hasRoom());
        d.accept(p[0]);
    }
    EXPECT_FALSE(d.hasRoom()) << "two of two are open";
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return checking == 2; }));
    }
    EXPECT_EQ(activity.active(), 0) << "both are still being checked";
    EXPECT_EQ(logged, (std::vector<std::string>{"Serving 2 connections, the most at once; further clients wait"}));

    {
        std::lock_guard held(lock);
        release = true;
    }
    changed.notify_all();
    for (auto& p : pairs) {
        const auto request = SystemHelperWire::encode(SystemHelperWire::VersionRequest{});
        ::send(p[1], request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[256];
        EXPECT_GT(::recv(p[1], buffer, sizeof buffer, 0), 0);
        ::close(p[1]);
    }
    // The threads tell the listener through the ended descriptor; reaping makes room again.
    pollfd ended{d.endedFD(), POLLIN, 0};
    while (!d.hasRoom()) {
        ASSERT_EQ(::poll(&ended, 1, 30'000), 1);
        d.reap();
    }
    d.joinAll();
    EXPECT_EQ(activity.active(), 0);
    EXPECT_EQ(logged.size(), 1u) << "logged once";
}

}  // namespace

namespace {

// The read-only listing of the local snapshots, for an admitted client only; nothing of it is
// asked for a peer that is turned away.
TEST_F(Delegate, TheSnapshotListingIsServedToTheAdmittedClientOnly) {
    namespace LocalSnapshots = platform::LocalSnapshots;
    int listed = 0;
    const auto lister = [&listed] {
        ++listed;
        return LocalSnapshots::Listing{{LocalSnapshots::Tool::snapper},
                                       {{LocalSnapshots::Tool::snapper, "test", "1"},
                                        {LocalSnapshots::Tool::snapper, "test", "2"},
                                        {LocalSnapshots::Tool::snapper, "test", "3"}},
                                       {},
                                       {}};
    };
    const auto make = [&](std::optional<AdmittedClient> admitted) {
        return ListenerDelegate(activity, log, SystemHelperPolicy::Roots::under(platform::SystemPaths{base}),
                                ClientRequirement{[admitted](int) {
                                    return Admission{admitted, {}};
                                }},
                                {}, lister);
    };
    {
        auto refused = make(std::nullopt);
        send(SystemHelperWire::encode(SystemHelperWire::SnapshotsRequest{}));
        refused.serve(pair[0]);
        EXPECT_EQ(reply(), std::nullopt);
        EXPECT_EQ(listed, 0);
    }
    ::close(pair[1]);
    makePair(pair);
    auto admitted = make(thisProcess());
    send(SystemHelperWire::encode(SystemHelperWire::SnapshotsRequest{}));
    admitted.serve(pair[0]);
    const auto packet = reply();
    ASSERT_TRUE(packet);
    const auto decoded = SystemHelperWire::decodeSnapshotsReply(*packet);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->snapshots.size(), 3u);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(activity.active(), 0);
}

}  // namespace
