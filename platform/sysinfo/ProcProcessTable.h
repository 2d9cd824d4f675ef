#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sysinfo/ProcessTable.h"

namespace quillmar::platform {

// The real Linux process table, read from "/proc" below an injectable root.
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path procRoot = "/proc", long clockTicksPerSecond = 0,
                              std::uint64_t pageSize = 0);
    ~ProcProcessTable() override;
    ProcProcessTable(const ProcProcessTable&) = delete;
    ProcProcessTable& operator=(const ProcProcessTable&) = delete;

    std::vector<pid_t> allPids() override;  // ascending
    std::optional<std::string> name(pid_t pid) override;
    std::optional<ProcTaskInfo> taskInfo(pid_t pid) override;
    std::optional<ProcTaskAllInfo> taskAllInfo(pid_t pid) override;
    // Absent when the process is gone, its arguments cannot be read, or they are larger than
    // kMaxCommandLineBytes.
    std::optional<CommandLine> commandLine(pid_t pid) override;
    // From the kernel's "statm", a line of seven numbers, rather than the whole "stat".
    std::optional<std::uint64_t> residentBytes(pid_t pid) override;

    // The kernel refuses an exec whose arguments and environment together pass 6 MiB (or a
    // quarter of the stack limit, when that is less), and "cmdline" shows no more than those
    // two areas. So this bound never turns a real command line away, while a process that
    // pointed its argument area elsewhere cannot make us read without end.
    static constexpr std::size_t kMaxCommandLineBytes = 6 * 1024 * 1024;

private:
    struct Stat {
        std::string name;
        pid_t parentPid = 0;
        ProcTaskInfo task;
        std::uint64_t startTicks = 0;
        char state = '?';
    };
    std::optional<std::string> readStatLine(pid_t pid) const;
    std::optional<Stat> readStat(pid_t pid) const;
    // "<root>/<pid>/<leaf>" as text: a scan reads a file of every process, and a path object
    // built and parsed for each cost more than the read.
    std::string fileOf(pid_t pid, std::string_view leaf) const;

    // "<pid>/<leaf>" opened below the table's folder, held open: a scan opens a file of every
    // process, and each open then walks two names, not the whole path.
    int openBelowRoot(pid_t pid, std::string_view leaf, int flags) const;
    ssize_t readOnceBelowRoot(pid_t pid, std::string_view leaf, int flags, char* buffer, std::size_t size) const;

    std::string procRoot_;
    int procFolder_ = -1;  // the folder, or -1 when it could not be opened (paths are used then)
    // This process's own "statm", held open and read again from its start: the daemon weighs
    // its own memory every second, and its own entry cannot go or become another process's.
    // -1 when it could not be opened (it is opened at each read then).
    pid_t ownPid_ = 0;
    int ownStatm_ = -1;
    long ticksPerSecond_;
    std::uint64_t pageSize_;
};

}  // namespace quillmar::platform
