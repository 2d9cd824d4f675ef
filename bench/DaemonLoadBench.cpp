// Measures a running quillmar-node (started by bench/run on a simulated Mac) beside anchors in
// the same run:
//   - requests per second and latency of commands through its socket, one request per
//     connection as the app sends them, with 1, 8 and 64 clients (and 256 for "get_status"), each run alternated with a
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
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/SocketLoad.h"

namespace {

using namespace quillmar::bench;
using Clock = std::chrono::steady_clock;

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
        // "get_status" also with a crowd beyond the listen backlog.
        std::vector<int> crowds{1, 8, 64};
        if (std::string_view(command) == "get_status") crowds.push_back(256);
        for (const int clients : crowds) {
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
            ChargeLimitChangers changing(argv[5], socket, changers, 2000);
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
