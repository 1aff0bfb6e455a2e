/*
 * Fetches one https address per call through libcurl and returns status, headers, final address
 * and body, the body going to memory or to a file descriptor the caller supplies. get() checks the
 * request, configures an easy handle, then drives it with a multi handle on the calling thread so
 * that cancellation and silence can end the wait. The callbacks onHeader and onBody share one
 * Transfer on get()'s stack: they fill the response and record why they stopped, because libcurl
 * itself reports just a general write error. Once the loop ends, get() turns those records, in a
 * fixed order, into an exception or a response.
 */
#include "modules/applications/updates/HttpClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

using Clock = std::chrono::steady_clock;

// Header names and URL schemes compare without regard to case. The casts matter because tolower is
// undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted; a tab (0x09) is not.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// libcurl's global set-up must not run in several threads at once, and get() may be called from
// any of them.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The environment's no-proxy list with the loopback names added: a proxy can never reach this
// machine's own loopback services, so they are always asked directly.
const std::string& noProxyList() {
    static const std::string list = [] {
        const char* fromEnvironment = std::getenv("no_proxy");
        if (!fromEnvironment || !*fromEnvironment) fromEnvironment = std::getenv("NO_PROXY");
        std::string value = fromEnvironment ? fromEnvironment : "";
        // libcurl takes "*" as every host only when it is the whole list, so nothing may be
        // appended to it.
        if (value == "*") return value;
        if (!value.empty()) value += ",";
        return value + "localhost,127.0.0.1,::1";
    }();
    return list;
}

// State of one get() call, reached by the callbacks through a raw pointer; it has to stay in place
// until the transfer has ended.
struct Transfer {
    HttpResponse response;
    std::size_t limit = 0;
    bool keepBeginning = false;
    bool overLimit = false;
    Clock::time_point lastActivity = Clock::now();
    CURL* easy = nullptr;
    // The file the body goes to (-1: memory), what was written to it, and why writing stopped.
    int file = -1;
    std::size_t written = 0;
    // An errno value, 0 while writing works; get() reads any other value as a failed store.
    int writeError = 0;
    // Borrowed from the request, which outlives the call; the function it points to may be empty.
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* progress = nullptr;
    std::exception_ptr progressError;

    // Body bytes stored so far for the current response, which the limit is measured against.
    std::size_t received() const { return file >= 0 ? written : response.body.size(); }
};

// Writes all of `data` to the descriptor; false with errno set when it cannot.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing sets no errno, and a leftover 0 would look like success to get(),
            // so an error is supplied.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// libcurl calls this once per header line, status lines included. Returning anything but the given
// length ends the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    transfer->lastActivity = Clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (after a redirect or an interim one): only the last one counts.
        transfer->response.headers.clear();
        transfer->response.body.clear();
        // Bytes of an earlier response must not precede the final body. The file is emptied and
        // rewound to offset 0, so the descriptor should hold nothing but this download.
        if (transfer->file >= 0 && transfer->written > 0) {
            if (::ftruncate(transfer->file, 0) != 0 || ::lseek(transfer->file, 0, SEEK_SET) != 0) {
                transfer->writeError = errno;
                return 0;
            }
            transfer->written = 0;
        }
        return length;
    }
    std::size_t colon = line.find(':');
    // The blank line that closes the headers has no colon and is skipped here.
    if (colon == std::string_view::npos || colon == 0) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated fields are all kept, in the order received.
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

// Stores a chunk as far as the limit allows. With a limit of 10, 8 bytes stored and 5 arriving,
// room is 2: keepBeginning stores those 2, otherwise none of the chunk is stored, and either way
// the transfer ends.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    transfer->lastActivity = Clock::now();
    auto& body = transfer->response.body;
    // The min keeps the unsigned subtraction from wrapping below zero.
    const std::size_t room = transfer->limit - std::min(transfer->limit, transfer->received());
    const bool over = length > room;
    if (over) transfer->overLimit = true;
    const std::size_t kept = over ? (transfer->keepBeginning ? room : 0) : length;
    if (transfer->file >= 0) {
        if (!writeAll(transfer->file, data, kept)) {
            transfer->writeError = errno;
            return 0;
        }
        transfer->written += kept;
    } else {
        body.insert(body.end(), data, data + kept);
    }
    if (over) return 0;  // anything but `length` ends the transfer
    if (transfer->progress && *transfer->progress) {
        // Stays negative when the server declared no length, and the progress function then gets
        // no total.
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        try {
            (*transfer->progress)(transfer->received(),
                                  declared >= 0 ? std::optional<std::uint64_t>(declared) : std::nullopt);
        } catch (...) {
            // Nothing may cross the transfer library's callback: kept and rethrown once it returns.
            transfer->progressError = std::current_exception();
            return 0;
        }
    }
    return length;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

[[noreturn]] void failSetup() { throw HttpError(HttpError::Kind::network, "The request could not be prepared."); }

}  // namespace

// Gives the first field of that name; further ones with the same name are found only in headers.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

const HttpClient& HttpClient::shared() {
    static const HttpClient client;
    return client;
}

HttpResponse HttpClient::get(const HttpRequest& request) const {
    const std::stop_token stop = concurrency::currentTask().stop;
    concurrency::checkCancellation();
    // Zero has to be refused here: libcurl reads 0 as "no limit" for both the size and the total
    // time, and an idle time of 0 would expire in the first round.
    if (request.maxBodyBytes == 0 || request.idleTimeout.count() <= 0 || request.totalTimeout.count() <= 0) {
        throw std::invalid_argument("an HTTP request needs a body limit and both time-outs");
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // A line break in a value would start another header line, and a colon in a name would
        // move the point where the name ends.
        if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value) ||
            name.find(':') != std::string::npos) {
            throw HttpError(HttpError::Kind::refused, "A request header holds characters that cannot be sent.");
        }
        // "Name;" is how an empty value is sent; "Name:" would remove the field instead.
        std::string field = value.empty() ? name + ";" : name + ": " + value;
        // Append returns the head of the list, which from the second field on is the pointer
        // already owned. It is therefore released before reset, which would otherwise free the
        // list just extended. On failure the old list is still owned and gets freed.
        curl_slist* extended = curl_slist_append(headers.get(), field.c_str());
        if (!extended) failSetup();
        headers.release();
        headers.reset(extended);
    }

    initialiseOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) failSetup();
    Transfer transfer;
    transfer.limit = request.maxBodyBytes;
    transfer.keepBeginning = request.keepBeginningOfLongerBody;
    transfer.easy = easy.get();
    transfer.file = request.bodyFile;
    transfer.progress = &request.progress;
    // A declared length over the limit ends the transfer before any of the body arrives.
    const curl_off_t declaredLimit =
        request.keepBeginningOfLongerBody
            ? curl_off_t(0)
            : static_cast<curl_off_t>(std::min<std::size_t>(request.maxBodyBytes, INT64_MAX));
    // libcurl does not copy the header list, so it is declared before the easy handle and
    // destroyed after it. The && chain stops at the first option refused.
    CURL* e = easy.get();
    bool ok =
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_NOPROXY, noProxyList().c_str()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, declaredLimit) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    // libcurl takes its own copy of the roots, so the const_cast leads to no write. The default
    // certificate paths are cleared so that they do not add to the given roots.
    curl_blob roots{};
    if (ok && options_.trustedRootsPem) {
        roots.data = const_cast<char*>(options_.trustedRootsPem->data());
        roots.len = options_.trustedRootsPem->size();
        roots.flags = CURL_BLOB_COPY;
        ok = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    }
    if (!ok) failSetup();

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), e) != CURLM_OK) failSetup();
    CURLcode result = CURLE_OK;
    bool timedOutIdle = false;
    bool cancelled = false;
    {
        // Cancellation wakes the wait at once instead of at its next time-out.
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        // Restarted here so that the set-up time does not count as silence.
        transfer.lastActivity = Clock::now();
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            // Completion is looked at before cancellation and idleness, so a transfer that has
            // just finished keeps its result.
            if (running == 0) {
                int queued = 0;
                CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
                result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
                break;
            }
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // Only arriving headers or body data renew lastActivity, so connecting and waiting for
            // the first answer count as idle time too.
            auto idleLeft = request.idleTimeout - (Clock::now() - transfer.lastActivity);
            if (idleLeft <= Clock::duration::zero()) {
                timedOutIdle = true;
                break;
            }
            // Rounded up, since 0.4 ms left would otherwise become a wait of 0 and a busy loop.
            // With 11 s left the wait is capped at 1000 ms, which also keeps the value within int.
            auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(idleLeft).count();
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(waitMs, 1, 1000)), nullptr);
        }
    }
    // The stop callback was destroyed with its block, and its destructor waits for a wake-up still
    // running, so none can reach the multi handle from here on. The easy handle remains usable for
    // the queries below.
    curl_multi_remove_handle(multi.get(), e);
    // The recorded causes are examined before result, because a transfer ended by a callback shows
    // up there merely as a write error.
    if (cancelled) throw concurrency::CancellationError();
    if (transfer.progressError) std::rethrow_exception(transfer.progressError);
    if (transfer.writeError != 0) {
        throw HttpError(HttpError::Kind::notWritten,
                        "The response could not be stored: " + std::generic_category().message(transfer.writeError));
    }
    if (timedOutIdle) throw HttpError(HttpError::Kind::timedOut, "The server stopped sending.");
    // Here the abort was intended: the body holds exactly maxBodyBytes bytes and counts as a
    // success. A body that just fills the limit is not marked truncated.
    if (transfer.overLimit && request.keepBeginningOfLongerBody) {
        transfer.response.truncated = true;
        result = CURLE_OK;
    } else if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
        throw HttpError(HttpError::Kind::bodyTooLarge, "The response is larger than allowed.");
    }
    switch (result) {
        case CURLE_OK:
            break;
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpError(HttpError::Kind::timedOut, "The request timed out.");
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            throw HttpError(HttpError::Kind::refused, "Only secure (https) addresses are used.");
        default:
            throw HttpError(HttpError::Kind::network, curl_easy_strerror(result));
    }

    // An HTTP error such as 404 is no exception here; the caller has to look at status.
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    transfer.response.status = status;
    // The string belongs to the easy handle, so it is copied before the handle is cleaned up.
    transfer.response.finalURL = effective ? effective : "";
    // An address without a colon yields the whole text as scheme, which is then refused.
    std::string scheme = transfer.response.finalURL.substr(0, transfer.response.finalURL.find(':'));
    if (!equalsIgnoringCase(scheme, "https")) {
        throw HttpError(HttpError::Kind::refused, "Only secure (https) addresses are used.");
    }
    return std::move(transfer.response);
}

}  // namespace sorvanto
