#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

// A program's command line and exact environment as execve takes them, built before the fork
// so that the child only execs.
class ExecArguments {
public:
    ExecArguments(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment);
    // The pointers point into the strings held here.
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    // In the forked child: becomes the program, or exits with 127 where it cannot.
    [[noreturn]] void execOrExit() const;

private:
    std::vector<std::string> argv_;
    std::vector<std::string> envp_;
    std::vector<char*> argvPointers_;
    std::vector<char*> envPointers_;
};

// Reaps `pid` once it has ended, within `limit`: its exit status, 128 + signal when a signal
// ended it, and `pid` set to -1; absent (and `pid` kept) while it still runs.
std::optional<int> reapWithin(pid_t& pid, std::chrono::milliseconds limit);

// A program started in the background with exactly the environment given (nothing of the
// test runner's own leaks in), its output appended to a file, in a process group of its own.
// Killed (the whole group) when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void signal(int number) const;

    // The exit status, 128 + signal when a signal ended it; absent when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

}  // namespace quillmar::testing
