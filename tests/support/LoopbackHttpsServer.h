#pragma once
// An HTTPS server on the loopback address for tests that exercise real network clients. Its
// certificate authority and server certificate (for 127.0.0.1 and localhost) are made in memory
// when the server starts; no key is ever written to disk. It serves canned responses by request
// target: bodies sent whole, in chunks, endlessly, or up to a pause that the test releases, and
// redirects. A server can also run without TLS, to stand for a plain-HTTP site a client must
// never reach. It listens on 127.0.0.1 only and answers one request per connection.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanto::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Holds a response at a point of its body until the test opens it. A server that stops opens
// every gate, so nothing outlives it. Waiting is on conditions only: there are no timers.
class ResponseGate {
public:
    // Lets every response waiting at this gate go on.
    void open();
    // Blocks until a response has reached the gate (whether or not it is open).
    void waitUntilReached();

    // Used by the server: marks the gate reached and waits until it opens.
    void reachAndWait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

struct CannedResponse {
    int status = 200;
    // Sent as given, in order; Content-Length (unless chunked) and "Connection: close" are added.
    HeaderList headers;
    std::string body;
    // Send the body with chunked transfer coding (no Content-Length).
    bool chunked = false;
    // After `body`, keep sending filler bytes (chunked) until the client goes away.
    bool endless = false;
    // Send this many bytes of the body, then wait at `gate` before the rest.
    std::optional<std::size_t> pauseAfter;
    std::shared_ptr<ResponseGate> gate;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    HeaderList headers;

    // The first header of that name, ignoring case.
    std::optional<std::string> header(std::string_view name) const;
};

class LoopbackHttpsServer {
public:
    struct Options {
        // Serve plain HTTP instead of TLS.
        bool plainHttp = false;
        // Names and addresses the server certificate covers.
        std::vector<std::string> dnsNames{"localhost"};
        std::vector<std::string> ipAddresses{"127.0.0.1"};
    };

    LoopbackHttpsServer();
    explicit LoopbackHttpsServer(Options options);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // The test authority's certificate in PEM form: the only root a test client should trust.
    const std::string& caCertificatePem() const;
    int port() const;
    // "https://127.0.0.1:PORT" + target ("http://" for a plain server).
    std::string url(std::string_view target) const;
    // The same through the name "localhost".
    std::string localhostUrl(std::string_view target) const;

    // Answers requests for exactly `target` (path and query) with `response`; other targets
    // get 404. A later call for the same target replaces the response.
    void serve(const std::string& target, CannedResponse response);
    // Answers `target` with `status` and a Location header.
    void redirect(const std::string& target, int status, const std::string& location);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    // Those for one target.
    std::vector<RecordedRequest> requests(const std::string& target) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sorvanto::testsupport
