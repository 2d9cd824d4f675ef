// Round trips per second and 99th-percentile latency of "get_status" through the daemon's
// socket server, beside a minimal Unix-socket echo server on the same machine: one request
// per connection, as the app sends them. The echo server reads the request and writes a
// fixed reply on its accept thread, so the ratio shows what the server's framing, worker
// hand-off, request queue hop and admission cost on top of the bare socket.
//
//   ipc_round_trip_bench [round trips per client configuration, default 4000]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/UniqueFd.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// Carries no terminator or length: the end of the request is marked by the client shutting down
// its sending side.
constexpr std::string_view kRequest = R"({"cmd":"get_status"})";

// Gives back an empty UniqueFd when the connection fails, which callers must test. The address
// starts zeroed and the copy stops one byte short of sun_path, so the path is terminated at any
// length.
UniqueFd connectTo(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    return fd;
}

// One exchange as the app makes it; false when no reply came.
bool roundTrip(const std::filesystem::path& path) {
    auto fd = connectTo(path);
    if (!fd) return false;
    // MSG_NOSIGNAL turns a peer that has already closed into an error return, where SIGPIPE would
    // end the whole benchmark. A short send counts as a failed round trip.
    if (::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size()))
        return false;
    ::shutdown(fd.get(), SHUT_WR);
    char buffer[1024];
    std::size_t total = 0;
    // The reply ends when the server closes, so the time measured includes that close. Each read
    // overwrites the buffer, as only the byte count matters.
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total > 0;
}

// The baseline: accept, read to end of stream, write a fixed reply, close.
class EchoServer {
public:
    explicit EchoServer(std::filesystem::path path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        // Listening is set up before the constructor returns, so a client can connect at once,
        // even if the thread has not yet reached accept.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 128) != 0) {
            std::fprintf(stderr, "echo server cannot listen\n");
            std::exit(1);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        // Set before the shutdown that wakes a blocked accept, so the loop finds the flag when
        // accept fails. The join then keeps the listener alive until the thread has finished with
        // it.
        stopping_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }

private:
    // Clients are served one at a time and the others wait in the listen backlog, so with many
    // clients the latency includes that queueing.
    void serve() {
        const std::string reply = R"({"status":"ok","fan0":1200})";
        char buffer[8192];
        while (!stopping_) {
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            // Ends only once the client has shut down its sending side; without that, both ends
            // would wait on each other.
            while (::read(client.get(), buffer, sizeof buffer) > 0) {
            }
            [[maybe_unused]] const auto sent = ::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    std::filesystem::path path_;
    UniqueFd listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Failed round trips count in the rate and the percentile too, so read both figures together with
// failures.
struct Result {
    double perSecond = 0;
    double p99Microseconds = 0;
    int failures = 0;
};

Result measure(const std::filesystem::path& path, int clients, int roundTrips) {
    // One list per client thread, sized before any thread starts, so the threads append without a
    // lock.
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Threads claim round trips from one shared counter, so a fast client does more of
            // them and the total stays exact: for 4000, the claims 0 to 3999 run and each thread
            // stops at its first claim beyond.
            while (next.fetch_add(1) < roundTrips) {
                const auto begun = Clock::now();
                if (!roundTrip(path)) failures.fetch_add(1);
                latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& own : latencies) all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    Result result;
    result.perSecond = static_cast<double>(all.size()) / seconds;
    // With 4000 samples this is index 3960, leaving 39 slower ones. The empty check comes first
    // because size() - 1 would wrap around at zero.
    result.p99Microseconds = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    result.failures = failures.load();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi, which is raised to 1.
    const int roundTrips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4000;
    // mkdtemp replaces the X characters in place, so the string must be writable and the folder
    // path is built only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-ipc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path folder(pattern);

    platform::ConsoleLog quiet([](const std::string&) {});
    platform::SerialQueue requests("bench.requests");
    service::IPCManager::Options options;
    options.socketPath = folder / "quillmar_daemon.sock";
    options.maximumOpenConnections = 1024;
    service::IPCManager::Environment environment;
    environment.console = &quiet;
    environment.requestQueue = &requests;
    int results = 0;
    {
        service::IPCManager server(options, environment);
        // The reply holds constants, so no sensor reading enters the measurement.
        server.commands().add("get_status", [&](const service::IPCCommandContext&) {
            ++results;
            return service::jsonResponse({{"status", "ok"},
                                          {"cpu_temp", 52.5},
                                          {"cpu_sensor_verified", true},
                                          {"cpu_sensor_source", "TPMP"},
                                          {"fan0", 1200},
                                          {"fan1", 1180},
                                          {"battery_percent", 81}});
        });
        if (!server.start()) {
            std::fprintf(stderr, "server did not start\n");
            return 1;
        }
        EchoServer echo(folder / "echo.sock");

        std::printf("%-8s %14s %12s %14s %12s %10s\n", "clients", "server rt/s", "p99 us", "echo rt/s", "p99 us",
                    "rt ratio");
        for (const int clients : {1, 8, 64}) {
            // The result is dropped. With fewer than 10 round trips asked for, the division gives
            // 0 and nothing is warmed up.
            measure(options.socketPath, clients, roundTrips / 10);  // warm-up
            const auto served = measure(options.socketPath, clients, roundTrips);
            const auto baseline = measure(folder / "echo.sock", clients, roundTrips);
            // The last figure is the server's rate over the echo server's: 20000 against 50000
            // prints 0.40.
            std::printf("%-8d %14.0f %12.0f %14.0f %12.0f %10.2f%s\n", clients, served.perSecond,
                        served.p99Microseconds, baseline.perSecond, baseline.p99Microseconds,
                        served.perSecond / baseline.perSecond,
                        served.failures + baseline.failures ? "  (some round trips failed)" : "");
        }
    }
    // Both servers have been destroyed by the end of the block above, so their sockets are no
    // longer in use. A failed removal does not change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
