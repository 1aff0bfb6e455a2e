// A connection's life in this process, over a socket pair: the peer check comes first, one
// request gets one reply, and a client that hangs up during a removal stops it and is counted
// out exactly once.

#include <sys/socket.h>
#include <unistd.h>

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

class Delegate : public testing::Test {
protected:
    void SetUp() override {
        base = makeTemporaryFolder("helperd-delegate");
        makeDirectories(base + "/Library/Caches");
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    }
    void TearDown() override {
        if (pair[1] >= 0) ::close(pair[1]);
        removeTree(base);
    }

    ListenerDelegate delegate(bool peerIsApplication) {
        return ListenerDelegate(activity, log, SystemHelperPolicy::Roots::under(platform::SystemPaths{base}),
                                ClientRequirement{[peerIsApplication](int) { return peerIsApplication; }});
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

    Activity activity{Activity::Timing{}};
    std::vector<std::string> logged;
    HelperLog log{[this](HelperLog::Level, const std::string& message) { logged.push_back(message); }};
    std::string base;
    int pair[2] = {-1, -1};
};

TEST_F(Delegate, OneRequestGetsOneReplyAndTheConnectionIsCountedOut) {
    auto d = delegate(true);
    send(SystemHelperWire::encode(SystemHelperWire::VersionRequest{}));
    d.serve(pair[0]);
    EXPECT_EQ(reply(), SystemHelperWire::encode(SystemHelperWire::VersionReply{1}));
    EXPECT_EQ(reply(), std::nullopt) << "one reply, then the daemon's end closes";
    EXPECT_EQ(activity.active(), 0);
}

TEST_F(Delegate, ARefusedPeerOrAMalformedRequestGetsNoReplyAndTouchesNothing) {
    const std::string cache = base + "/Library/Caches/com.example.kept";
    makeDirectories(cache);
    writeFile(cache + "/f", 10);
    struct Case {
        bool application;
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
        if (pair[1] < 0) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        }
        auto d = delegate(c.application);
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

TEST_F(Delegate, AHangUpDuringARemovalStopsItAndCountsTheConnectionOutOnce) {
    const std::string cache = base + "/Library/Caches/com.example.large";
    constexpr int kFiles = 20000;
    makeDirectories(cache);
    for (int i = 0; i < kFiles; ++i) writeFile(cache + "/" + std::to_string(i), 0);
    auto d = delegate(true);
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

TEST_F(Delegate, AcceptedConnectionsRunSideBySideAndAreJoined) {
    auto d = delegate(true);
    int pairs[4][2];
    for (auto& p : pairs) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p), 0);
        d.accept(p[0]);
    }
    EXPECT_EQ(activity.active(), 4) << "counted as soon as accepted, before anything is read";
    for (auto& p : pairs) {
        const auto request = SystemHelperWire::encode(SystemHelperWire::VersionRequest{});
        ::send(p[1], request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[256];
        EXPECT_GT(::recv(p[1], buffer, sizeof buffer, 0), 0);
        ::close(p[1]);
    }
    d.joinAll();
    EXPECT_EQ(activity.active(), 0);
}

}  // namespace
