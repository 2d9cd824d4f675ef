/*
 * Loads a Unix socket with concurrent clients and times their exchanges. Each exchange has its own
 * connection, half-closes it after the request and reads until the peer closes; the echo server
 * answers by the same convention. Measuring threads keep their latencies apart and merge them once
 * joined. Spawned clients are separate processes, killed and reaped by the object that started
 * them.
 */
#include "bench/SocketLoad.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmar::bench {

using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A failed socket() ends up here too, since connect() on -1 fails.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string exchange(const std::string& path, const std::string& request) {
    const int fd = connectTo(path);
    if (fd < 0) return {};
    std::string reply;
    // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would end
    // the bench. The half-close after a full send marks the request's end; without it a server
    // reading to the end would wait on a client waiting for its reply.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[16384];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

EchoServer::EchoServer(std::filesystem::path path, std::string reply)
    : path_(std::move(path)), reply_(std::move(reply)) {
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
    // Started only once the socket listens; the threads share it, and the kernel hands each
    // connection to one of them.
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { serve(); });
}

EchoServer::~EchoServer() {
    // Set before the shutdown that wakes the threads from accept4(), so they find the flag and
    // leave. The descriptor is closed after the joins, when no thread can still use its number.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
    ::unlink(path_.c_str());
}

void EchoServer::serve() {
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

// Sorts the caller's vector in place. The index is truncated and capped at the last element: of 10
// values, 0.5 picks index 5 and 0.99 picks index 9, the largest.
double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// Takes a copy, so the caller's order survives. An even count is not averaged: of 4 values it
// returns the third smallest.
double median(std::vector<double> values) {
    return percentile(values, 0.5);
}

Load measure(const std::string& path, const std::string& request, int clients, double seconds) {
    // Sized before the threads start and never resized, so each thread can append to its own entry
    // without a lock.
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
    // Threads check the deadline only between exchanges, so the last ones may overrun it. Dividing
    // by the real time keeps the rate right: 240 exchanges in 1.2 s are 200 per second, even if 1
    // s was asked for.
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

void print(const char* name, double ours, double anchor, const char* unit) {
    std::printf("%s\t%.4f\t%.4f\t%s\n", name, ours, anchor, unit);
    std::fflush(stdout);
}

pid_t spawnQuietly(std::vector<std::string> arguments) {
    // These pointers lead into the strings of the by-value parameter, which must stay unchanged
    // until posix_spawn() returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
}

ChargeLimitChangers::ChargeLimitChangers(const std::string& demoClient, const std::string& socket, int count,
                                         int changes) {
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> arguments{demoClient, "--socket", socket};
        for (int change = 0; change < changes; ++change) {
            // Alternates so that a client's successive requests differ: client 0 sends 60, 75, 60
            // and client 1 sends 75, 60, 75.
            arguments.push_back(std::string(R"({"cmd":"set_charge_limit","limit":)") +
                                ((i + change) % 2 == 0 ? "60" : "75") + "}");
        }
        // A failed start must not be stored: kill() with -1 would signal every process this user
        // may signal.
        if (const pid_t pid = spawnQuietly(std::move(arguments)); pid > 0) pids_.push_back(pid);
    }
}

ChargeLimitChangers::~ChargeLimitChangers() {
    // Signals all of them before waiting for any. One that has already exited keeps its pid until
    // it is reaped below, so the signal cannot reach an unrelated process.
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace quillmar::bench
