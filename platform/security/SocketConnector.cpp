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
};

struct Answer {
    std::uint64_t sequence = 0;
    std::int32_t error = 0;
};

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
        Answer answer{request.sequence, 0};
        // Non-blocking, so that a full backlog is answered at once instead of holding up every
        // request behind it; the program asks again.
        int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0) {
            answer.error = errno;
        } else if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            answer.error = errno;
            ::close(socket);
            socket = -1;
        } else {
            // The program reads and writes with blocking calls bounded by time-outs.
            ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
        }
        iovec part{&answer, sizeof answer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (socket >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &socket, sizeof socket);
        }
        const ssize_t sent = ::sendmsg(pair, &message, MSG_NOSIGNAL);
        if (socket >= 0) ::close(socket);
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
        Connection connection = ask(deadline);
        // Out of time while asking again: what is known is that there was no room.
        if (full && connection.error == ETIMEDOUT) connection.error = EAGAIN;
        if (connection.error != EAGAIN) return connection;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return connection;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

SocketConnector::Connection SocketConnector::ask(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return {{}, ETIMEDOUT};
    const Request request{++sequence_};
    ssize_t sent;
    do {
        sent = ::send(pair_.get(), &request, sizeof request, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != sizeof request) return {{}, sent < 0 && errno != ECONNRESET ? errno : EPIPE};
    for (;;) {
        pollfd readable{pair_.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return {{}, ETIMEDOUT};
        if (ready < 0) return {{}, errno};
        Answer answer;
        iovec part{&answer, sizeof answer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(pair_.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return {{}, errno == ECONNRESET ? EPIPE : errno};
        if (got == 0) return {{}, EPIPE};
        UniqueFd socket;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
                header->cmsg_len != CMSG_LEN(sizeof(int)))
                continue;
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header), sizeof received);
            socket.reset(received);
        }
        // The late answer to a request whose caller gave up: its socket is closed here.
        if (got != sizeof answer || answer.sequence != request.sequence) continue;
        if (answer.error != 0) return {{}, answer.error};
        if (!socket) return {{}, EPROTO};
        return {std::move(socket), 0};
    }
}

}  // namespace quillmar::platform
