/*
 * Runs a small scripted HTTP server on loopback, over TLS when a certificate was given and on the
 * bare socket otherwise. One thread accepts connections and starts a thread for each, which reads
 * a single request, records it, picks an answer by path, sends it and closes. A mutex guards the
 * scripts, the records and the set of open sockets, which tests and connection threads share.
 * Stopping wakes threads blocked on a socket or on a deliberate stall, then joins them all before
 * the TLS context is freed.
 */
#include "tests/support/LocalHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace quillmar::testing {

// Keeps OpenSSL types out of the header. A null ssl means plain HTTP, which serve() checks for
// each connection.
struct LocalHttpsServer::Context {
    SSL_CTX* ssl = nullptr;
};

namespace {

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 201:
            return "Created";
        case 404:
            return "Not Found";
        default:
            // A status not listed, such as 500, gets this placeholder; the number before it still
            // carries the meaning.
            return "Status";
    }
}

// Over TLS, or straight on the socket when there is no TLS session.
bool writeAll(SSL* ssl, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // The cap keeps the size within int for SSL_write. If each write is taken whole, 40000
        // bytes go out as 16384, 16384 and 7232.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
        const long written = ssl ? SSL_write(ssl, bytes.data(), chunk) : ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
        if (written <= 0) return false;
        // A write may accept less than the chunk, so only what was really sent is dropped before
        // the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(const ThrowawayCertificateAuthority::IssuedCertificate& certificate)
    : context_(new Context) {
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    context_->ssl = SSL_CTX_new(TLS_server_method());
    BIO* certificateBio = BIO_new_mem_buf(certificate.certificatePem.data(), -1);
    X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new_mem_buf(certificate.privateKeyPem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!x509 || !key || SSL_CTX_use_certificate(context_->ssl, x509) != 1 ||
        SSL_CTX_use_PrivateKey(context_->ssl, key) != 1)
        throw std::runtime_error("the test server's certificate did not load");
    // The context holds its own references to the certificate and key, so these local ones can be
    // released.
    X509_free(x509);
    EVP_PKEY_free(key);
    listen();
}

LocalHttpsServer::LocalHttpsServer(PlainHttp) : context_(new Context) {
    std::signal(SIGPIPE, SIG_IGN);
    listen();
}

void LocalHttpsServer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers in parallel tests do not collide;
    // getsockname below reads back the choice.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("the test server could not listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: the socket is already listening and port_ is set, so clients can connect as
    // soon as the constructor returns.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpsServer::~LocalHttpsServer() {
    // Must come before the context is freed, because connection threads create their TLS sessions
    // from it.
    stop();
    if (context_->ssl) SSL_CTX_free(context_->ssl);
    delete context_;
}

std::string LocalHttpsServer::connectTo(std::string_view host) const {
    return std::string(host) + ":443:127.0.0.1:" + std::to_string(port_);
}

std::string LocalHttpsServer::plainURL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalHttpsServer::respond(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

void LocalHttpsServer::respondOnce(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    onceResponses_[path].push_back(std::move(response));
}

std::vector<LocalHttpsServer::Request> LocalHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> LocalHttpsServer::requestedPaths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void LocalHttpsServer::stop() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Makes a second call harmless, as when the destructor follows an explicit stop().
        if (stopping_) return;
        stopping_ = true;
        // Shutting down, rather than closing, wakes threads blocked on these sockets while leaving
        // each descriptor for its own thread to close.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended, no further connection threads can be added, so the swap below
    // catches them all.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the joins happen without the mutex, which each connection thread needs
        // in order to finish.
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::close(listener_);
}

void LocalHttpsServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // Checked under the lock after accept returns: a connection that slips in during stop() is
        // closed here instead of getting a thread nobody would join.
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        // Registered before its thread starts and under the same lock, so stop() sees both the
        // socket and the thread or neither.
        open_.insert(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalHttpsServer::serve(int fd) {
    SSL* ssl = context_->ssl ? SSL_new(context_->ssl) : nullptr;
    if (ssl) SSL_set_fd(ssl, fd);
    std::string request;
    const bool accepted = !ssl || SSL_accept(ssl) == 1;
    char buffer[4096];
    const auto readMore = [&] {
        const long read = ssl ? SSL_read(ssl, buffer, sizeof buffer) : ::recv(fd, buffer, sizeof buffer, 0);
        if (read <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(read));
        return true;
    };
    if (accepted) {
        // Reads until the blank line that ends the head, giving up once 64 KiB are in hand. The
        // last read may already contain the start of the body.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536)
            if (!readMore()) break;
    }
    Request seen;
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
        // Skips the request line, which is parsed separately below.
        std::size_t lineStart = request.find("\r\n") + 2;
        while (lineStart < headEnd) {
            const std::size_t lineEnd = request.find("\r\n", lineStart);
            const std::string line = request.substr(lineStart, lineEnd - lineStart);
            if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header keeps its last value.
                seen.headers[name] = value;
            }
            lineStart = lineEnd + 2;
        }
        std::size_t length = 0;
        if (auto found = seen.headers.find("content-length"); found != seen.headers.end())
            length = static_cast<std::size_t>(std::stoull(found->second));
        // Counts the body bytes that came with the head. With headEnd 100, 130 bytes read and a
        // declared length of 50, 26 are in hand and reading goes on to 154. The total is capped at
        // about 16 MiB.
        while (request.size() - (headEnd + 4) < length && request.size() < 16 * 1024 * 1024)
            if (!readMore()) break;
        seen.body = request.substr(headEnd + 4, length);
    }
    const std::size_t firstSpace = request.find(' ');
    const std::size_t secondSpace = request.find(' ', firstSpace + 1);
    // After a failed handshake the request is empty, so nothing is recorded or answered and
    // control falls through to the cleanup.
    if (firstSpace != std::string::npos && secondSpace != std::string::npos) {
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
        const std::string path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        seen.method = request.substr(0, firstSpace);
        seen.path = path;
        Response response;
        response.status = 404;
        response.body = "not here";
        {
            std::lock_guard lock(mutex_);
            // Recorded before anything is sent, so a client that has its answer will find its
            // request in the lists.
            requested_.push_back(path);
            requests_.push_back(seen);
            // Queued answers go first, each used up by one request; then the standing answer, then
            // the 404 set above.
            if (auto once = onceResponses_.find(path); once != onceResponses_.end() && !once->second.empty()) {
                response = std::move(once->second.front());
                once->second.pop_front();
            } else if (auto found = responses_.find(path); found != responses_.end()) {
                response = found->second;
            }
        }
        if (response.withhold) {
            std::unique_lock lock(mutex_);
            // Waiting releases the mutex, so other connections go on being served. After waking,
            // the send below is skipped for a withheld answer.
            stopped_.wait(lock, [this] { return stopping_; });
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        if (!response.undeclaredLength)
            head += "Content-Length: " +
                    std::to_string(response.declaredLength.value_or(static_cast<std::int64_t>(response.body.size()))) +
                    "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        const std::string_view body(response.body);
        // With a 10-byte body and stallAfter 4, the head still declares 10 unless told otherwise,
        // 4 bytes go out, and the thread then waits for stop().
        const std::size_t sent = std::min(body.size(), response.stallAfter.value_or(body.size()));
        if (!response.withhold && writeAll(ssl, fd, head) && writeAll(ssl, fd, body.substr(0, sent)) &&
            response.stallAfter) {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // Erasing and closing under one lock keeps stop() from shutting down a descriptor number that
    // has since been reused.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
}

LocalHttpsServer::Response httpsReply(std::string body, int status,
                                      const std::function<void(LocalHttpsServer::Response&)>& adjust) {
    LocalHttpsServer::Response response;
    response.status = status;
    response.body = std::move(body);
    // Runs last, so it can override even the status and body; an empty function is skipped because
    // calling it would throw.
    if (adjust) adjust(response);
    return response;
}

}  // namespace quillmar::testing
