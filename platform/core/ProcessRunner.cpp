#include "platform/core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/core/BlockingCall.h"
#include "platform/core/ProcessSpawner.h"

namespace quillmar::platform {
namespace {

using Steady = std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    // Standard input is a socket pair so that writing to a child that stopped reading
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in our process.
    bool openSocket() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        read = fds[0];
        write = fds[1];
        ::shutdown(read, SHUT_WR);
        return true;
    }
    // Nothing to write: the child reads from /dev/null. Not a socket, because a shell whose
    // standard input is a socket takes itself to be run by a remote login and reads the
    // user's start-up files (bash runs ~/.bashrc), every time it starts.
    bool openEmpty() {
        read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return read >= 0 || openSocket();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

// Reads what is available; returns false at end of stream.
bool readSome(int fd, std::string& into, std::size_t limit, bool& truncated) {
    char buffer[16384];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    std::size_t room = limit > into.size() ? limit - into.size() : 0;
    if (static_cast<std::size_t>(got) > room) truncated = true;
    into.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    return true;
}

// Reads a non-blocking descriptor until it has nothing more right now.
void drain(int fd, std::string& into, std::size_t limit, bool& truncated) {
    if (fd < 0) return;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        std::size_t room = limit > into.size() ? limit - into.size() : 0;
        if (static_cast<std::size_t>(got) > room) truncated = true;
        into.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    }
}

// The child's three standard streams, seen from our side.
struct ChildPipes {
    Pipe in;
    Pipe out;
    Pipe err;

    bool open(bool withInput) { return (withInput ? in.openSocket() : in.openEmpty()) && out.open() && err.open(); }
    // Once the child holds its ends, ours would only keep the streams from ending.
    void closeChildEnds() {
        in.closeRead();
        out.closeWrite();
        err.closeWrite();
    }
};

SpawnRequest spawnRequest(const ProcessRequest& request, const std::string& executable, const ChildPipes& pipes) {
    SpawnRequest spawn;
    spawn.executable = executable;
    spawn.arguments.push_back(executable);
    spawn.arguments.insert(spawn.arguments.end(), request.arguments.begin(), request.arguments.end());
    if (request.environment) {
        spawn.environment.emplace();
        for (const auto& [key, value] : *request.environment) spawn.environment->push_back(key + "=" + value);
    }
    spawn.workingDirectory = request.workingDirectory;
    const int out = request.outputDescriptor ? *request.outputDescriptor : pipes.out.write;
    const int err = request.outputDescriptor ? *request.outputDescriptor : pipes.err.write;
    spawn.descriptors = {{STDIN_FILENO, pipes.in.read}, {STDOUT_FILENO, out}, {STDERR_FILENO, err}};
    spawn.group = SpawnRequest::Group::own;
    return spawn;
}

std::string launchError(const SpawnResult& spawned, const std::string& executable) {
    const std::string reason = std::strerror(spawned.errorNumber);
    switch (spawned.failedStep) {
        case SpawnResult::Step::pipe:
            return "cannot create pipes: " + reason;
        case SpawnResult::Step::fork:
            return "cannot fork: " + reason;
        default:
            return "cannot run " + executable + ": " + reason;
    }
}

// A started child until it has exited: its input fed, its outputs collected, and the time-out
// enforced on its whole process group.
class ChildExchange {
public:
    ChildExchange(const ProcessRequest& request, pid_t pid, ChildPipes& pipes, ProcessResult& result)
        : request_(request), pid_(pid), pipes_(pipes), result_(result) {
        if (request.standardInput) input_ = *request.standardInput;
        if (input_.empty()) pipes_.in.closeWrite();
        // Readable once the child has exited, so the wait for its exit is one more descriptor
        // in the poll rather than a check every few milliseconds.
        exitFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~ChildExchange() {
        if (exitFd_ >= 0) ::close(exitFd_);
    }
    ChildExchange(const ChildExchange&) = delete;
    ChildExchange& operator=(const ChildExchange&) = delete;

    void run() {
        const auto deadline = Steady::now() + request_.timeout;
        while (!exited()) {
            if (endIfOverdue(deadline)) continue;
            exchangeOnce(ending() ? killAt_ : deadline);
        }
        takeWhatIsLeft();
        if (unknownStatus_) return;
        if (WIFEXITED(waitStatus_)) result_.exitStatus = WEXITSTATUS(waitStatus_);
        if (WIFSIGNALED(waitStatus_)) result_.terminationSignal = WTERMSIG(waitStatus_);
    }

private:
    bool exited() {
        if (exited_) return true;
        // With an exit descriptor there is nothing to reap until it says so.
        if (exitFd_ >= 0 && !exitSignalled_) return false;
        const pid_t reaped = ::waitpid(pid_, &waitStatus_, WNOHANG);
        if (reaped == pid_) {
            exited_ = true;
        } else if (reaped < 0 && errno == ECHILD) {
            // Reaped by someone else: gone, with its status unknown (the exit descriptor stays
            // readable, so waiting on would only spin).
            exited_ = true;
            unknownStatus_ = true;
        }
        return exited_;
    }

    bool ending() const { return result_.timedOut || result_.cancelled; }

    // SIGTERM to the group at the deadline or on cancellation, SIGKILL once the grace period has
    // passed too. True when the child was killed (and reaped).
    bool endIfOverdue(Steady::time_point deadline) {
        const auto now = Steady::now();
        if (!ending() && (now >= deadline || cancelSignalled_)) {
            (cancelSignalled_ ? result_.cancelled : result_.timedOut) = true;
            signalAll(SIGTERM);
            killAt_ = now + request_.terminationGrace;
        }
        if (!ending() || now < killAt_) return false;
        signalAll(SIGKILL);
        ::waitpid(pid_, &waitStatus_, 0);
        exited_ = true;
        return true;
    }

    // The child through its pidfd, which names that process and no later one with its number,
    // then whatever else runs in its process group.
    void signalAll(int number) const {
        if (exitFd_ >= 0) ::syscall(SYS_pidfd_send_signal, exitFd_, number, nullptr, 0);
        ::kill(-pid_, number);
    }

    // Waits for output, room for input or the exit, until `until` at the latest.
    void exchangeOnce(Steady::time_point until) {
        pollfd fds[5];
        nfds_t count = 0;
        if (pipes_.out.read >= 0) fds[count++] = {pipes_.out.read, POLLIN, 0};
        if (pipes_.err.read >= 0) fds[count++] = {pipes_.err.read, POLLIN, 0};
        if (pipes_.in.write >= 0) fds[count++] = {pipes_.in.write, POLLOUT, 0};
        if (exitFd_ >= 0) fds[count++] = {exitFd_, POLLIN, 0};
        // Stays readable once given: watched only until it is.
        const int cancelFd = request_.cancellation && !cancelSignalled_ ? request_.cancellation->descriptor() : -1;
        if (cancelFd >= 0) fds[count++] = {cancelFd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
        // Without an exit descriptor (an old kernel), short slices keep the exit check prompt.
        const auto limit = exitFd_ >= 0 ? std::int64_t{60'000} : std::int64_t{20};
        ::poll(fds, count, static_cast<int>(std::clamp<std::int64_t>(left, 0, limit)));
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == exitFd_) {
                exitSignalled_ = true;
                continue;
            }
            if (fds[i].fd == cancelFd) {
                cancelSignalled_ = true;
                continue;
            }
            if (fds[i].fd == pipes_.in.write) {
                writeInput();
            } else if (fds[i].fd == pipes_.out.read) {
                if (!readSome(pipes_.out.read, result_.standardOutput, request_.outputLimit, result_.outputTruncated))
                    pipes_.out.closeRead();
            } else if (fds[i].fd == pipes_.err.read) {
                if (!readSome(pipes_.err.read, result_.standardError, request_.outputLimit, result_.outputTruncated))
                    pipes_.err.closeRead();
            }
        }
    }

    void writeInput() {
        const ssize_t written = ::send(pipes_.in.write, input_.data(), input_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) input_.remove_prefix(static_cast<std::size_t>(written));
        if (written < 0 && errno != EAGAIN && errno != EINTR) input_ = {};
        if (input_.empty()) pipes_.in.closeWrite();
    }

    // Whatever a grandchild still holds open is not ours to wait for: take what is there.
    void takeWhatIsLeft() {
        for (int fd : {pipes_.out.read, pipes_.err.read})
            if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
        drain(pipes_.out.read, result_.standardOutput, request_.outputLimit, result_.outputTruncated);
        drain(pipes_.err.read, result_.standardError, request_.outputLimit, result_.outputTruncated);
    }

    const ProcessRequest& request_;
    const pid_t pid_;
    ChildPipes& pipes_;
    ProcessResult& result_;
    std::string_view input_;
    Steady::time_point killAt_{};
    bool exited_ = false;
    int waitStatus_ = 0;
    int exitFd_ = -1;
    bool exitSignalled_ = false;
    bool cancelSignalled_ = false;
    bool unknownStatus_ = false;
};

}  // namespace

SystemProcessRunner::SystemProcessRunner(ToolPaths tools) : tools_(std::move(tools)) {}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
    ProcessResult result;
    if (request.cancellation && request.cancellation->cancelled()) {
        result.cancelled = true;
        result.launchError = "cancelled before it started";
        return result;
    }
    const std::string executable =
        request.executableResolved ? request.executable : tools_.resolve(request.executable).string();
    BlockingCall blocking{"process wait", executable};
    ChildPipes pipes;
    if (!pipes.open(request.standardInput && !request.standardInput->empty())) {
        result.launchError = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }
    if (request.outputDescriptor) {
        // Nothing to collect: the program writes where the caller said.
        for (Pipe* pipe : {&pipes.out, &pipes.err}) {
            pipe->closeRead();
            pipe->closeWrite();
        }
    }
    const SpawnResult spawned = ProcessSpawner::spawn(spawnRequest(request, executable, pipes));
    result.pid = spawned.pid;
    if (!spawned.ok()) {
        result.launchError = launchError(spawned, executable);
        return result;
    }
    result.launched = true;
    pipes.closeChildEnds();
    ChildExchange(request, spawned.pid, pipes, result).run();
    return result;
}

}  // namespace quillmar::platform
