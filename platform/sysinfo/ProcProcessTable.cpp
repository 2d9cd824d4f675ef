/*
 * Answers questions about processes by reading the small text files the kernel keeps for each pid.
 * Short lines go through one open and one read into a stack buffer, while the command line and the
 * "status" file go through the general bounded file read. The constructor opens the proc folder
 * and this process's own "statm" and the destructor closes both; in between, the methods change no
 * member. A process may end between any two reads, so a failed read becomes an absent answer.
 */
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

// The whole name has to be a positive decimal number, so "self", "12a" and "0" are not processes.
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
      pageSize_(pageSize ? pageSize : static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {
    // This has to come before the open of "statm" below, which already goes through procFolder_. A
    // failure leaves -1, and openBelowRoot() then falls back to full paths.
    procFolder_ = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ownPid_ = ::getpid();
    ownStatm_ = openBelowRoot(ownPid_, "statm", O_RDONLY | O_CLOEXEC);
}

ProcProcessTable::~ProcProcessTable() {
    if (ownStatm_ >= 0) ::close(ownStatm_);
    if (procFolder_ >= 0) ::close(procFolder_);
}

int ProcProcessTable::openBelowRoot(pid_t pid, std::string_view leaf, int flags) const {
    if (procFolder_ < 0) return ::open(fileOf(pid, leaf).c_str(), flags);
    char relative[64];
    auto [end, error] = std::to_chars(relative, relative + sizeof relative, pid);
    // Two bytes beyond the leaf are needed, for the slash and the closing zero. Pid 1234 leaves 60
    // of the 64, so a leaf of up to 58 characters fits; a longer one takes the full path.
    if (error != std::errc() || leaf.size() + 2 > static_cast<std::size_t>(relative + sizeof relative - end))
        return ::open(fileOf(pid, leaf).c_str(), flags);
    *end++ = '/';
    end = std::copy(leaf.begin(), leaf.end(), end);
    *end = '\0';
    return ::openat(procFolder_, relative, flags);
}

// The kernel's short per-process lines come whole in one read.
ssize_t ProcProcessTable::readOnceBelowRoot(pid_t pid, std::string_view leaf, int flags, char* buffer,
                                            std::size_t size) const {
    const int fd = openBelowRoot(pid, leaf, flags);
    if (fd < 0) return -1;
    ssize_t got = -1;
    // A signal can interrupt the read before any byte arrives; it is then simply repeated. Other
    // errors end the loop and are returned as -1.
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got;
}

// Lists the numeric entries of the proc folder. A folder that cannot be opened gives an empty
// list, which a caller cannot tell from a folder without processes.
std::vector<pid_t> ProcProcessTable::allPids() {
    std::vector<pid_t> pids;
    DIR* directory = ::opendir(procRoot_.c_str());
    if (!directory) return pids;
    while (const dirent* entry = ::readdir(directory)) {
        if (auto pid = pidFromName(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(directory);
    // readdir() promises no order, while the interface promises ascending pids.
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
    char buffer[256];
    const ssize_t got = readOnceBelowRoot(pid, "comm", O_RDONLY | O_CLOEXEC | O_NOFOLLOW, buffer, sizeof buffer);
    // Only a failed read is absent; an empty line gives an empty name.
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

// The kernel's line is one short read (a name of at most 15 bytes and some fifty numbers);
// the daemon reads its own every second, so it is taken apart in place.
std::optional<std::string> ProcProcessTable::readStatLine(pid_t pid) const {
    char buffer[4096];
    const ssize_t got = readOnceBelowRoot(pid, "stat", O_RDONLY | O_CLOEXEC, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    // A line that fills the buffer is not the kernel's short one: read it whole.
    if (static_cast<std::size_t>(got) == sizeof buffer) return readSmall(fileOf(pid, "stat"));
    return std::string(buffer, static_cast<std::size_t>(got));
}

// Splits the line into the name and 22 fields, then converts the few that are used. A line with
// fewer fields is refused whole, so the lookups below need no bounds check.
std::optional<ProcProcessTable::Stat> ProcProcessTable::readStat(pid_t pid) const {
    const auto line = readStatLine(pid);
    if (!line) return std::nullopt;
    const std::string_view text(*line);
    // "pid (name) state ppid …": the name may itself hold spaces and parentheses, so it
    // ends at the last ")".
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Stat stat;
    // In "7 (a) b) S 1 …" the first "(" and the last ")" enclose the name "a) b", and the fields
    // begin at "S".
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    // Fields from "state" (field 3 of the line) on; the ones used are 4, 14, 15, 20, 22, 23, 24.
    constexpr std::size_t kLastUsed = 24;
    std::string_view fields[kLastUsed - 2];
    std::size_t count = 0;
    std::string_view rest = text.substr(close + 1);
    while (count < std::size(fields)) {
        const auto begin = rest.find_first_not_of(" \t\n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        // When no blank follows, the search gives npos, and the minimum cuts that down to the text
        // that is left.
        const auto length = std::min(rest.find_first_of(" \t\n"), rest.size());
        fields[count++] = rest.substr(0, length);
        rest.remove_prefix(length);
    }
    if (count < std::size(fields)) return std::nullopt;
    // Takes the field's number in the kernel's line, counted from 1. The array starts at field 3,
    // so field 14 is fields[11]. Text that is not a number gives 0.
    auto number = [&](std::size_t lineField) -> std::uint64_t {
        const std::string_view field = fields[lineField - 3];
        std::uint64_t value = 0;
        std::from_chars(field.data(), field.data() + field.size(), value);
        return value;
    };
    // At 100 ticks per second a tick is 10,000,000 ns, so 250 user ticks become 2.5 seconds. The
    // division is in whole numbers, so a rate that does not divide a billion evenly loses the
    // fraction.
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

std::optional<std::uint64_t> ProcProcessTable::residentBytes(pid_t pid) {
    char buffer[256];
    ssize_t got = -1;
    // pread() at offset 0 leaves the descriptor's position alone, so each call starts at the
    // beginning of the line without a seek.
    if (pid == ownPid_ && ownStatm_ >= 0) {
        do {
            got = ::pread(ownStatm_, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
    } else {
        got = readOnceBelowRoot(pid, "statm", O_RDONLY | O_CLOEXEC, buffer, sizeof buffer);
    }
    // An empty read holds no figures, so it counts as a failure here, unlike in name().
    if (got <= 0) return std::nullopt;
    // "size resident shared text lib data dt", in pages.
    const char* const end = buffer + got;
    std::uint64_t pages = 0;
    const char* at = buffer;
    // Both rounds store into the same variable, so the second number, the resident size, is what
    // remains. "1000 250 …" with pages of 4096 bytes gives 1,024,000 bytes.
    for (int field = 0; field < 2; ++field) {
        while (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, pages);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    return pages * pageSize_;
}

std::optional<ProcTaskInfo> ProcProcessTable::taskInfo(pid_t pid) {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return stat->task;
}

std::optional<ProcTaskAllInfo> ProcProcessTable::taskAllInfo(pid_t pid) {
    auto stat = readStat(pid);
    // The user and group ids are in "status", not in "stat", so a second file is needed. The
    // process can end between the two reads, and half an answer is not given.
    auto status = readSmall(fileOf(pid, "status"));
    if (!stat || !status) return std::nullopt;
    ProcTaskAllInfo info;
    info.task = stat->task;
    info.bsd.pid = pid;
    info.bsd.parentPid = stat->parentPid;
    info.bsd.name = stat->name;
    info.bsd.startTicks = stat->startTicks;
    // 'Z' is a zombie and 'X' a dead process.
    info.bsd.ended = stat->state == 'Z' || stat->state == 'X';
    std::istringstream lines(*status);
    bool haveUid = false;
    bool haveGid = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string label;
        unsigned long real = 0;
        // The first number after "Uid:" or "Gid:" is the real id; the effective and later ones are
        // left unread. A line whose second word is not a number, such as "Name: bash", fails the
        // extraction and is skipped.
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
    // An id that was not found must not pass as 0, which would be root's.
    if (!haveUid || !haveGid) return std::nullopt;
    return info;
}

}  // namespace quillmar::platform
