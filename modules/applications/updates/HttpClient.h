#pragma once
// HTTPS GET requests for the update side: feeds, the cask catalogue, range probes and update
// downloads. Only https is spoken, on the first request and on every redirect; the peer's
// certificate and name are always checked; the body is held in memory, or written to a file the
// caller opened, up to a limit the caller sets, and the transfer is cut as soon as it would pass
// it (compressed bodies count as decoded). A request ends when
// no byte has arrived for the idle time-out, when the total time-out has passed, or when the
// calling task is cancelled. Proxies come from the environment (https_proxy, all_proxy,
// no_proxy); loopback addresses are always reached directly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanto {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    // Sent as given. A name or value holding a control character makes the request fail.
    HttpHeaders headers;
    // No byte received for this long ends the request (connection set-up included).
    std::chrono::milliseconds idleTimeout{8000};
    // The whole request, redirects included, ends after this long.
    std::chrono::milliseconds totalTimeout{8000};
    // The most body bytes accepted, after any content decoding.
    std::size_t maxBodyBytes = 0;
    // A longer body fails the request, unless only its beginning is wanted (a probe of a
    // download's first bytes): then the transfer stops there and the response keeps what came.
    bool keepBeginningOfLongerBody = false;
    // When not -1, the body is written to this open descriptor as it arrives instead of being
    // kept in the response; a new response after a redirect starts the file over. A failed
    // write fails the request.
    int bodyFile = -1;
    // Told, as body bytes arrive, how many came so far and the length the response declared.
    // What it throws ends the request and is thrown by get().
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> declared)> progress;
};

struct HttpResponse {
    long status = 0;
    // The address that answered, after redirects.
    std::string finalURL;
    // The final response's header fields, in order, names as sent.
    HttpHeaders headers;
    std::vector<std::uint8_t> body;
    // The body was cut at the request's limit (only with keepBeginningOfLongerBody).
    bool truncated = false;

    // The first field of that name, ignoring case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        // Not an https address, a redirect to another scheme, or a header that cannot be sent.
        refused,
        network,
        timedOut,
        bodyTooLarge,
        // The body could not be written to the request's file.
        notWritten,
    };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class HttpClient {
public:
    struct Options {
        // PEM certificates trusted instead of the system's roots. Only tests set this, for
        // their own loopback server; it is never read from the environment.
        std::optional<std::string> trustedRootsPem;
    };

    HttpClient() = default;
    explicit HttpClient(Options options) : options_(std::move(options)) {}

    // The process-wide client, trusting the system's roots.
    static const HttpClient& shared();

    // Sends a GET and returns the final response, whatever its status. Throws HttpError, or
    // concurrency::CancellationError when the calling task is cancelled before or during it.
    HttpResponse get(const HttpRequest& request) const;

private:
    Options options_;
};

}  // namespace sorvanto
