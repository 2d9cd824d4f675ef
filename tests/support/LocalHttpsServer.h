#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {

// An HTTPS server on 127.0.0.1 for one test, serving scripted answers by path with a
// certificate from a ThrowawayCertificateAuthority. Clients reach it under the certificate's
// name by mapping that name to it (connectTo). It can lie about lengths, leave the length out,
// redirect, or stall in the middle of a body until the test ends. Made with `PlainHttp` it
// speaks plain HTTP instead, at plainURL().
class LocalHttpsServer {
public:
    struct PlainHttp {};

    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Sent as Content-Length instead of the body's real size.
        std::optional<std::int64_t> declaredLength;
        // No Content-Length at all: the body ends when the connection closes.
        bool undeclaredLength = false;
        // Sends this many body bytes, then nothing more until the server stops.
        std::optional<std::size_t> stallAfter;
        // Answers nothing at all, keeping the connection open until the server stops.
        bool withhold = false;
    };

    // One request as it arrived: its header names in lower case, its body read to its
    // declared length.
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    explicit LocalHttpsServer(const ThrowawayCertificateAuthority::IssuedCertificate& certificate);
    explicit LocalHttpsServer(PlainHttp);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    int port() const { return port_; }
    // The client's mapping that sends requests for `host` on port 443 here.
    std::string connectTo(std::string_view host) const;
    // "http://127.0.0.1:<port><path>", for a plain-HTTP server.
    std::string plainURL(std::string_view path) const;

    // What to answer for a path; an unknown path gets 404.
    void respond(const std::string& path, Response response);
    // What to answer for the next request of a path, before the standing answer: answers
    // queued this way are used once each, in order.
    void respondOnce(const std::string& path, Response response);
    // Every request path seen, in order.
    std::vector<std::string> requestedPaths() const;
    // Every request seen, in order.
    std::vector<Request> requests() const;

    // Ends every connection and stops listening (also done when the object goes).
    void stop();

private:
    void listen();
    void acceptLoop();
    void serve(int fd);

    struct Context;
    Context* context_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Response> responses_;
    std::map<std::string, std::deque<Response>> onceResponses_;
    std::vector<std::string> requested_;
    std::vector<Request> requests_;
    std::set<int> open_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// An answer of the test server: status and body, then whatever `adjust` changes.
LocalHttpsServer::Response httpsReply(std::string body, int status = 200,
                                      const std::function<void(LocalHttpsServer::Response&)>& adjust = {});

}  // namespace quillmar::testing
