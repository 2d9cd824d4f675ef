#include "platform/core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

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

}  // namespace

SystemProcessRunner::SystemProcessRunner(ToolPaths tools) : tools_(std::move(tools)) {}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
    ProcessResult result;
    const std::string executable = tools_.resolve(request.executable).string();

    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argStorage;
    argStorage.push_back(executable);
    argStorage.insert(argStorage.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argStorage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStorage;
    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
        for (const auto& [key, value] : *request.environment) envStorage.push_back(key + "=" + value);
        for (auto& entry : envStorage) envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }
    const char* workingDirectory = request.workingDirectory ? request.workingDirectory->c_str() : nullptr;

    Pipe in, out, err, status;
    if (!in.openSocket() || !out.open() || !err.open() || !status.open()) {
        result.launchError = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        result.launchError = std::string("cannot fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in.read, STDIN_FILENO);
        ::dup2(out.write, STDOUT_FILENO);
        ::dup2(err.write, STDERR_FILENO);
        struct sigaction dflt {};
        dflt.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dflt, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (workingDirectory && ::chdir(workingDirectory) != 0) {
            int error = errno;
            [[maybe_unused]] auto ignored = ::write(status.write, &error, sizeof error);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), environment);
        int error = errno;
        [[maybe_unused]] auto ignored = ::write(status.write, &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before we might signal it
    result.pid = pid;
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    status.closeWrite();

    int execError = 0;
    if (::read(status.read, &execError, sizeof execError) == static_cast<ssize_t>(sizeof execError)) {
        ::waitpid(pid, nullptr, 0);
        result.launchError = "cannot run " + executable + ": " + std::strerror(execError);
        return result;
    }
    result.launched = true;

    std::string_view input = request.standardInput ? std::string_view(*request.standardInput) : std::string_view();
    if (input.empty()) in.closeWrite();

    const auto deadline = Steady::now() + request.timeout;
    Steady::time_point killAt{};
    bool exited = false;
    int waitStatus = 0;
    for (;;) {
        if (!exited && ::waitpid(pid, &waitStatus, WNOHANG) == pid) exited = true;
        if (exited) {
            // Whatever a grandchild still holds open is not ours to wait for: take what is there.
            for (int fd : {out.read, err.read})
                if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
            drain(out.read, result.standardOutput, request.outputLimit, result.outputTruncated);
            drain(err.read, result.standardError, request.outputLimit, result.outputTruncated);
            break;
        }
        const auto now = Steady::now();
        if (!result.timedOut && now >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGTERM);
            killAt = now + request.terminationGrace;
        }
        if (result.timedOut && now >= killAt) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &waitStatus, 0);
            exited = true;
            continue;
        }

        pollfd fds[3];
        nfds_t count = 0;
        if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
        if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
        if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
        // Short slices keep the exit check prompt even when the outputs stay open.
        ::poll(fds, count, 20);
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.write) {
                ssize_t written = ::send(in.write, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
                if (written < 0 && errno != EAGAIN && errno != EINTR) input = {};
                if (input.empty()) in.closeWrite();
            } else if (fds[i].fd == out.read) {
                if (!readSome(out.read, result.standardOutput, request.outputLimit, result.outputTruncated))
                    out.closeRead();
            } else if (fds[i].fd == err.read) {
                if (!readSome(err.read, result.standardError, request.outputLimit, result.outputTruncated))
                    err.closeRead();
            }
        }
    }
    if (WIFEXITED(waitStatus)) result.exitStatus = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) result.terminationSignal = WTERMSIG(waitStatus);
    return result;
}

}  // namespace quillmar::platform
