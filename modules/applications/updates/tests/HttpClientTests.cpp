/*
 * Drives HttpClient against servers on the loopback interface and checks what it returns, what it
 * refuses and when it gives up. A test publishes a canned answer under a path, sends a request
 * through a client that trusts the server's authority, and compares the response or the kind of
 * HttpError. The server's record of received requests is the second witness: it shows which
 * headers went out and that a refused request never arrived. Tests of silence and cancellation
 * hold an answer half sent behind a gate, so the order of events does not depend on timing.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "modules/applications/updates/HttpClient.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/LoopbackHttpsServer.h"

namespace sorvanto {
namespace {

using namespace std::chrono_literals;
using testsupport::CannedResponse;
using testsupport::LoopbackHttpsServer;
using testsupport::ResponseGate;

// GoogleTest builds a new fixture for each test, so the server's recorded requests start empty and
// the counts below belong to one test alone.
class HttpClientTest : public ::testing::Test {
protected:
    LoopbackHttpsServer server;
    // Must stay declared after the server, because its initializer reads the certificate of the
    // server's authority.
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};

    HttpRequest request(const std::string& url, std::size_t limit = 1024) const {
        HttpRequest r;
        r.url = url;
        r.headers = {{"User-Agent", "Sorvanto"}};
        // Limits no stalled machine reaches: a request here ends by its answer; the time-outs
        // themselves are tested with limits of their own, against a server that falls silent.
        r.idleTimeout = 20s;
        r.totalTimeout = 60s;
        r.maxBodyBytes = limit;
        return r;
    }

    // A request that succeeds is recorded as a test failure; the kind returned afterwards is a
    // mere placeholder. An exception that is not an HttpError passes through to the test.
    HttpError::Kind failureOf(const HttpRequest& r) const {
        try {
            client.get(r);
        } catch (const HttpError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the request succeeded";
        return HttpError::Kind::network;
    }
};

std::string body(std::vector<std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(HttpClientTest, SendsItsHeadersAndReturnsTheFinalResponse) {
    server.serve("/feed.xml?x=1", {200, {{"ETag", "\"v1\""}, {"X-Note", " padded "}}, "hello"});
    HttpResponse response = client.get(request(server.url("/feed.xml?x=1")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body(response.body), "hello");
    EXPECT_EQ(response.finalURL, server.url("/feed.xml?x=1"));
    EXPECT_EQ(response.header("etag"), "\"v1\"");
    // The value was served as " padded ", so surrounding blanks are dropped, and the lookup
    // ignores the case of the name.
    EXPECT_EQ(response.header("X-NOTE"), "padded");
    auto seen = server.requests("/feed.xml?x=1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("User-Agent"), "Sorvanto");
}

TEST_F(HttpClientTest, ReturnsErrorStatusesAndNotModifiedAsResponses) {
    server.serve("/missing", {404, {}, "gone"});
    server.serve("/same", {304, {{"ETag", "\"v1\""}}, ""});
    EXPECT_EQ(client.get(request(server.url("/missing"))).status, 404);
    HttpResponse same = client.get(request(server.url("/same")));
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    EXPECT_EQ(same.header("ETag"), "\"v1\"");
}

// The chain is /start (301), /hop (302), /final (200). The second redirect switches to the
// localhost form of the address, so finalURL can match only if it is taken from the last hop.
TEST_F(HttpClientTest, FollowsHttpsRedirectsAndKeepsOnlyTheLastResponsesHeaders) {
    server.serve("/final", {200, {{"ETag", "\"final\""}}, "arrived"});
    server.serve("/hop", {302, {{"Location", server.localhostUrl("/final")}, {"X-Hop", "1"}}, "moved"});
    server.redirect("/start", 301, "/hop");
    HttpResponse response = client.get(request(server.url("/start")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body(response.body), "arrived");
    EXPECT_EQ(response.finalURL, server.localhostUrl("/final"));
    EXPECT_FALSE(response.header("X-Hop"));
    EXPECT_EQ(response.header("ETag"), "\"final\"");
}

TEST_F(HttpClientTest, RefusesPlainHttpFirstOrAfterARedirect) {
    LoopbackHttpsServer plain(LoopbackHttpsServer::Options{.plainHttp = true});
    plain.serve("/feed", {200, {}, "plain"});
    server.redirect("/to-plain", 302, plain.url("/feed"));
    EXPECT_EQ(failureOf(request(plain.url("/feed"))), HttpError::Kind::refused);
    EXPECT_EQ(failureOf(request(server.url("/to-plain"))), HttpError::Kind::refused);
    // The first hop did reach the server, so the refusal concerns the redirect's target and not
    // the starting address.
    EXPECT_EQ(server.requests("/to-plain").size(), 1u);
    EXPECT_TRUE(plain.requests().empty()) << "the plain server must never be contacted";
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
        EXPECT_EQ(failureOf(request(url)), HttpError::Kind::refused) << url;
    }
}

TEST_F(HttpClientTest, ChecksTheServersCertificateAndName) {
    server.serve("/x", {200, {}, "x"});
    // The system's roots do not know the test authority.
    HttpClient systemRoots;
    EXPECT_THROW(systemRoots.get(request(server.url("/x"))), HttpError);
    // A certificate for another name is refused even from a trusted authority.
    LoopbackHttpsServer otherName(LoopbackHttpsServer::Options{.dnsNames = {"updates.example"}, .ipAddresses = {}});
    otherName.serve("/x", {200, {}, "x"});
    // Trusting the second server's own authority leaves the name as the one reason to fail.
    HttpClient trusting(HttpClient::Options{otherName.caCertificatePem()});
    EXPECT_THROW(trusting.get(request(otherName.url("/x"))), HttpError);
    // The handshake fails before any HTTP is sent, so the server has no request on record.
    EXPECT_TRUE(otherName.requests().empty());
}

// Compresses a run of zero bytes into the zlib format that HTTP calls deflate. The buffer starts
// at the worst-case size; compress2 writes the real length back into size, and the resize cuts the
// unused tail.
std::string deflated(std::size_t zeros) {
    std::string input(zeros, '\0');
    uLongf size = compressBound(input.size());
    std::string output(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(output.data()), &size, reinterpret_cast<const Bytef*>(input.data()),
                  input.size(), 9) != Z_OK) {
        throw std::runtime_error("compression failed");
    }
    output.resize(size);
    return output;
}

TEST_F(HttpClientTest, CutsBodiesOverTheLimitHoweverTheyArrive) {
    // The limit is inclusive: 4096 bytes pass and 4097 fail, whether the length is declared or the
    // body comes in chunks. The endless body can end only if the client stops reading.
    const std::size_t limit = 4096;
    server.serve("/exact", {200, {}, std::string(limit, 'a')});
    server.serve("/declared", {200, {}, std::string(limit + 1, 'a')});
    server.serve("/chunked", {200, {}, std::string(limit + 1, 'a'), /*chunked=*/true});
    server.serve("/endless", {200, {}, "", true, /*endless=*/true});
    // 262144 zeros shrink to far less than 4096 bytes on the wire, so this case fails only if the
    // limit counts decoded bytes.
    server.serve("/compressed", {200, {{"Content-Encoding", "deflate"}}, deflated(limit * 64)});
    EXPECT_EQ(client.get(request(server.url("/exact"), limit)).body.size(), limit);
    for (const char* target : {"/declared", "/chunked", "/endless", "/compressed"}) {
        EXPECT_EQ(failureOf(request(server.url(target), limit)), HttpError::Kind::bodyTooLarge) << target;
    }
}

TEST_F(HttpClientTest, KeepsTheBeginningOfALongBodyWhenAskedTo) {
    server.serve("/download.zip",
                 {200, {{"Content-Type", "application/zip"}}, "PK\x03\x04" + std::string(100000, 'z')});
    server.serve("/short.zip", {200, {}, "PK"});
    HttpRequest probe = request(server.url("/download.zip"), 512);
    // The server still answers 200 with the entire body of 100004 bytes, so the cut at 512 is the
    // client's own work: 4 signature bytes and 508 letters.
    probe.headers.emplace_back("Range", "bytes=0-511");
    probe.keepBeginningOfLongerBody = true;
    HttpResponse head = client.get(probe);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.truncated);
    EXPECT_EQ(body(head.body), "PK\x03\x04" + std::string(508, 'z'));
    EXPECT_EQ(head.header("Content-Type"), "application/zip");
    EXPECT_EQ(server.requests("/download.zip").at(0).header("Range"), "bytes=0-511");

    // The same probe, flag and limit included, now meets a body of 2 bytes, which must not be
    // marked as truncated.
    probe.url = server.url("/short.zip");
    HttpResponse whole = client.get(probe);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(body(whole.body), "PK");
}

TEST_F(HttpClientTest, EndsARequestWhoseServerFallsSilent) {
    auto gate = std::make_shared<ResponseGate>();
    CannedResponse stalled{200, {}, std::string(100, 'a')};
    // The server sends 10 of the 100 bytes and then waits at the gate, so the client sees a
    // transfer that has begun and gone quiet.
    stalled.pauseAfter = 10;
    stalled.gate = gate;
    server.serve("/stalled", stalled);

    HttpRequest idle = request(server.url("/stalled"));
    idle.idleTimeout = 50ms;
    idle.totalTimeout = 60s;  // never reached: the silence ends it first
    EXPECT_EQ(failureOf(idle), HttpError::Kind::timedOut);

    HttpRequest total = request(server.url("/stalled"));
    total.idleTimeout = 60s;  // never reached: the total time-out ends it first
    total.totalTimeout = 50ms;
    EXPECT_EQ(failureOf(total), HttpError::Kind::timedOut);
    // Opened only after both requests have ended, so neither could finish by receiving the rest of
    // the body.
    gate->open();
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
    server.serve("/x", {200, {}, "x"});
    // The explicit length 3 keeps the NUL inside the string; without it the constructor would stop
    // after "a". A tab is refused like the line breaks.
    for (const std::string& value :
         {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3), std::string("tab\there")}) {
        HttpRequest r = request(server.url("/x"));
        r.headers.emplace_back("If-None-Match", value);
        EXPECT_EQ(failureOf(r), HttpError::Kind::refused);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, CancellationStopsARequestBeforeAndDuringTheTransfer) {
    auto gate = std::make_shared<ResponseGate>();
    CannedResponse stalled{200, {}, std::string(100, 'a')};
    stalled.pauseAfter = 10;
    stalled.gate = gate;
    server.serve("/stalled", stalled);

    std::stop_source stopped;
    stopped.request_stop();
    {
        // get() takes no stop token, so the scope set up on the calling thread is how the request
        // learns of the cancellation. The worker below needs a scope of its own for the same
        // reason.
        concurrency::TaskScope scope({stopped.get_token(), nullptr});
        EXPECT_THROW(client.get(request(server.url("/stalled"))), concurrency::CancellationError);
    }
    EXPECT_TRUE(server.requests().empty());

    std::stop_source source;
    // A plain bool is enough, because join() orders the worker's write before the read.
    bool cancelled = false;
    std::thread worker([&] {
        concurrency::TaskScope scope({source.get_token(), nullptr});
        HttpRequest r = request(server.url("/stalled"));
        // Long enough that only the cancellation can end the request.
        r.idleTimeout = 30s;
        r.totalTimeout = 30s;
        try {
            client.get(r);
        } catch (const concurrency::CancellationError&) {
            cancelled = true;
        }
    });
    // Without this wait the stop could come before the transfer starts, which would only repeat
    // the first half of the test.
    gate->waitUntilReached();
    source.request_stop();
    worker.join();
    EXPECT_TRUE(cancelled);
    gate->open();
}

}  // namespace
}  // namespace sorvanto
