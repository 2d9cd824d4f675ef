#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/HostRoot.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::service {

using Steady = std::chrono::steady_clock;
using platform::UniqueFd;

struct IPCManager::Connection {
    UniqueFd socket;
    std::string buffer;
    Steady::time_point deadline;
    std::shared_ptr<const platform::PeerIdentity> identity;
};

struct IPCManager::ReadyRequest {
    UniqueFd socket;
    std::string text;
    bool oversized = false;
    std::shared_ptr<const platform::PeerIdentity> identity;
};

namespace {

std::string errnoText(int error) {
    return std::system_category().message(error);
}

// Only the bind below creates a file; the guard keeps it owner-only until its owner, group
// and mode are set.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

private:
    mode_t saved_;
};

std::optional<gid_t> groupNamed(const std::string& name) {
    if (name.empty()) return std::nullopt;
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> scratch(16384);
    if (::getgrnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A client that writes its request and waits, without closing its side, is served as soon
// as what it sent is one whole JSON value.
bool holdsCompleteRequest(std::string_view buffer) {
    const auto text = trimmed(buffer);
    return !text.empty() && text.back() == '}' && nlohmann::json::accept(text);
}

}  // namespace

IPCManager::IPCManager(Options options, Environment environment)
    : options_(std::move(options)),
      environment_(std::move(environment)),
      socketPath_(options_.socketPath.empty() ? platform::hostPath(kDefaultSocketPath) : options_.socketPath),
      requestWindowStart_(environment_.clock->now()) {}

IPCManager::~IPCManager() {
    stop();
}

bool IPCManager::start() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (acceptThread_.joinable() || stopping_.load()) return listening_.load();
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            log("Failed to create the wake-up descriptor: " + errnoText(errno));
            return false;
        }
        listening_.store(setUpListeningSocket());
        const std::size_t workers = std::max<std::size_t>(1, options_.workerCount);
        for (std::size_t i = 0; i < workers; ++i) {
            workers_.emplace_back([this] { workerLoop(); });
            acceptors_.emplace_back([this] { acceptorLoop(); });
        }
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }
    return listening_.load();
}

void IPCManager::stop() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (stopping_.exchange(true)) return;
    }
    wake();
    readyChanged_.notify_all();
    // The reader ends first, so no new listener appears; ending the listener's connection
    // queue then wakes every acceptor waiting in accept.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listeningSocket_ >= 0) ::shutdown(listeningSocket_, SHUT_RDWR);
    lifecycleChanged_.notify_all();
    for (auto& acceptor : acceptors_) acceptor.join();
    acceptors_.clear();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    ready_.clear();
    handedOver_.clear();
    if (listeningSocket_ >= 0) ::close(listeningSocket_);
    listeningSocket_ = -1;
    listening_.store(false);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

bool IPCManager::waitUntilListening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lifecycleMutex_);
    return lifecycleChanged_.wait_for(lock, timeout, [&] { return listening_.load(); });
}

void IPCManager::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool IPCManager::setUpListeningSocket() {
    const std::string path = socketPath_.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        log("Failed to bind socket to " + path + " (path too long)");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    std::error_code ignored;
    std::filesystem::create_directories(socketPath_.parent_path(), ignored);
    // unlink never follows a link at the last component: whatever stands there goes, and
    // nothing it may point to is touched.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        log("Failed to remove the old socket at " + path + ": " + errnoText(errno));
        return false;
    }

    // Blocking: the acceptors wait in accept, and the kernel wakes one of them per connection.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        log("Failed to create socket");
        return false;
    }
    int bound = 0;
    int bindError = 0;
    {
        const UmaskGuard mask(0077);
        bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        bindError = errno;
    }
    if (bound != 0) {
        log("Failed to bind socket to " + path + " (" + errnoText(bindError) + ")");
        return false;
    }
    const auto discard = [&] { ::unlink(path.c_str()); };
    if (::listen(listener.get(), kListenBacklog) != 0) {
        log("Failed to listen on socket");
        discard();
        return false;
    }

    const uid_t owner = ::geteuid();
    const gid_t ownGroup = ::getegid();
    const gid_t group = groupNamed(options_.socketGroup).value_or(ownGroup);
    int owned = ::fchownat(AT_FDCWD, path.c_str(), owner, group, AT_SYMLINK_NOFOLLOW);
    if (owned != 0 && group != ownGroup) {
        log("Could not give the socket to group " + options_.socketGroup + " (" + errnoText(errno) +
            "); using the daemon's group");
        owned = ::fchownat(AT_FDCWD, path.c_str(), owner, ownGroup, AT_SYMLINK_NOFOLLOW);
    }
    if (owned != 0) {
        log("Failed to set the owner of " + path + " (" + errnoText(errno) + ")");
        discard();
        return false;
    }
    if (::fchmodat(AT_FDCWD, path.c_str(), 0660, AT_SYMLINK_NOFOLLOW) != 0) {
        log("Failed to set the mode of " + path + " (" + errnoText(errno) + ")");
        discard();
        return false;
    }

    listeningSocket_ = listener.release();
    log("Listening on " + path);
    return true;
}

void IPCManager::acceptLoop() {
    std::vector<std::unique_ptr<Connection>> open;
    auto retryDelay = options_.setupRetryInterval;

    while (!stopping_.load()) {
        if (!listening_.load()) {
            // The daemon must not stay without its command channel: keep trying, loudly.
            pollfd waitForStop{wakeFd_, POLLIN, 0};
            ::poll(&waitForStop, 1, static_cast<int>(retryDelay.count()));
            if (stopping_.load()) break;
            if (setUpListeningSocket()) {
                {
                    std::lock_guard lock(lifecycleMutex_);
                    listening_.store(true);
                }
                lifecycleChanged_.notify_all();
            } else {
                retryDelay = std::min(retryDelay * 2, options_.setupRetryMaximum);
                log("Socket set-up failed; retrying in " + std::to_string(retryDelay.count()) + " ms");
            }
            continue;
        }

        // The connections whose request had not arrived when they were accepted.
        const auto now = Steady::now();
        std::vector<pollfd> watched;
        watched.push_back({wakeFd_, POLLIN, 0});
        Steady::time_point nextDeadline = Steady::time_point::max();
        for (const auto& connection : open) {
            watched.push_back({connection->socket.get(), POLLIN, 0});
            nextDeadline = std::min(nextDeadline, connection->deadline);
        }
        int timeout = -1;
        if (nextDeadline != Steady::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - now).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
            log("poll failed: " + errnoText(errno));
            pollfd pause{wakeFd_, POLLIN, 0};
            ::poll(&pause, 1, 100);
            continue;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (stopping_.load()) break;

        // Connections first, so the indices still match `open`.
        std::vector<std::unique_ptr<Connection>> stillOpen;
        const auto afterPoll = Steady::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            auto& connection = open[i];
            const bool ready = watched[1 + i].revents != 0;
            if (ready && readFrom(*connection)) {
                finishReading(std::move(connection), false);
            } else if (afterPoll >= connection->deadline) {
                finishReading(std::move(connection), true);
            } else {
                stillOpen.push_back(std::move(connection));
            }
        }
        open = std::move(stillOpen);
        takeHandedOver(open);
    }
}

// Each acceptor takes connections and, when the request is there (as it almost always is),
// serves it on the spot: no other thread is woken on the way. A connection whose request has
// not arrived within a moment goes to the reader, so an idle client never holds an acceptor.
void IPCManager::acceptorLoop() {
    const std::size_t limit = std::max<std::size_t>(1, options_.maximumOpenConnections);
    for (;;) {
        {
            std::unique_lock lock(lifecycleMutex_);
            lifecycleChanged_.wait(lock,
                                   [&] { return stopping_.load() || (listening_.load() && inFlight_.load() < limit); });
            if (stopping_.load()) return;
        }
        UniqueFd client(::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (stopping_.load()) return;
        if (!client) {
            // A client that gave up while queued is no reason to pause; running out of
            // descriptors or the like is, instead of spinning on the error.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            std::unique_lock lock(lifecycleMutex_);
            lifecycleChanged_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_.load(); });
            continue;
        }
        inFlight_.fetch_add(1);
        auto connection = acceptedConnection(std::move(client));
        if (!readPromptly(*connection)) {
            handOverToReader(std::move(connection));
            continue;
        }
        if (auto ready = readyFrom(std::move(connection))) handleClient(std::move(ready));
        connectionDone();
    }
}

std::unique_ptr<IPCManager::Connection> IPCManager::acceptedConnection(UniqueFd client) {
    auto connection = std::make_unique<Connection>();
    // Who connected is taken from the kernel now, while the peer is certainly connected.
    connection->identity = std::make_shared<const platform::PeerIdentity>(
        environment_.peerIdentityAtAccept ? environment_.peerIdentityAtAccept(client.get())
                                          : platform::PeerIdentity::fromSocket(client.get()));
    connection->socket = std::move(client);
    connection->deadline = Steady::now() + options_.readTimeout;
    connection->buffer.reserve(1024);
    return connection;
}

// Most clients have written their request by the time they are accepted; one that is about
// to gets a millisecond.
bool IPCManager::readPromptly(Connection& connection) {
    if (readFrom(connection)) return true;
    pollfd readable{connection.socket.get(), POLLIN, 0};
    return ::poll(&readable, 1, 1) > 0 && readFrom(connection);
}

void IPCManager::handOverToReader(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(handOverMutex_);
        handedOver_.push_back(std::move(connection));
    }
    wake();
}

void IPCManager::takeHandedOver(std::vector<std::unique_ptr<Connection>>& open) {
    std::lock_guard lock(handOverMutex_);
    for (auto& connection : handedOver_) open.push_back(std::move(connection));
    handedOver_.clear();
}

// An acceptor waits for room only at the cap, so only the step down from it needs a word.
void IPCManager::connectionDone() {
    const std::size_t limit = std::max<std::size_t>(1, options_.maximumOpenConnections);
    if (inFlight_.fetch_sub(1) != limit) return;
    { std::lock_guard lock(lifecycleMutex_); }
    lifecycleChanged_.notify_all();
}

bool IPCManager::readFrom(Connection& connection) {
    char chunk[4096];
    for (;;) {
        const std::size_t room = kMaximumRequestBytes + 1 - connection.buffer.size();
        const auto got = ::read(connection.socket.get(), chunk, std::min(room, sizeof chunk));
        if (got > 0) {
            connection.buffer.append(chunk, static_cast<std::size_t>(got));
            if (connection.buffer.size() > kMaximumRequestBytes) return true;
            continue;
        }
        if (got == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return holdsCompleteRequest(connection.buffer);
        connection.buffer.clear();  // a broken connection gets no reply
        return true;
    }
}

void IPCManager::finishReading(std::unique_ptr<Connection> connection, bool timedOut) {
    (void)timedOut;  // a stalled client's partial request is answered like any other
    auto ready = readyFrom(std::move(connection));
    if (!ready) {
        connectionDone();
        return;
    }
    {
        std::lock_guard lock(readyMutex_);
        ready_.push_back(std::move(ready));
    }
    readyChanged_.notify_one();
}

std::unique_ptr<IPCManager::ReadyRequest> IPCManager::readyFrom(std::unique_ptr<Connection> connection) {
    if (connection->buffer.empty()) return nullptr;  // closed (or timed out) without a word
    auto ready = std::make_unique<ReadyRequest>();
    ready->oversized = connection->buffer.size() > kMaximumRequestBytes;
    if (!ready->oversized && !shared::Utf8Text::isValid(connection->buffer)) return nullptr;  // not text: no reply
    ready->socket = std::move(connection->socket);
    ready->text = std::move(connection->buffer);
    ready->identity = std::move(connection->identity);
    return ready;
}

void IPCManager::workerLoop() {
    for (;;) {
        std::unique_ptr<ReadyRequest> ready;
        {
            std::unique_lock lock(readyMutex_);
            readyChanged_.wait(lock, [&] { return stopping_.load() || !ready_.empty(); });
            if (stopping_.load()) return;
            ready = std::move(ready_.front());
            ready_.pop_front();
        }
        handleClient(std::move(ready));
        connectionDone();
    }
}

void IPCManager::handleClient(std::unique_ptr<ReadyRequest> ready) {
    if (ready->oversized) {
        writeReply(ready->socket.get(), errorResponse("ERR_REQUEST_TOO_LARGE", "requests are limited to 8192 bytes"));
        return;
    }
    IPCCaller caller;
    caller.identity = ready->identity;
    if (ready->identity) {
        caller.pid = ready->identity->pid();
        caller.uid = ready->identity->uid();
        // The signature is checked here, off the runtime-control queue: it reads the whole
        // executable, and the tick must not wait for that.
        if (caller.pid && environment_.identifyPeer) caller.peer = environment_.identifyPeer(*ready->identity);
    }
    std::string reply;
    try {
        reply = processRequest(trimmed(ready->text), caller);
    } catch (const std::exception&) {
        reply = errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
    }
    writeReply(ready->socket.get(), reply);
}

void IPCManager::writeReply(int socket, const std::string& reply) {
    std::size_t written = 0;
    const auto deadline = Steady::now() + options_.writeTimeout;
    while (written < reply.size()) {
        const auto sent = ::send(socket, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            pollfd writable{socket, POLLOUT, 0};
            if (left > 0 && ::poll(&writable, 1, static_cast<int>(left)) > 0) continue;
        }
        break;
    }
    if (written != reply.size()) {
        log("Incomplete socket write (" + std::to_string(written) + "/" + std::to_string(reply.size()) + ")");
    }
}

std::optional<std::int32_t> IPCManager::peerProcessID(int socket) {
    // The kernel's record of who connected; nothing in the request can change it.
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (length != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return static_cast<std::int32_t>(credentials.pid);
}

}  // namespace quillmar::service
