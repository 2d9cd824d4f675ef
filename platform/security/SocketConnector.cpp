#include "platform/security/SocketConnector.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace quillmar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What a terminal or the end of a session sends a program's processes.
constexpr int kSessionSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGTSTP,
                                   SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2};

struct Request {
    std::uint64_t sequence = 0;
    std::uint32_t count = 1;  // connections wanted, 1 to kMostAtOnce
};

struct Answer {
    std::uint64_t sequence = 0;
    std::int32_t error = 0;   // why fewer than asked for came
    std::uint32_t count = 0;  // connections handed over with it
};

constexpr std::size_t kMostAtOnce = SocketConnector::kMostAtOnce;

// Connects one socket to `address`; -1 with errno set when it could not.
int connectOne(const sockaddr_un& address) {
    // Non-blocking, so that a full backlog is answered at once instead of holding up every
    // request behind it; the program asks again.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        errno = error;
        return -1;
    }
    // The program reads and writes with blocking calls bounded by time-outs.
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    return socket;
}

// What the connector does, from the moment it is forked until it ends. Only calls that are safe
// in the child of a process that may have had other threads: no allocation, no lock.
[[noreturn]] void serve(int pair, const sockaddr_un& address, pid_t program, const sigset_t& mask) {
    // Ends with the program; if the program is gone already, at once.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != program) ::_exit(0);
    ::prctl(PR_SET_NAME, SocketConnector::kProcessName);
    // Ctrl-C, a hang-up or the session's end ask the program to hand the hardware back, which
    // it does through us: we stay until it lets us go. They were held back since before the
    // fork; ignoring them drops any that came meanwhile.
    for (const int ignored : kSessionSignals) ::signal(ignored, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Nothing of the program's stays open here but our end of the pair.
    if (pair > 0) ::close_range(0, static_cast<unsigned>(pair) - 1, 0);
    ::close_range(static_cast<unsigned>(pair) + 1, UINT_MAX, 0);
    for (;;) {
        Request request;
        // A descriptor sent along is dropped by the kernel: no control buffer is offered.
        const ssize_t got = ::recv(pair, &request, sizeof request, 0);
        if (got == 0) ::_exit(0);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::_exit(0);
        }
        if (got != sizeof request) continue;
        Answer answer{request.sequence, 0, 0};
        int sockets[kMostAtOnce];
        const std::size_t wanted = std::clamp<std::size_t>(request.count, 1, kMostAtOnce);
        while (answer.count < wanted) {
            const int socket = connectOne(address);
            if (socket < 0) {
                answer.error = errno;
                break;
            }
            sockets[answer.count++] = socket;
        }
        iovec part{&answer, sizeof answer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostAtOnce)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (answer.count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * answer.count);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * answer.count);
            std::memcpy(CMSG_DATA(header), sockets, sizeof(int) * answer.count);
        }
        const ssize_t sent = ::sendmsg(pair, &message, MSG_NOSIGNAL);
        for (std::uint32_t at = 0; at < answer.count; ++at) ::close(sockets[at]);
        if (sent < 0 && errno == EPIPE) ::_exit(0);
    }
}

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

std::unique_ptr<SocketConnector> SocketConnector::start(std::filesystem::path socketPath, std::string* why) {
    const auto fail = [&](std::string reason) -> std::unique_ptr<SocketConnector> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail("the socket path does not fit an address");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(std::string("no socket pair: ") + std::strerror(errno));
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t program = ::getpid();
    // Held back until the connector ignores them, so that none ends it before it can.
    sigset_t sessionSignals;
    sigset_t mask;
    ::sigemptyset(&sessionSignals);
    for (const int signal : kSessionSignals) ::sigaddset(&sessionSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &sessionSignals, &mask);
    const pid_t pid = ::fork();
    if (pid == 0) serve(theirs.get(), address, program, mask);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (pid < 0) return fail(std::string("cannot fork: ") + std::strerror(forkError));
    return std::unique_ptr<SocketConnector>(new SocketConnector(std::move(socketPath), std::move(ours), pid));
}

SocketConnector::SocketConnector(std::filesystem::path socketPath, UniqueFd pair, pid_t pid)
    : socketPath_(std::move(socketPath)), pair_(std::move(pair)), pid_(pid) {}

SocketConnector::~SocketConnector() {
    // The connector holds nothing worth a wait: ended at once, and reaped.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

SocketConnector::Connection SocketConnector::connect(Clock::time_point deadline) const {
    // A listener with a full backlog is asked again after a short wait that grows, as a
    // blocking connect would wait for room; never beyond the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (bool full = false;; full = true) {
        Batch batch = ask(1, deadline);
        if (!batch.sockets.empty()) return {std::move(batch.sockets.front()), 0};
        // Out of time while asking again: what is known is that there was no room.
        if (full && batch.error == ETIMEDOUT) batch.error = EAGAIN;
        if (batch.error != EAGAIN) return {{}, batch.error};
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return {{}, batch.error};
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::vector<SocketConnector::Connection> SocketConnector::connectAll(std::size_t count,
                                                                     Clock::time_point deadline) const {
    std::vector<Connection> connections;
    connections.reserve(count);
    while (connections.size() < count) {
        Batch batch = ask(std::min(count - connections.size(), kMostAtOnce), deadline);
        for (auto& socket : batch.sockets) connections.push_back({std::move(socket), 0});
        if (batch.error == 0) continue;
        // No room in the backlog: the rest one by one, each waiting for room as connect() does.
        if (batch.error == EAGAIN) {
            while (connections.size() < count) connections.push_back(connect(deadline));
            break;
        }
        while (connections.size() < count) connections.push_back({{}, batch.error});
    }
    return connections;
}

SocketConnector::Batch SocketConnector::ask(std::size_t count, Clock::time_point deadline) const {
    const auto failed = [](int error) {
        Batch batch;
        batch.error = error;
        return batch;
    };
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return failed(ETIMEDOUT);
    const Request request{++sequence_, static_cast<std::uint32_t>(std::clamp<std::size_t>(count, 1, kMostAtOnce))};
    ssize_t sent;
    do {
        sent = ::send(pair_.get(), &request, sizeof request, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != sizeof request) return failed(sent < 0 && errno != ECONNRESET ? errno : EPIPE);
    for (;;) {
        pollfd readable{pair_.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return failed(ETIMEDOUT);
        if (ready < 0) return failed(errno);
        Answer answer;
        iovec part{&answer, sizeof answer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostAtOnce)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(pair_.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return failed(errno == ECONNRESET ? EPIPE : errno);
        if (got == 0) return failed(EPIPE);
        // Held from here, so that every descriptor that came is closed unless handed on.
        std::vector<UniqueFd> sockets;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t received = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t at = 0; at < received; ++at) {
                int socket = -1;
                std::memcpy(&socket, CMSG_DATA(header) + at * sizeof(int), sizeof socket);
                sockets.emplace_back(socket);
            }
        }
        // The late answer to a request whose caller gave up: its sockets are closed here.
        if (got != sizeof answer || answer.sequence != request.sequence) continue;
        if (sockets.size() != answer.count || sockets.size() > request.count) return failed(EPROTO);
        if (sockets.empty() && answer.error == 0) return failed(EPROTO);
        Batch batch;
        batch.sockets = std::move(sockets);
        if (batch.sockets.size() < request.count) batch.error = answer.error != 0 ? answer.error : EPROTO;
        return batch;
    }
}

}  // namespace quillmar::platform
