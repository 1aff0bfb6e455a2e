/*
 * Tests the helper client end to end against a daemon thread in the same process, and the message
 * format by itself. Each client test registers a file-backed service, starts a FakeDaemon with
 * scripted replies and points a Runtime at its socket, so a call passes through the client's own
 * checks, a real socket and the wire codec before it returns or throws. The service state lives in
 * a file that several manager objects share, so a change made through one is seen by the others.
 * The wire tests need neither socket nor root.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/SystemPaths.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/Task.h"
#include "privileged/SystemHelper.h"
#include "privileged/SystemHelperWire.h"

using namespace sorvanto;
// A namespace of this file's own: the using-directives below must not reach the other test
// files built into the same unity file.
namespace system_helper_tests {
using namespace sorvanto::SystemHelper;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A stand-in daemon on a temporary socket: answers each request with what `answer` returns
// (nothing: no reply, keep the connection open until the client leaves).
class FakeDaemon {
public:
    using Answer = std::function<std::optional<std::string>(const SystemHelperWire::Request&)>;

    // The order here matters: folder, bound and listening socket, then the thread. A client that
    // connects as soon as the constructor returns waits in the listen queue even if serve has not
    // reached accept4 yet.
    explicit FakeDaemon(Answer answer) : answer_(std::move(answer)) {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. It
        // creates the folder as 0700, and the chmod below opens it for reading but not for writing
        // by others, which the client would refuse.
        char pattern[] = "/tmp/helper-client-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        ::chmod(folder_.c_str(), 0755);
        path_ = folder_ + "/helper.sock";
        // SOCK_SEQPACKET keeps message boundaries: one recv yields one whole request, so no length
        // prefix or reassembly is needed.
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is 37 characters long (25 for the folder, 12 for "/helper.sock"), well within
        // sun_path.
        std::strcpy(address.sun_path, path_.c_str());
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The stop request alone would not wake a thread blocked in accept4; shutting the listener
    // down makes that call fail, and serve returns. The descriptor is closed only after the join,
    // so the thread can't use a number that has since been given to another file.
    ~FakeDaemon() {
        thread_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        fs::remove_all(folder_);
    }

    const std::string& socketPath() const { return path_; }
    const std::string& folder() const { return folder_; }
    int connections() const { return connections_; }
    // Set when a client left while its request was unanswered.
    concurrency::OnceResult<bool> clientLeft;

private:
    // Serves one client at a time: accept, one request, at most one reply, close. While a request
    // is left unanswered, the second recv blocks and later clients wait in the queue.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // Counted before the request is read, so a client that connects and leaves without a
            // word counts too, and a client that has its reply finds itself already counted.
            ++connections_;
            char buffer[65536];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // n is 0 when the client closed without sending and -1 on an error; neither may reach
            // the string constructor as a length.
            auto request = n > 0 ? SystemHelperWire::decodeRequest(std::string(buffer, n)) : std::nullopt;
            if (request) {
                if (auto reply = answer_(*request)) {
                    ::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
                } else if (::recv(client, buffer, sizeof buffer, 0) == 0) {
                    // recv gave 0, the end of the stream: the client closed its side while still
                    // owed a reply.
                    clientLeft.set(true);
                }
            }
            ::close(client);
        }
    }

    Answer answer_;
    std::string folder_, path_;
    int listener_ = -1;
    // Written by the serving thread and read by the test's thread, hence atomic.
    std::atomic<int> connections_{0};
    std::jthread thread_;
};

// Starts from the live runtime and replaces what would touch the real system: the service
// registration, the socket path and the peer check. The limits shrink to 200 ms so that a test
// waiting for a time-out stays short.
Runtime runtimeFor(const FakeDaemon& daemon, const std::string& stateFile) {
    Runtime runtime = Runtime::live();
    runtime.services = platform::ServiceManager::fileBacked(stateFile);
    runtime.socketPath = daemon.socketPath();
    // The fake daemon is a thread of this process, so the peer's pid on the socket is the test's
    // own.
    runtime.trustsPeer = [](const Peer& peer) { return peer.pid == ::getpid(); };
    runtime.versionLimit = runtime.measureLimit = runtime.removeLimit = 200ms;
    return runtime;
}

// Gives each test a service that is already registered, kept in a state file of its own process.
class HelperClient : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so nothing is registered. TearDown still runs, with an
        // empty path and nothing to remove.
        if (::geteuid() != 0) GTEST_SKIP() << "the client only trusts root-owned sockets; run as root";
        state = fs::path(testing::TempDir()) / ("helper-state-" + std::to_string(::getpid()));
        platform::ServiceManager::fileBacked(state.string()).registerService();
    }
    void TearDown() override { fs::remove(state); }
    fs::path state;
};

// Builds the daemon's script, where the path picks the reply: a refusal, an unknown error word,
// silence, or plain success figures. The version is captured by value because the lambda outlives
// this call.
FakeDaemon::Answer answering(std::int64_t version) {
    return [version](const SystemHelperWire::Request& request) -> std::optional<std::string> {
        if (std::holds_alternative<SystemHelperWire::VersionRequest>(request)) {
            return SystemHelperWire::encode(SystemHelperWire::VersionReply{version});
        }
        if (auto* m = std::get_if<SystemHelperWire::MeasureRequest>(&request)) {
            if (m->path == "/Library/Caches/com.apple.bird") {
                return SystemHelperWire::encode(SystemHelperWire::MeasureReply{0, 0, "protectedCache"});
            }
            // "surprise" is an error word the client doesn't know; the rejection test expects it
            // to be read as notAllowed.
            if (m->path == "/Library/Caches/odd")
                return SystemHelperWire::encode(SystemHelperWire::MeasureReply{0, 0, "surprise"});
            if (m->path == "/Library/Caches/slow") return std::nullopt;
            return SystemHelperWire::encode(SystemHelperWire::MeasureReply{4096, 3, std::nullopt});
        }
        // Only a remove request is left at this point; std::get would throw for any other
        // alternative.
        auto& r = std::get<SystemHelperWire::RemoveRequest>(request);
        if (r.path == "/Library/Caches/slow") return std::nullopt;
        if (r.path == "/Library/Caches/gone")
            return SystemHelperWire::encode(SystemHelperWire::RemoveReply{0, 0, 1, "missing"});
        return SystemHelperWire::encode(SystemHelperWire::RemoveReply{8192, 5, 1, std::nullopt});
    };
}

}  // namespace

// The path has no branch of its own in answering, so the default figures come back: 4096 bytes in
// 3 files for the measurement, then 8192 bytes freed, 5 files removed and 1 entry kept.
TEST_F(HelperClient, VersionMeasureAndRemove) {
    FakeDaemon daemon(answering(1));
    auto runtime = runtimeFor(daemon, state.string());
    EXPECT_EQ(version(runtime), 1);
    EXPECT_EQ(measure("/Library/Caches/com.example", runtime), (Measurement{4096, 3}));
    EXPECT_EQ(remove("/Library/Caches/com.example", runtime), (Removal{8192, 5, 1}));
    EXPECT_EQ(daemon.connections(), 3);  // a new connection per call
}

TEST_F(HelperClient, RejectionsAndTheirTexts) {
    FakeDaemon daemon(answering(1));
    auto runtime = runtimeFor(daemon, state.string());
    // One failing call with the rejection it must throw and the exact text the user sees.
    struct Case {
        std::function<void()> call;
        SystemHelperPolicy::Rejection rejection;
        const char* text;
    };
    // The first three rejections come from error words in the daemon's reply. The last path holds
    // a byte that is not valid UTF-8, and since the daemon's script never answers notCanonical,
    // that rejection arises in the client itself.
    const Case cases[] = {
        {[&] { measure("/Library/Caches/com.apple.bird", runtime); }, SystemHelperPolicy::Rejection::protectedCache,
         "Sorvanto's helper only removes system caches and old logs, so it kept this item."},
        {[&] { measure("/Library/Caches/odd", runtime); }, SystemHelperPolicy::Rejection::notAllowed,
         "Sorvanto's helper only removes system caches and old logs, so it kept this item."},
        {[&] { remove("/Library/Caches/gone", runtime); }, SystemHelperPolicy::Rejection::missing,
         "The item changed or disappeared since the scan."},
        {[&] { measure("/Library/Caches/\xff", runtime); }, SystemHelperPolicy::Rejection::notCanonical,
         "Sorvanto's helper only removes system caches and old logs, so it kept this item."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only if the call returned normally. ADD_FAILURE records the failure and lets
            // the loop go on to the remaining cases.
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::rejected(c.rejection));
            EXPECT_STREQ(failure.what(), c.text);
        }
    }
}

// Breaks one condition at a time and restores it before the next, so each failure has a single
// cause. The cases share one kind and one text; only `why` tells them apart in the test output.
TEST_F(HelperClient, UnavailableWithoutServiceOrTrustedPeerOrSocket) {
    FakeDaemon daemon(answering(1));
    auto runtime = runtimeFor(daemon, state.string());
    const auto expectUnavailable = [&](const Runtime& r, const char* why) {
        try {
            measure("/Library/Caches/x", r);
            ADD_FAILURE() << why;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), Failure::Kind::unavailable) << why;
            EXPECT_STREQ(failure.what(),
                         "Sorvanto's helper isn't available. Allow it in Settings \u2192 General, then scan again.");
        }
    };
    // A copy, so that `runtime` itself goes on trusting the daemon for the later cases.
    auto untrustedPeer = runtime;
    untrustedPeer.trustsPeer = [](const Peer&) { return false; };
    expectUnavailable(untrustedPeer, "peer not the daemon");

    ::chmod(daemon.folder().c_str(), 0777);
    expectUnavailable(runtime, "socket folder writable by others");
    ::chmod(daemon.folder().c_str(), 0755);
    ::chown(daemon.socketPath().c_str(), 65534, 65534);
    expectUnavailable(runtime, "socket not owned by root");
    ::chown(daemon.socketPath().c_str(), 0, 0);

    // The daemon takes one connection at a time, in the order they came: once it has answered a
    // call, it has counted every connection opened before that call (the refused peer's above,
    // which it may not have reached yet).
    const auto settledConnections = [&] {
        EXPECT_EQ(version(runtime), 1);
        return daemon.connections();
    };
    // The settling call is itself a connection and is included in the number.
    const int before = settledConnections();
    // Goes through a separate manager on the same state file; runtime.services reads the change
    // from there.
    platform::ServiceManager::fileBacked(state.string()).unregisterService();
    expectUnavailable(runtime, "service not enabled");
    // isReachable reports the same condition as false, where measure throws.
    EXPECT_FALSE(isReachable(runtime));
    EXPECT_EQ(runtime.services.status(), platform::ServiceManager::Status::notRegistered);  // registration untouched
    // The settling call below needs an enabled service again, otherwise version would throw.
    platform::ServiceManager::fileBacked(state.string()).registerService();
    // If `before` was 2, this must give 3: the settling call adds one, and measure and isReachable
    // must have stopped before connecting.
    EXPECT_EQ(settledConnections(), before + 1);  // no connection was opened but the settling call's
}

// Ends an unanswered removal in two ways, by its time limit and by cancelling its task, and checks
// both times that the connection is dropped as well.
TEST_F(HelperClient, TimeLimitAndCancellationEndTheCall) {
    FakeDaemon daemon(answering(1));
    auto runtime = runtimeFor(daemon, state.string());
    try {
        remove("/Library/Caches/slow", runtime);
        ADD_FAILURE() << "no time-out";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::timedOut);
        EXPECT_STREQ(failure.what(), "Sorvanto's helper didn't answer in time.");
    }
    // The daemon's thread notices the closed connection in its own time, so the test waits, for 5
    // s at most.
    EXPECT_TRUE(daemon.clientLeft.waitUntil(std::chrono::steady_clock::now() + 5s, std::stop_token{}).has_value());

    // A fresh daemon, because the first one's clientLeft is already set and would prove nothing
    // about the cancelled call.
    FakeDaemon second(answering(1));
    auto patient = runtimeFor(second, state.string());
    // Far longer than the 5 s waits below, so only the cancellation can end the call in time.
    patient.removeLimit = 60s;
    concurrency::OnceResult<bool> cancelled;
    // Every way out of the call sets `cancelled`, so a wrong outcome shows up as false at once
    // instead of as a wait that runs out.
    auto task = concurrency::Task::detached([&] {
        try {
            remove("/Library/Caches/slow", patient);
            cancelled.set(false);
        } catch (const concurrency::CancellationError&) {
            cancelled.set(true);
        } catch (...) {
            cancelled.set(false);
        }
    });
    while (second.connections() == 0) std::this_thread::yield();
    // The loop above has seen the connection accepted, so this cancels a call in progress, not one
    // that has yet to start.
    task.cancel();
    // Compares an optional with true, so both a wait that ran out and a stored false fail here.
    EXPECT_EQ(cancelled.waitUntil(std::chrono::steady_clock::now() + 5s, std::stop_token{}), true);
    // The daemon learns that its client is gone, which stops a removal in progress there.
    EXPECT_TRUE(second.clientLeft.waitUntil(std::chrono::steady_clock::now() + 5s, std::stop_token{}).has_value());
}

// A helper that does not answer (here one of another version) is never repaired behind the
// user's back: asking whether it is reachable, as every scan and clean with helper items does,
// changes no registration. Only allowing it does, with one change of the service (one password
// prompt); allowing a helper that answers changes nothing.
TEST_F(HelperClient, ASilentHelperIsRepairedOnlyWhenTheUserAllowsItAndWithOneChange) {
    std::vector<std::string> changes;
    // Wraps the three registration functions so that each call is noted in `changes` and then
    // carried out. `inner` is a copy taken before the replacement: the wrappers reach the original
    // functions through it instead of calling themselves, and steps an original takes internally
    // are not noted.
    const auto counted = [&](Runtime runtime) {
        auto inner = runtime.services;
        runtime.services.registerService = [&changes, inner] {
            changes.push_back("register");
            inner.registerService();
        };
        runtime.services.unregisterService = [&changes, inner] {
            changes.push_back("unregister");
            inner.unregisterService();
        };
        runtime.services.reregisterService = [&changes, inner] {
            changes.push_back("reregister");
            inner.reregisterService();
        };
        return runtime;
    };

    // Version 1 is the answer the client accepts: the helper is reachable, and allow has nothing
    // to change.
    FakeDaemon current(answering(1));
    const Runtime answeringRuntime = counted(runtimeFor(current, state.string()));
    EXPECT_TRUE(isReachable(answeringRuntime));
    EXPECT_TRUE(allow(answeringRuntime));
    EXPECT_TRUE(changes.empty());

    // This daemon answers, but with version 2, which the client treats like no usable helper.
    FakeDaemon outdated(answering(2));
    const Runtime silent = counted(runtimeFor(outdated, state.string()));
    const Client client = Client::using_(silent, SystemHelperPolicy::Roots::under(platform::SystemPaths{}));
    // Asked several times, through the free function and through Client, because repeated failures
    // must not set off a repair either.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(isReachable(silent));
        EXPECT_FALSE(client.isReachable());
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(allow(silent));  // still answers 2 after the repair
    // Exactly one entry: an unregister followed by a register would be two changes.
    EXPECT_EQ(changes, std::vector<std::string>{"reregister"});

    changes.clear();
    // Now the service is missing rather than outdated, so allow has to register it instead of
    // re-registering.
    platform::ServiceManager::fileBacked(state.string()).unregisterService();
    EXPECT_FALSE(client.isReachable());
    EXPECT_TRUE(changes.empty());
    // The result is not looked at, since the daemon still answers 2; what counts is the change
    // made and the resulting status.
    allow(silent);
    EXPECT_EQ(changes, std::vector<std::string>{"register"});
    EXPECT_EQ(silent.services.status(), platform::ServiceManager::Status::enabled);

    // The systemd unit's repair is one administrator command.
    std::vector<std::vector<std::string>> commands;
    // The runner passed in only records each command, so nothing is executed on the machine.
    const auto unit = platform::ServiceManager::systemdUnit(
        kServiceUnit, [&](const std::vector<std::string>& command) { commands.push_back(command); });
    unit.reregisterService();
    // An ASSERT, because the next line indexes the first command and needs it to exist.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].back(), kServiceUnit);
}

// Each kind of request must survive encoding and decoding, including a space and quotes in the
// path. Anything else decodes to nullopt: no object, a missing or non-string path, an extra key,
// an unknown call.
TEST(HelperWire, RequestsAndRepliesRoundTripAndRejectJunk) {
    for (const SystemHelperWire::Request& r : {SystemHelperWire::Request{SystemHelperWire::VersionRequest{}},
                                               SystemHelperWire::Request{SystemHelperWire::MeasureRequest{"/a b"}},
                                               SystemHelperWire::Request{SystemHelperWire::RemoveRequest{"/\"x\""}}}) {
        EXPECT_EQ(SystemHelperWire::decodeRequest(SystemHelperWire::encode(r)), r);
    }
    for (const char* junk : {"", "[]", "{}", R"({"call":"measure"})", R"({"call":"remove","path":3})",
                             R"({"call":"version","extra":1})", R"({"call":"format","path":"/"})"}) {
        EXPECT_EQ(SystemHelperWire::decodeRequest(junk), std::nullopt) << junk;
    }
    // Well-formed JSON with the right keys, refused with its path of 70000 characters.
    EXPECT_EQ(SystemHelperWire::decodeRequest(R"({"call":"measure","path":")" + std::string(70000, 'a') + "\"}"),
              std::nullopt);
    SystemHelperWire::RemoveReply reply{1, 2, 3, "liveLog"};
    EXPECT_EQ(SystemHelperWire::decodeRemoveReply(SystemHelperWire::encode(reply)), reply);
    // A number written as a string is not converted; the whole reply is refused.
    EXPECT_EQ(SystemHelperWire::decodeMeasureReply(R"({"bytes":1,"files":"2"})"), std::nullopt);
}

// The bytes on the socket, pinned: both programs are built from one wire format, so a round trip
// alone would not notice a change that an older peer (the installed daemon, a running
// application) cannot read.
TEST(HelperWire, MessagesHaveTheseExactBytes) {
    using namespace SystemHelperWire;
    // A request and its exact encoding, checked in both directions.
    struct RequestCase {
        Request request;
        std::string bytes;
    };
    // A raw string can't hold \x escapes, so the last expected text is joined from three literals
    // with the two UTF-8 bytes in the middle.
    const RequestCase requests[] = {
        {VersionRequest{}, R"({"call":"version"})"},
        {MeasureRequest{"/Library/Caches/com.example"}, R"({"call":"measure","path":"/Library/Caches/com.example"})"},
        // Keys sorted; a quote, a backslash and controls escaped; "/" and other scripts as they are.
        {RemoveRequest{"/Library/Logs/a \"b\"\\c\n\x01/caf\xc3\xa9"},
         R"({"call":"remove","path":"/Library/Logs/a \"b\"\\c\n\u0001/caf)"
         "\xc3\xa9"
         R"("})"},
    };
    for (const auto& c : requests) {
        EXPECT_EQ(encode(c.request), c.bytes);
        EXPECT_EQ(decodeRequest(c.bytes), c.request) << c.bytes;
    }

    EXPECT_EQ(encode(VersionReply{1}), R"({"version":1})");
    // A missing error is written out as null, not left out.
    EXPECT_EQ(encode(MeasureReply{4096, 3, std::nullopt}), R"({"bytes":4096,"error":null,"files":3})");
    EXPECT_EQ(encode(MeasureReply{0, 0, "protectedCache"}), R"({"bytes":0,"error":"protectedCache","files":0})");
    // The struct's order is freed, removed, kept, while the keys are sorted by name: {8192, 5, 1}
    // puts keptEntries 1 before removedFiles 5.
    EXPECT_EQ(encode(RemoveReply{8192, 5, 1, std::nullopt}),
              R"({"error":null,"freedBytes":8192,"keptEntries":1,"removedFiles":5})");
    EXPECT_EQ(encode(RemoveReply{0, 0, 1, "missing"}),
              R"({"error":"missing","freedBytes":0,"keptEntries":1,"removedFiles":0})");
    // The largest 64-bit value must keep its last digit; passing through a double would turn the
    // final 807 into 808. Negative counts are written as they are.
    EXPECT_EQ(encode(RemoveReply{INT64_MAX, 0, -1, std::nullopt}),
              R"({"error":null,"freedBytes":9223372036854775807,"keptEntries":-1,"removedFiles":0})");

    // What either side reads: any key order and spacing, an absent error as none.
    EXPECT_EQ(decodeVersionReply(R"( { "version" : 1 } )"), VersionReply{1});
    EXPECT_EQ(decodeMeasureReply(R"({"files":3,"bytes":4096})"), (MeasureReply{4096, 3, std::nullopt}));
    EXPECT_EQ(decodeRemoveReply(R"({"removedFiles":5,"keptEntries":1,"freedBytes":8192,"error":"liveLog"})"),
              (RemoveReply{8192, 5, 1, "liveLog"}));
    EXPECT_EQ(decodeRequest(R"({"path":"/x","call":"remove"})"), Request{RemoveRequest{"/x"}});
    // Numbers that are not whole, or do not fit, are malformed.
    EXPECT_EQ(decodeVersionReply(R"({"version":1.0})"), std::nullopt);
    // 9223372036854775808 is one more than a signed 64-bit integer can hold.
    EXPECT_EQ(decodeMeasureReply(R"({"bytes":9223372036854775808,"files":0})"), std::nullopt);
}

}  // namespace system_helper_tests
