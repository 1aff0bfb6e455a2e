#include "tests/support/LoopbackHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace sorvanto::testsupport {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("loopback server: " + what); }

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("key generation failed");
    return KeyPtr(key, EVP_PKEY_free);
}

// The context lets value keywords look into the certificates: "hash" reads the subject's public
// key and "keyid" the issuer's key identifier, so both must be in place before the call.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension failed");
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer (itself when there is none).
CertPtr makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                        const std::string& subjectAltName) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert) fail("certificate allocation failed");
    X509_set_version(cert.get(), 2);
    std::uint64_t serial = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) fail("no random serial");
    // The shift clears the top bit, which keeps the serial within 63 bits and so at most eight
    // bytes once encoded as a positive integer.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        if (!subjectAltName.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // Signing comes last because the signature covers the subject, key and extensions set above; a
    // change after it would invalidate the certificate.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) fail("certificate signing failed");
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_X509(bio, cert) != 1) fail("PEM encoding failed");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// One accepted connection, with or without TLS.
class Connection {
public:
    // The handshake runs here, on the worker's thread, and blocks until the client completes it or
    // the socket is shut down. A failure only clears ok_, after which reads return 0 and writes
    // return false.
    Connection(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls) {
            ssl_ = SSL_new(tls);
            if (!ssl_ || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) ok_ = false;
        }
    }
    // The close notice is sent only on a connection that has not failed. The descriptor stays
    // open, since handle() closes it after this object is gone.
    ~Connection() {
        if (ssl_) {
            if (ok_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    bool ok() const { return ok_; }

    // Some bytes, or 0 at the end or on an error.
    std::size_t read(char* buffer, std::size_t size) {
        if (!ok_) return 0;
        if (ssl_) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl_, buffer, size, &got) != 1) return ok_ = false, 0;
            return got;
        }
        ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got <= 0) return ok_ = false, 0;
        return static_cast<std::size_t>(got);
    }

    bool write(std::string_view bytes) {
        while (ok_ && !bytes.empty()) {
            std::size_t sent = 0;
            if (ssl_) {
                if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) != 1) ok_ = false;
            } else {
                ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    ok_ = false;
                else
                    sent = static_cast<std::size_t>(n);
            }
            // A send may take fewer bytes than offered, so the loop goes on with the rest; after a
            // failure sent is 0 and ok_ ends the loop.
            bytes.remove_prefix(std::min(sent, bytes.size()));
        }
        return ok_;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

// Frames bytes as one HTTP chunk with the size in hexadecimal: "hello" becomes "5\r\nhello\r\n",
// and 16 bytes get the size line "10".
std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return std::string(size) + std::string(bytes) + "\r\n";
}

}  // namespace

// Opening is permanent: no method here closes the gate again, so later arrivals pass at once.
void ResponseGate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

void ResponseGate::waitUntilReached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
}

// Marks arrival before waiting, so a test in waitUntilReached() wakes while the response is still
// held. Both flags change under the mutex, so neither side misses a signal sent before it began to
// wait.
void ResponseGate::reachAndWait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

struct LoopbackHttpsServer::State {
    Options options;
    std::string caPem;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
    int listenFd = -1;
    int wakeFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards the members below it, which the acceptor, the workers and test threads share. Those
    // above are set up by the constructor, apart from the atomic stopping flag.
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const CannedResponse>> routes;
    std::vector<std::shared_ptr<ResponseGate>> gates;
    std::vector<RecordedRequest> received;
    std::set<int> openFds;
    std::vector<std::thread> workers;

    void acceptLoop();
    void handle(int fd);
    void respond(Connection& connection, const CannedResponse& response);
};

LoopbackHttpsServer::LoopbackHttpsServer() : LoopbackHttpsServer(Options{}) {}

LoopbackHttpsServer::LoopbackHttpsServer(Options options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);

    if (!s.options.plainHttp) {
        KeyPtr caKey = newKey();
        CertPtr ca = makeCertificate("Sorvanto Loopback Test CA", caKey.get(), nullptr, nullptr, "");
        std::string alt;
        for (const auto& name : s.options.dnsNames) alt += (alt.empty() ? "DNS:" : ",DNS:") + name;
        for (const auto& ip : s.options.ipAddresses) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
        KeyPtr serverKey = newKey();
        CertPtr server = makeCertificate("Sorvanto Loopback Server", serverKey.get(), ca.get(), caKey.get(), alt);
        s.caPem = pemOf(ca.get());

        s.tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!s.tls) fail("no TLS context");
        SSL_CTX_set_min_proto_version(s.tls.get(), TLS1_2_VERSION);
        // The context takes its own references to the certificates and key, so the local owners
        // may free theirs at the end of this block.
        if (SSL_CTX_use_certificate(s.tls.get(), server.get()) != 1 ||
            SSL_CTX_use_PrivateKey(s.tls.get(), serverKey.get()) != 1 ||
            SSL_CTX_add1_chain_cert(s.tls.get(), ca.get()) != 1) {
            fail("could not load the server certificate");
        }
    }

    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0) fail("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel tests do not collide; getsockname()
    // then reads the chosen one back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 64) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s.listenFd);
        fail("could not listen on the loopback address");
    }
    s.port = ntohs(address.sin_port);
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (s.wakeFd < 0) {
        ::close(s.listenFd);
        fail("no event descriptor");
    }
    // Started last because the loop and its workers read the descriptors and the TLS context
    // without a lock. The captured state lives on the heap, owned by state_.
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    State& s = *state_;
    // The flag is set before the wake-up so that the acceptor sees it as soon as poll() returns.
    // After the join no new worker can appear.
    s.stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(s.wakeFd, &one, sizeof one);
    s.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(s.mutex);
        // Workers can be stuck at a gate or in a socket call; opening the one and shutting down
        // the other frees them. Holding the mutex keeps handle() from closing a descriptor
        // meanwhile, so its number cannot belong to something else by then.
        for (const auto& gate : s.gates) gate->open();
        for (int fd : s.openFds) ::shutdown(fd, SHUT_RDWR);
        workers.swap(s.workers);
    }
    for (auto& worker : workers) worker.join();
    ::close(s.listenFd);
    ::close(s.wakeFd);
}

const std::string& LoopbackHttpsServer::caCertificatePem() const { return state_->caPem; }

int LoopbackHttpsServer::port() const { return state_->port; }

std::string LoopbackHttpsServer::url(std::string_view target) const {
    return std::string(state_->options.plainHttp ? "http" : "https") + "://127.0.0.1:" + std::to_string(state_->port) +
           std::string(target);
}

std::string LoopbackHttpsServer::localhostUrl(std::string_view target) const {
    return std::string(state_->options.plainHttp ? "http" : "https") + "://localhost:" + std::to_string(state_->port) +
           std::string(target);
}

// Targets match exactly, query included, and serving one again replaces its response. The gate is
// also kept in a list, so destruction can open it even after its route was replaced.
void LoopbackHttpsServer::serve(const std::string& target, CannedResponse response) {
    std::lock_guard lock(state_->mutex);
    if (response.gate) {
        state_->gates.push_back(response.gate);
        if (state_->stopping) response.gate->open();
    }
    state_->routes[target] = std::make_shared<const CannedResponse>(std::move(response));
}

void LoopbackHttpsServer::redirect(const std::string& target, int status, const std::string& location) {
    CannedResponse response;
    response.status = status;
    response.headers = {{"Location", location}};
    serve(target, std::move(response));
}

std::vector<RecordedRequest> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<RecordedRequest> LoopbackHttpsServer::requests(const std::string& target) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : requests()) {
        if (request.target == target) matching.push_back(std::move(request));
    }
    return matching;
}

void LoopbackHttpsServer::State::acceptLoop() {
    while (!stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents || stopping) return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        openFds.insert(fd);
        workers.emplace_back([this, fd] { handle(fd); });
    }
}

void LoopbackHttpsServer::State::handle(int fd) {
    // A client that goes away mid-response must not take the test process with it.
    sigset_t pipe;
    // Blocked for this thread only: plain sends use MSG_NOSIGNAL, but OpenSSL writes to the socket
    // without it.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    {
        Connection connection(fd, tls.get());
        std::string head;
        char buffer[4096];
        // The head may arrive in several reads. The limit is tested before a read, so head holds
        // at most 65535 + 4096 = 69631 bytes.
        while (connection.ok() && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            std::size_t got = connection.read(buffer, sizeof buffer);
            head.append(buffer, got);
        }
        std::size_t end = head.find("\r\n\r\n");
        if (connection.ok() && end != std::string::npos) {
            RecordedRequest request;
            std::size_t lineEnd = head.find("\r\n");
            std::string line = head.substr(0, lineEnd);
            std::size_t space1 = line.find(' ');
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the method "GET" and the
            // target "/a". A line without two spaces leaves both unset and is still recorded.
            std::size_t space2 = line.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
            if (space1 != std::string::npos && space2 != std::string::npos) {
                request.method = line.substr(0, space1);
                request.target = line.substr(space1 + 1, space2 - space1 - 1);
            }
            std::size_t at = lineEnd + 2;
            // The last field's line break is found at end itself, which moves at to end + 2 and
            // stops the loop; a request without fields starts there already.
            while (at < end) {
                std::size_t next = head.find("\r\n", at);
                std::string field = head.substr(at, next - at);
                std::size_t colon = field.find(':');
                if (colon != std::string::npos) {
                    std::size_t valueStart = field.find_first_not_of(" \t", colon + 1);
                    request.headers.emplace_back(field.substr(0, colon),
                                                 valueStart == std::string::npos ? "" : field.substr(valueStart));
                }
                at = next + 2;
            }
            std::shared_ptr<const CannedResponse> response;
            {
                std::lock_guard lock(mutex);
                // Recorded before any byte of the answer goes out, so a client that has its
                // response can rely on finding the request. The shared pointer keeps the response
                // alive if the route is replaced while it is sent.
                received.push_back(request);
                auto route = routes.find(request.target);
                if (route != routes.end()) response = route->second;
            }
            if (!response) response = std::make_shared<const CannedResponse>(CannedResponse{404, {}, "not found"});
            respond(connection, *response);
        }
    }
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    ::close(fd);
}

void LoopbackHttpsServer::State::respond(Connection& connection, const CannedResponse& response) {
    const bool chunked = response.chunked || response.endless;
    // These statuses carry no body in HTTP, so the length headers are left out and only the head
    // is sent.
    const bool bodiless = response.status == 304 || response.status == 204;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (!bodiless) {
        head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!connection.write(head) || bodiless) return;

    auto send = [&](std::string_view bytes) {
        // An empty chunk would read as "0\r\n\r\n", the end of the body, so empty pieces are
        // skipped.
        if (bytes.empty()) return connection.ok();
        return connection.write(chunked ? std::string_view(chunk(bytes)) : bytes);
    };
    std::string_view body = response.body;
    // With a 10-byte body and pauseAfter 4, four bytes go out, the gate holds, then six follow. A
    // larger pauseAfter is clamped to 10; without one, the whole body goes in the first send.
    std::size_t pause = std::min(response.pauseAfter.value_or(body.size()), body.size());
    if (!send(body.substr(0, pause))) return;
    if (response.pauseAfter && response.gate) {
        response.gate->reachAndWait();
        if (stopping) return;
    }
    if (!send(body.substr(pause))) return;
    if (response.endless) {
        // 16384 is 4000 in hexadecimal, so each filler is 6 + 16384 + 2 = 16392 bytes. The loop
        // ends when a write fails or the server stops, and no closing chunk is sent.
        const std::string filler = chunk(std::string(16384, 'x'));
        while (!stopping && connection.write(filler)) {
        }
        return;
    }
    if (chunked) connection.write("0\r\n\r\n");
}

}  // namespace sorvanto::testsupport
