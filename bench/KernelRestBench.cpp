// The daemon at rest on a Linux laptop's kernel tree (a ThinkPad's thinkpad_acpi fan, a coretemp
// processor sensor, a battery with charge thresholds and its adapter, as plain files below a
// private host root), beside a shell loop that reads the same attributes with `read` at the
// same rate, in the same run:
//   - CPU seconds a minute of each (the daemon with the processes it reaped);
//   - processes each started meanwhile, counted from the kernel's process events (fork and
//     exec of anything descended from it; threads are not processes): needs root;
//   - attribute reads a second, counted with inotify (a read of a descriptor held open counts
//     as much as one opened for it), so the loop is seen to read what the daemon reads.
// The loop is built from what the daemon was seen to read: every attribute as many times a
// minute, spread over the seconds, and a one-second wait on a pipe (`read -t 1`, no process).
// Prints one line per measure: "name<TAB>ours<TAB>anchor<TAB>unit".
//
//   daemon_kernel_rest_bench tree SYS              writes the kernel tree at SYS
//   daemon_kernel_rest_bench measure PID SYS [seconds, default 60]
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// --- The tree

void attribute(const fs::path& folder, const std::string& name, const std::string& value) {
    fs::create_directories(folder);
    std::ofstream(folder / name) << value << '\n';
}

// A device folder and its class entry, a link as the kernel makes it.
fs::path device(const fs::path& sys, const std::string& className, const std::string& entry,
                const std::string& devicePath) {
    fs::create_directories(sys / "devices" / devicePath);
    fs::create_directories(sys / "class" / className);
    fs::create_symlink(fs::path("../../devices") / devicePath, sys / "class" / className / entry);
    return sys / "devices" / devicePath;
}

void writeTree(const fs::path& sys) {
    const auto fan = device(sys, "hwmon", "hwmon3", "platform/thinkpad_hwmon/hwmon/hwmon3");
    attribute(fan, "name", "thinkpad");
    attribute(fan, "pwm1", "255");
    attribute(fan, "pwm1_enable", "2");
    attribute(fan, "fan1_input", "2900");
    const auto cpu = device(sys, "hwmon", "hwmon4", "platform/coretemp.0/hwmon/hwmon4");
    attribute(cpu, "name", "coretemp");
    attribute(cpu, "temp1_input", "51000");
    const auto battery = device(sys, "power_supply", "BAT0", "platform/acpi/power_supply/BAT0");
    const std::pair<const char*, const char*> batteryAttributes[] = {
        {"type", "Battery"},
        {"status", "Discharging"},
        {"present", "1"},
        {"capacity", "64"},
        {"cycle_count", "212"},
        {"energy_now", "36480000"},
        {"energy_full", "57000000"},
        {"energy_full_design", "57020000"},
        {"voltage_now", "12100000"},
        {"power_now", "7800000"},
        {"charge_control_start_threshold", "70"},
        {"charge_control_end_threshold", "80"},
        {"charge_behaviour", "[auto] inhibit-charge force-discharge"},
    };
    for (const auto& [name, value] : batteryAttributes) attribute(battery, name, value);
    const auto mains = device(sys, "power_supply", "AC", "platform/acpi/power_supply/AC");
    attribute(mains, "type", "Mains");
    attribute(mains, "online", "0");
}

// --- CPU

// The time the process ran, in seconds: every thread's on-CPU time from the scheduler (in
// nanoseconds; the clock-tick figures of /proc/PID/stat are 10 ms apart, as coarse as the whole
// minute's cost at rest) plus the processes it reaped, which only the tick figures keep.
double cpuSeconds(pid_t pid) {
    const fs::path process = "/proc/" + std::to_string(pid);
    double seconds = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ranNanoseconds = 0;
        if (schedstat >> ranNanoseconds) seconds += static_cast<double>(ranNanoseconds) / 1e9;
    }
    std::ifstream file(process / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return seconds;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    if (values.size() < 15) return seconds;
    const double reapedTicks = std::stod(values[13]) + std::stod(values[14]);
    return seconds + reapedTicks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// --- Processes started: the kernel's process events through the connector

class ProcessStarts {
public:
    // Counts the processes `root` and everything it starts start from now on; false without
    // the right to listen (root only).
    bool watch(pid_t root) {
        socket_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
        if (socket_ < 0) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        alignas(nlmsghdr) char message[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))]{};
        auto* header = reinterpret_cast<nlmsghdr*>(message);
        header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
        header->nlmsg_type = NLMSG_DONE;
        auto* connector = static_cast<cn_msg*>(NLMSG_DATA(header));
        connector->id.idx = CN_IDX_PROC;
        connector->id.val = CN_VAL_PROC;
        connector->len = sizeof(proc_cn_mcast_op);
        const proc_cn_mcast_op listen = PROC_CN_MCAST_LISTEN;
        std::memcpy(connector->data, &listen, sizeof listen);
        if (::send(socket_, header, header->nlmsg_len, 0) < 0) return false;
        if (::pipe2(stop_, O_CLOEXEC) != 0) return false;
        family_.insert(root);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // Processes started (forks of a process, not threads) and programs run (execs).
    std::pair<long, long> stop() {
        if (thread_.joinable()) {
            [[maybe_unused]] const auto ignored = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {socket_, stop_[0], stop_[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return {forks_.load(), execs_.load()};
    }

private:
    void run() {
        alignas(nlmsghdr) char buffer[8192];
        for (;;) {
            pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents != 0) return;
            const ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
            if (received <= 0) continue;
            auto left = static_cast<unsigned>(received);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                const auto* connector = static_cast<const cn_msg*>(NLMSG_DATA(header));
                const auto* event = reinterpret_cast<const proc_event*>(connector->data);
                note(*event);
            }
        }
    }

    void note(const proc_event& event) {
        if (event.what == proc_event::PROC_EVENT_FORK) {
            const auto& fork = event.event_data.fork;
            if (!family_.contains(fork.parent_tgid) || fork.child_pid != fork.child_tgid) return;
            family_.insert(fork.child_tgid);
            ++forks_;
        } else if (event.what == proc_event::PROC_EVENT_EXEC) {
            if (family_.contains(event.event_data.exec.process_tgid)) ++execs_;
        }
    }

    int socket_ = -1;
    int stop_[2] = {-1, -1};
    std::set<pid_t> family_;  // on the thread only, once it runs
    std::atomic<long> forks_{0};
    std::atomic<long> execs_{0};
    std::thread thread_;
};

// --- Attributes read: inotify on every device folder

class AttributeReads {
public:
    explicit AttributeReads(const fs::path& sys) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const auto& entry : fs::recursive_directory_iterator(sys / "devices")) {
            if (!entry.is_directory()) continue;
            const int watch = ::inotify_add_watch(fd_, entry.path().c_str(), IN_ACCESS);
            if (watch >= 0) folders_[watch] = entry.path();
        }
    }
    ~AttributeReads() { ::close(fd_); }

    // Reads of each attribute since the last call.
    std::map<fs::path, long> take() {
        std::map<fs::path, long> read;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) ++read[folders_[event->wd] / event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return read;
    }

private:
    int fd_ = -1;
    std::map<int, fs::path> folders_;
};

long total(const std::map<fs::path, long>& reads) {
    long sum = 0;
    for (const auto& [path, count] : reads) sum += count;
    return sum;
}

// The shell loop: over `seconds` seconds every attribute read as often as the daemon read
// it, spread evenly, in turns (so no attribute is read twice in a row, which inotify would
// count once), and one `read -t 1` on a pipe nobody writes to between two seconds.
std::string shellLoop(const std::map<fs::path, long>& reads, int seconds, const fs::path& pipe) {
    std::string script = "exec 9<>'" + pipe.string() + "'\nwhile :; do\n";
    for (int second = 0; second < seconds; ++second) {
        std::map<fs::path, long> due;
        long most = 0;
        for (const auto& [path, count] : reads) {
            due[path] = count * (second + 1) / seconds - count * second / seconds;
            most = std::max(most, due[path]);
        }
        for (long turn = 0; turn < most; ++turn) {
            for (const auto& [path, times] : due) {
                if (turn < times) script += "read -r _ <'" + path.string() + "'; ";
            }
        }
        script += "read -t 1 -u 9 _\n";
    }
    return script + "done\n";
}

void print(const char* name, double ours, double anchor, const char* unit) {
    std::printf("%s\t%.4f\t%.4f\t%s\n", name, ours, anchor, unit);
    std::fflush(stdout);
}

struct Window {
    double cpuSecondsPerMinute = 0;
    std::pair<long, long> started;  // forks, execs; -1 when not counted
    std::map<fs::path, long> reads;
};

// Watches `pid` for `seconds`: its CPU, the processes it starts, the attributes it reads.
Window measure(pid_t pid, const fs::path& sys, int seconds) {
    AttributeReads reads(sys);
    ProcessStarts starts;
    const bool counting = starts.watch(pid);
    const double before = cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = cpuSeconds(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Window window;
    window.cpuSecondsPerMinute = (after - before) * 60.0 / elapsed;
    window.started = starts.stop();
    if (!counting) window.started = {-1, -1};
    window.reads = reads.take();
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "tree") {
        writeTree(argv[2]);
        return 0;
    }
    if (argc < 4 || std::string(argv[1]) != "measure") {
        std::fprintf(stderr, "usage: daemon_kernel_rest_bench tree SYS | measure PID SYS [seconds]\n");
        return 2;
    }
    const pid_t daemon = std::atoi(argv[2]);
    const fs::path sys = argv[3];
    const int seconds = argc > 4 ? std::max(5, std::atoi(argv[4])) : 60;

    const Window ours = measure(daemon, sys, seconds);
    if (ours.reads.empty()) {
        std::fprintf(stderr, "the daemon read no attribute of the tree: is it at rest on it?\n");
        return 1;
    }

    // The loop, on the same attributes at the same rate, in the same run.
    const fs::path pipe = sys.parent_path() / "bench-wait.fifo";
    ::unlink(pipe.c_str());
    if (::mkfifo(pipe.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    const std::string script = shellLoop(ours.reads, seconds, pipe);
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The daemon holds still meanwhile, so the reads counted are the loop's alone.
    ::kill(daemon, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // its start is no part of the loop
    const Window anchor = measure(shell, sys, seconds);
    ::kill(daemon, SIGCONT);
    ::kill(shell, SIGTERM);
    ::waitpid(shell, nullptr, 0);
    ::unlink(pipe.c_str());

    print("kernel_rest_cpu_seconds_per_minute", ours.cpuSecondsPerMinute, anchor.cpuSecondsPerMinute,
          "CPU s a minute (anchor: a shell loop reading the same attributes with read)");
    print("kernel_rest_attribute_reads_per_second", static_cast<double>(total(ours.reads)) / seconds,
          static_cast<double>(total(anchor.reads)) / seconds, "reads a second");
    print("kernel_rest_attributes_distinct", static_cast<double>(ours.reads.size()),
          static_cast<double>(anchor.reads.size()), "attributes");
    print("kernel_rest_processes_started", static_cast<double>(ours.started.first),
          static_cast<double>(anchor.started.first), "processes in the window (-1: not counted, needs root)");
    print("kernel_rest_programs_run", static_cast<double>(ours.started.second),
          static_cast<double>(anchor.started.second), "execs in the window (-1: not counted, needs root)");
    return 0;
}
