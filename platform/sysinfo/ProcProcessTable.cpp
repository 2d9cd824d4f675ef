#include "platform/sysinfo/ProcProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

std::optional<pid_t> pidFromName(std::string_view name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<std::string> readSmall(const std::string& file) {
    auto read = readFileLimited(file.c_str(), 64 * 1024);
    return read.data;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path procRoot, long clockTicksPerSecond, std::uint64_t pageSize)
    : procRoot_(procRoot.string()),
      ticksPerSecond_(clockTicksPerSecond > 0 ? clockTicksPerSecond : ::sysconf(_SC_CLK_TCK)),
      pageSize_(pageSize ? pageSize : static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {}

std::vector<pid_t> ProcProcessTable::allPids() {
    std::vector<pid_t> pids;
    DIR* directory = ::opendir(procRoot_.c_str());
    if (!directory) return pids;
    while (const dirent* entry = ::readdir(directory)) {
        if (auto pid = pidFromName(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(directory);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string ProcProcessTable::fileOf(pid_t pid, std::string_view leaf) const {
    std::string file = procRoot_;
    file += '/';
    file += std::to_string(pid);
    file += '/';
    file += leaf;
    return file;
}

std::optional<std::string> ProcProcessTable::name(pid_t pid) {
    // Every process's name is read every few seconds: one read of the kernel's short line (a
    // name of at most 15 bytes), not a general file read of up to 64 KiB.
    const int fd = ::open(fileOf(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[256];
    ssize_t got = -1;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0) return std::nullopt;
    std::string comm(buffer, static_cast<std::size_t>(got));
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    return comm;
}

std::optional<CommandLine> ProcProcessTable::commandLine(pid_t pid) {
    auto text = readFileLimited(fileOf(pid, "cmdline").c_str(), kMaxCommandLineBytes);
    if (!text.data) return std::nullopt;
    return CommandLine::fromProcText(*text.data);
}

std::optional<ProcProcessTable::Stat> ProcProcessTable::readStat(pid_t pid) const {
    auto text = readSmall(fileOf(pid, "stat"));
    if (!text) return std::nullopt;
    // "pid (name) state ppid …": the name may itself hold spaces and parentheses, so it
    // ends at the last ")".
    auto open = text->find('(');
    auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat stat;
    stat.name = text->substr(open + 1, close - open - 1);
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // Fields from "state" (field 3 of the line) on; the ones used are 4, 14, 15, 20, 22, 23, 24.
    if (fields.size() < 22) return std::nullopt;
    auto number = [&](std::size_t lineField) -> std::uint64_t {
        const std::string& field = fields[lineField - 3];
        std::uint64_t value = 0;
        std::from_chars(field.data(), field.data() + field.size(), value);
        return value;
    };
    const std::uint64_t nanosecondsPerTick = 1'000'000'000ull / static_cast<std::uint64_t>(ticksPerSecond_);
    stat.state = fields[0].empty() ? '?' : fields[0][0];
    stat.parentPid = static_cast<pid_t>(number(4));
    stat.task.totalUserNanoseconds = number(14) * nanosecondsPerTick;
    stat.task.totalSystemNanoseconds = number(15) * nanosecondsPerTick;
    stat.task.threadCount = static_cast<std::int32_t>(number(20));
    stat.startTicks = number(22);
    stat.task.virtualSize = number(23);
    stat.task.residentSize = number(24) * pageSize_;
    return stat;
}

std::optional<ProcTaskInfo> ProcProcessTable::taskInfo(pid_t pid) {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return stat->task;
}

std::optional<ProcTaskAllInfo> ProcProcessTable::taskAllInfo(pid_t pid) {
    auto stat = readStat(pid);
    auto status = readSmall(fileOf(pid, "status"));
    if (!stat || !status) return std::nullopt;
    ProcTaskAllInfo info;
    info.task = stat->task;
    info.bsd.pid = pid;
    info.bsd.parentPid = stat->parentPid;
    info.bsd.name = stat->name;
    info.bsd.startTicks = stat->startTicks;
    info.bsd.ended = stat->state == 'Z' || stat->state == 'X';
    std::istringstream lines(*status);
    bool haveUid = false;
    bool haveGid = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string label;
        unsigned long real = 0;
        fields >> label >> real;
        if (!fields) continue;
        if (label == "Uid:") {
            info.bsd.uid = static_cast<uid_t>(real);
            haveUid = true;
        } else if (label == "Gid:") {
            info.bsd.gid = static_cast<gid_t>(real);
            haveGid = true;
        }
    }
    if (!haveUid || !haveGid) return std::nullopt;
    return info;
}

}  // namespace quillmar::platform
