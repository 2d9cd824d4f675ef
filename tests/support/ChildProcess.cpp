/*
 * Starts programs for tests and collects their exit status. ExecArguments lays out the argument
 * and environment arrays, ChildProcess forks and execs with them, and reapWithin polls for the
 * end, setting the pid to -1 once reaped. Signalling and the destructor check for that, because
 * the system may give a reaped number to another process.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Eventually.h"

namespace quillmar::testing {

ExecArguments::ExecArguments(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment)
    : argv_{program.string()} {
    argv_.insert(argv_.end(), arguments.begin(), arguments.end());
    for (const auto& [key, value] : environment) envp_.push_back(key + "=" + value);
    // Pointers are taken only once both vectors are complete, since growing one could move its
    // strings; execve needs the null ends added below.
    for (auto& text : argv_) argvPointers_.push_back(text.data());
    for (auto& text : envp_) envPointers_.push_back(text.data());
    argvPointers_.push_back(nullptr);
    envPointers_.push_back(nullptr);
}

void ExecArguments::execOrExit() const {
    ::execve(argvPointers_[0], argvPointers_.data(), envPointers_.data());
    ::_exit(127);
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::filesystem::path& output) {
    const ExecArguments exec(program, arguments, environment);
    // Close-on-exec applies to this descriptor but not to its dup2 copies, so the program gets the
    // file as standard output and error without a spare descriptor.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        exec.execOrExit();
    }
    // Both sides set the group, so a signal to it right after the fork reaches the child.
    if (pid_ > 0) ::setpgid(pid_, pid_);
    ::close(out);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int number) const {
    // Goes to the process alone, unlike the destructor's kill of the group.
    if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    return reapWithin(pid_, limit);
}

std::optional<int> reapWithin(pid_t& pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return std::nullopt;
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, std::chrono::milliseconds(20)))
        return std::nullopt;
    pid = -1;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillmar::testing
