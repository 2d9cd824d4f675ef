#pragma once

// What the benches that load a running daemon's socket share: one exchange as the app makes it,
// a bare echo server to stand beside the daemon, clients that keep exchanging for a while, and
// signed clients (the demo client) run in a loop.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::bench {

// A connection to `path`; -1 when none could be made.
int connectTo(const std::string& path);

// One exchange as the app makes it; the reply, empty when none came.
std::string exchange(const std::string& path, const std::string& request);

// The daemon's listen backlog (IPCManager::kListenBacklog): the anchor queues connections as
// the daemon does, so clients beyond it wait in connect() for both alike.
constexpr int kListenBacklog = 10;

// The anchor: accept, read to the end of the request, write the reply, close; 4 threads.
class EchoServer {
public:
    EchoServer(std::filesystem::path path, std::string reply);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    void serve();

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

double percentile(std::vector<double>& values, double fraction);
double median(std::vector<double> values);

// `clients` threads, each exchanging `request` one after the other for `seconds`.
Load measure(const std::string& path, const std::string& request, int clients, double seconds);

// One line of a bench's output: "name<TAB>ours<TAB>anchor<TAB>unit".
void print(const char* name, double ours, double anchor, const char* unit);

// Starts `arguments` (the program first) with its output dropped; -1 when it could not start.
pid_t spawnQuietly(std::vector<std::string> arguments);

// Signed clients changing the charge limit, each in a loop of its own (one demo client run
// with `changes` requests, one connection each), until they are stopped.
class ChargeLimitChangers {
public:
    ChargeLimitChangers(const std::string& demoClient, const std::string& socket, int count, int changes);
    ~ChargeLimitChangers();
    ChargeLimitChangers(const ChargeLimitChangers&) = delete;
    ChargeLimitChangers& operator=(const ChargeLimitChangers&) = delete;

private:
    std::vector<pid_t> pids_;
};

}  // namespace quillmar::bench
