// Measures a running quillmar-node (started by bench/run on a simulated Mac) beside anchors in
// the same run:
//   - requests per second and latency of commands through its socket, one request per
//     connection as the app sends them, with 1, 8 and 64 clients, each run alternated with a
//     minimal Unix-socket echo server in this process (4 threads: accept, read the request,
//     write the same reply the daemon gave, close; the listen backlog the daemon uses);
//   - the CPU the idle daemon uses, its own threads and the processes it starts;
//   - how long a tick holds up the socket: a client asking one cheap command after the other
//     sees it as a once-a-second stall;
//   - "get_status" at the 99th percentile while one and ten signed clients (the demo client)
//     change the charge limit in a loop, beside the same client alone: a change waits on the
//     battery tool, a status read must not wait for it;
//   - "get_status" at the 99th percentile with the simulated Mac stopped (SIGSTOP).
// Prints one line per measure: "name<TAB>ours<TAB>anchor<TAB>unit".
//
//   daemon_load_bench SOCKET PID [seconds per run, default 2 [SIMULATOR_PID [DEMO_CLIENT]]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange as the app makes it; the reply, empty when none came.
std::string exchange(const std::string& path, const std::string& request) {
    const int fd = connectTo(path);
    if (fd < 0) return {};
    std::string reply;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[16384];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// The daemon's listen backlog (IPCManager::kListenBacklog): the anchor queues connections as
// the daemon does, so clients beyond it wait in connect() for both alike.
constexpr int kListenBacklog = 10;

// The anchor: accept, read to the end of the request, write the reply, close.
class EchoServer {
public:
    EchoServer(std::filesystem::path path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, kListenBacklog) != 0) {
            std::fprintf(stderr, "echo server cannot listen\n");
            std::exit(1);
        }
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~EchoServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (auto& thread : threads_) thread.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }

private:
    void serve() {
        char buffer[8192];
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            while (::read(client, buffer, sizeof buffer) > 0) {
            }
            [[maybe_unused]] const auto sent = ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::filesystem::path path_;
    std::string reply_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

struct Load {
    double perSecond = 0;
    double p50 = 0;  // milliseconds
    double p99 = 0;
    int failures = 0;
};

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

Load measure(const std::string& path, const std::string& request, int clients, double seconds) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            while (Clock::now() < end) {
                const auto begun = Clock::now();
                if (exchange(path, request).empty()) failures.fetch_add(1);
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& own : latencies) all.insert(all.end(), own.begin(), own.end());
    Load load;
    load.perSecond = static_cast<double>(all.size()) / elapsed;
    load.p50 = percentile(all, 0.50);
    load.p99 = percentile(all, 0.99);
    load.failures = failures.load();
    return load;
}

// utime + stime (+ cutime + cstime: the processes it started and reaped) in clock ticks.
struct CpuTicks {
    long long own = 0;
    long long children = 0;
};

CpuTicks cpuOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // Fields from the state (3) on: utime 14, stime 15, cutime 16, cstime 17.
    if (values.size() < 15) return {};
    return {std::stoll(values[11]) + std::stoll(values[12]), std::stoll(values[13]) + std::stoll(values[14])};
}

void print(const char* name, double ours, double anchor, const char* unit) {
    std::printf("%s\t%.4f\t%.4f\t%s\n", name, ours, anchor, unit);
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    return percentile(values, 0.5);
}

// Signed clients changing the charge limit, each in a loop of its own (one demo client run
// with many requests, one connection each), until they are stopped.
class ChargeLimitChangers {
public:
    ChargeLimitChangers(const std::string& demoClient, const std::string& socket, int count) {
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> arguments{demoClient, "--socket", socket};
            for (int change = 0; change < 2000; ++change) {
                arguments.push_back(std::string(R"({"cmd":"set_charge_limit","limit":)") +
                                    ((i + change) % 2 == 0 ? "60" : "75") + "}");
            }
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            if (::posix_spawn(&pid, demoClient.c_str(), &quiet, nullptr, argv.data(), environ) == 0)
                pids_.push_back(pid);
            posix_spawn_file_actions_destroy(&quiet);
        }
    }
    ~ChargeLimitChangers() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    ChargeLimitChangers(const ChargeLimitChangers&) = delete;
    ChargeLimitChangers& operator=(const ChargeLimitChangers&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The 99th percentile of "get_status" with one client, median of three runs.
double statusP99(const std::string& socket, double seconds) {
    std::vector<double> p99;
    for (int round = 0; round < 3; ++round) p99.push_back(measure(socket, R"({"cmd":"get_status"})", 1, seconds).p99);
    return median(p99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: daemon_load_bench SOCKET PID [seconds per run [SIMULATOR_PID]]\n");
        return 2;
    }
    const std::string socket = argv[1];
    const int pid = std::atoi(argv[2]);
    const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    const int simulatorPid = argc > 4 ? std::atoi(argv[4]) : 0;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);

    // Idle first: nothing but the daemon's own second-by-second work.
    {
        const double idleSeconds = 10 * seconds;
        const auto before = cpuOf(pid);
        const auto simulatorBefore = simulatorPid > 0 ? cpuOf(simulatorPid) : CpuTicks{};
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        const auto after = cpuOf(pid);
        const auto simulatorAfter = simulatorPid > 0 ? cpuOf(simulatorPid) : CpuTicks{};
        const double scale = 100.0 / (static_cast<double>(ticksPerSecond) * idleSeconds);
        const double own = static_cast<double>(after.own - before.own) * scale;
        const double all = static_cast<double>(after.own + after.children - before.own - before.children) * scale;
        print("idle_cpu_percent_with_children", all, own, "% of a core (anchor: own threads only)");
        // The simulated Mac answers the daemon's SMC reads and its stand-in tools meanwhile:
        // on a Mac that work is the SMC's and the kernel's.
        const double simulator = static_cast<double>(simulatorAfter.own - simulatorBefore.own) * scale;
        print("idle_simulator_cpu_percent", simulator, all, "% of a core (anchor: the daemon with its children)");
    }

    // The tick as a stall: the slowest answer in each second, less the usual one.
    {
        const std::string request = R"({"cmd":"get_runtime_ownership"})";
        std::vector<double> slowest;
        std::vector<double> all;
        const auto start = Clock::now();
        double worstThisSecond = 0;
        int second = 0;
        while (second < static_cast<int>(5 * seconds)) {
            const auto begun = Clock::now();
            exchange(socket, request);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            all.push_back(took);
            worstThisSecond = std::max(worstThisSecond, took);
            const int now = static_cast<int>(std::chrono::duration<double>(Clock::now() - start).count());
            if (now != second) {
                slowest.push_back(worstThisSecond);
                worstThisSecond = 0;
                second = now;
            }
        }
        const double usual = median(all);
        print("tick_stall_ms", median(slowest) - usual, usual, "ms (anchor: the usual answer)");
    }

    const std::filesystem::path echoPath = std::filesystem::path(socket).parent_path() / "bench-echo.sock";
    for (const char* command : {"get_runtime_ownership", "get_backend_feature_catalog", "get_status"}) {
        const std::string request = std::string(R"({"cmd":")") + command + R"("})";
        const std::string reply = exchange(socket, request);
        if (reply.find("\"status\":\"ok\"") == std::string::npos) {
            std::fprintf(stderr, "%s: unexpected reply: %s\n", command, reply.c_str());
            return 1;
        }
        EchoServer echo(echoPath, reply);
        for (const int clients : {1, 8, 64}) {
            std::vector<double> ours;
            std::vector<double> anchor;
            std::vector<double> p99;
            std::vector<double> anchorP99;
            int failures = 0;
            for (int round = 0; round < 3; ++round) {
                const auto served = measure(socket, request, clients, seconds);
                const auto echoed = measure(echo.path().string(), request, clients, seconds);
                ours.push_back(served.perSecond);
                anchor.push_back(echoed.perSecond);
                p99.push_back(served.p99);
                anchorP99.push_back(echoed.p99);
                failures += served.failures + echoed.failures;
            }
            const std::string name = std::string(command) + "_" + std::to_string(clients);
            print((name + "_per_second").c_str(), median(ours), median(anchor), "requests/s");
            print((name + "_p99_ms").c_str(), median(p99), median(anchorP99), "ms");
            if (failures > 0) std::fprintf(stderr, "%s: %d exchanges failed\n", name.c_str(), failures);
        }
    }

    // Status reads while the charge limit changes, and while the Mac does not answer.
    const double alone = statusP99(socket, seconds);
    print("get_status_alone_p99_ms", alone, alone, "ms");
    if (argc > 5) {
        for (const int changers : {1, 10}) {
            ChargeLimitChangers changing(argv[5], socket, changers);
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the changes under way
            const double busy = statusP99(socket, seconds);
            print(("get_status_p99_while_" + std::to_string(changers) + "_change_ms").c_str(), busy, alone, "ms");
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));  // the last changes drain
    }
    if (simulatorPid > 0) {
        ::kill(simulatorPid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the tick is waiting on it
        const double stopped = statusP99(socket, seconds);
        ::kill(simulatorPid, SIGCONT);
        print("get_status_p99_simulator_stopped_ms", stopped, alone, "ms");
    }
    return 0;
}
