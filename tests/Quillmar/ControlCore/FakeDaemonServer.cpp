/*
 * Runs a small Unix-socket server inside the test process and answers clients as the test's
 * handler says. The accept thread gives each connection its own thread, which reads a request,
 * records it, asks the handler for a Response and carries that out. One mutex guards the recorded
 * requests, the handler, the release flag and the list of connection threads; one condition
 * variable wakes both the waiting test and stalled connections.
 */
#include "tests/Quillmar/ControlCore/FakeDaemonServer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quillmar::testing {
namespace {

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error return; a SIGPIPE
        // would end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Waits until the client has taken every byte out of the socket, so the next write reaches it
// as a separate segment.
void waitUntilConsumed(int fd) {
    // The bound on the spins lets the connection thread go on when the client never reads.
    for (int spins = 0; spins < 2'000'000; ++spins) {
        int unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) return;
        std::this_thread::yield();
    }
}

}  // namespace

FakeDaemonServer::FakeDaemonServer(std::filesystem::path socketPath, Handler handler)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)) {
    std::filesystem::create_directories(socketPath_.parent_path());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    // The path needs room for its terminating zero, so a length equal to the size of sun_path is
    // already too long.
    if (listener_ < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("fake daemon: no socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // The unlink comes first because bind fails when the path already exists, for example after an
    // aborted run.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("fake daemon: cannot listen at " + path);
    // Started last: a throw above must not leave a joinable thread behind, whose destructor would
    // terminate the process.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: stalled connections are released and the accept thread is joined first, so no
// new connection thread can appear while the rest are joined. The joins wait for serve() to
// finish, so clients must have closed or half-closed by then.
FakeDaemonServer::~FakeDaemonServer() {
    stopping_ = true;
    releaseStalled();
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        // Only the swap happens under the lock. A connection thread still needs mutex_ to record
        // its request, so joining with the lock held would deadlock.
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::unlink(socketPath_.c_str());
}

void FakeDaemonServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeDaemonServer::acceptLoop() {
    while (!stopping_) {
        // The 50 ms timeout makes the loop look at stopping_ again even when no client connects.
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeDaemonServer::serve(int fd) {
    std::string request;
    char buffer[8192];
    while (request.size() < sizeof buffer) {
        // The room asked for shrinks with what has arrived: after 8000 bytes at most 192 more are
        // read, so a request never exceeds 8192.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer - request.size(), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // With exceptions turned off, bad JSON yields a discarded value, which is then recorded as
    // null and still counts as a request.
    nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_discarded()) parsed = nullptr;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(parsed);
        // The handler is copied so that it runs without the lock; it may then query this server,
        // and setHandler() cannot replace it in the middle of a call.
        handler = handler_;
    }
    // Waiters wake before the handler runs, so a successful wait means the request has arrived,
    // not that it has been answered.
    changed_.notify_all();

    const Response response = handler(parsed);
    switch (response.kind) {
        case Response::Kind::reply:
            writeAll(fd, response.bytes);
            break;
        case Response::Kind::segmented:
            writeAll(fd, response.bytes);
            waitUntilConsumed(fd);
            writeAll(fd, response.remainder);
            break;
        case Response::Kind::stall: {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return released_; });
            break;
        }
        case Response::Kind::close:
            break;
    }
    ::close(fd);
}

std::vector<nlohmann::json> FakeDaemonServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// A request without a string "cmd" yields an empty string, which keeps positions in line with
// requests().
std::vector<std::string> FakeDaemonServer::commands() const {
    std::vector<std::string> names;
    for (const auto& request : requests())
        names.push_back(request.is_object() && request.contains("cmd") && request["cmd"].is_string()
                            ? request["cmd"].get<std::string>()
                            : std::string());
    return names;
}

std::size_t FakeDaemonServer::countOf(const std::string& command) const {
    std::size_t count = 0;
    for (const auto& name : commands())
        if (name == command) ++count;
    return count;
}

bool FakeDaemonServer::waitForCommand(const std::string& command, std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts in requests_ directly because the lock is already held; countOf() would lock the same
    // mutex again. The result is false if 20 seconds pass first.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        std::size_t seen = 0;
        for (const auto& request : requests_)
            if (request.is_object() && request.value("cmd", nlohmann::json()) == command) ++seen;
        return seen >= count;
    });
}

bool FakeDaemonServer::waitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
}

void FakeDaemonServer::releaseStalled() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread about to wait cannot miss it. Nothing sets it back,
        // so later stall answers close at once.
        released_ = true;
    }
    changed_.notify_all();
}

}  // namespace quillmar::testing
