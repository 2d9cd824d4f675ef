#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// Who a process is, as far as the kernel can tell it apart from a later one with its number:
// the number, the time it started (clock ticks after boot, /proc/<pid>/stat) and its program.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    std::string executable;  // /proc/<pid>/exe; empty when it cannot be read
    uid_t owner = 0;         // the owner of /proc/<pid>: the process's real user

    bool operator==(const ProcessIdentity&) const = default;
};

enum class SignalOutcome {
    sent,
    gone,     // the process has ended
    changed,  // the number now belongs to another process, or it runs another program
    refused,  // the kernel would not deliver it
};

// The processes that hold disks busy, read from /proc (or a copy of it in tests), and the one
// safe way to signal one of them.
class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;

    virtual pid_t ownProcessID() const = 0;
    virtual uid_t ownUserID() const = 0;
    // Nothing for a process that has ended (a zombie counts as ended) or cannot be read.
    virtual std::optional<ProcessIdentity> identity(pid_t pid) const = 0;
    // Signals the process only while it is still `expected`: a pidfd is opened first, the
    // identity read again, then the signal goes through the pidfd, which cannot reach a later
    // process that took the number.
    virtual SignalOutcome signal(const ProcessIdentity& expected, int signalNumber) = 0;

    bool isRunning(const ProcessIdentity& process) const {
        const auto now = identity(process.pid);
        return now && *now == process;
    }
};

// The real processes through /proc below `procRoot`.
class ProcProcessInspector final : public ProcessInspector {
public:
    explicit ProcProcessInspector(std::filesystem::path procRoot = "/proc");

    pid_t ownProcessID() const override;
    uid_t ownUserID() const override;
    std::optional<ProcessIdentity> identity(pid_t pid) const override;
    SignalOutcome signal(const ProcessIdentity& expected, int signalNumber) override;

    // The state letter and start time of a /proc/<pid>/stat line; the command between the
    // parentheses may itself hold ") ".
    struct StatFields {
        char state = '?';
        std::uint64_t startTime = 0;
    };
    static std::optional<StatFields> parseStat(const std::string& line);

private:
    std::filesystem::path procRoot_;
};

// An application the user works with: one that shows windows (the window manager's clients
// with their process number), as opposed to a background service or a command-line tool.
struct WindowedApplication {
    pid_t pid = 0;
    std::optional<std::string> name;           // the application's own name, as the window manager has it
    std::optional<std::string> applicationID;  // its class ("org.gnome.Nautilus")

    bool operator==(const WindowedApplication&) const = default;
};

// The applications with windows now: the window manager's clients where the composition joins
// the window layer to this one, the simulation below in tests and the demo.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    virtual std::vector<WindowedApplication> regularApplications() const = 0;
};

class SimulatedRunningApplications final : public RunningApplications {
public:
    std::vector<WindowedApplication> regularApplications() const override;
    void set(std::vector<WindowedApplication> applications);

private:
    mutable std::mutex mutex_;
    std::vector<WindowedApplication> applications_;
};

}  // namespace quillmar::platform
