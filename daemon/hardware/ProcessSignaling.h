#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::hardware {

// Looks at and signals single processes, so that root checks whom it signals.
class ProcessSignaling {
public:
    virtual ~ProcessSignaling() = default;

    virtual bool exists(pid_t pid) = 0;  // a signal-0 probe that finds the process
    virtual std::optional<uid_t> ownerUID(pid_t pid) = 0;
    // The arguments joined with single blanks; absent when the process is gone.
    virtual std::optional<std::string> commandLine(pid_t pid) = 0;
    virtual bool signal(pid_t pid, int signalNumber) = 0;
};

// A machine with no process to look at or signal (the self-test's): nothing exists, every
// signal fails.
class NoProcessSignaling final : public ProcessSignaling {
public:
    bool exists(pid_t) override { return false; }
    std::optional<uid_t> ownerUID(pid_t) override { return std::nullopt; }
    std::optional<std::string> commandLine(pid_t) override { return std::nullopt; }
    bool signal(pid_t, int) override { return false; }
};

// The running system, read from a proc root.
class ProcProcessSignaling final : public ProcessSignaling {
public:
    explicit ProcProcessSignaling(std::filesystem::path procRoot = "/proc");

    bool exists(pid_t pid) override;
    std::optional<uid_t> ownerUID(pid_t pid) override;
    std::optional<std::string> commandLine(pid_t pid) override;
    bool signal(pid_t pid, int signalNumber) override;

private:
    std::filesystem::path procRoot_;
};

}  // namespace quillmar::hardware
