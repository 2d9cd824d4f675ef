// Measures a running quillmar-node (started by bench/hostile on a simulated Mac) under attack
// and load, each measure beside its anchor in the same run:
//   - the app's lease heartbeats (the signed demo client, every two seconds) answered while
//     hostile clients of the same user hold every connection their share allows and keep
//     coming back, beside the same heartbeats without them;
//   - how long the fans take to react to a step of the simulated processor's load (from 5 % to
//     100 %: the time until a fan's target speed rises) while one and ten signed clients change
//     the charge limit in a loop, while ten do so beside the hostile clients, and while the
//     battery tool takes 10 s to answer (with nobody, and with ten clients changing the limit),
//     beside the same step with nobody else and the tool as built (median of three steps each);
//   - the socket under a crowd: while hostile clients (of another user, run as root) hold their
//     share, a signed client holding 3,000 descriptors keeps asking and the app sends its
//     heartbeats, "get_status" at 64
//     clients beside a bare echo server at 64 clients, and 1,000 clients at once beside the
//     same crowd on the echo server; the longest wait between two answered heartbeats beside
//     their interval; and the signed client's requests a second with its 3,000 descriptors
//     beside the same client without them.
// Prints one line per measure: "name<TAB>ours<TAB>anchor<TAB>unit".
//
//   daemon_hostile_bench SOCKET HWSIM DEMO_CLIENT [hostile connections, default 200 [socket|all]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/SocketLoad.h"

namespace {

using namespace quillmar::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs a program and returns what it printed on its standard output.
std::string run(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    if (started) ::waitpid(pid, nullptr, 0);
    return text;
}

struct Programs {
    std::string socket;
    std::string hwsim;
    std::string demoClient;

    // How long the battery tool waits before it answers (bench/hostile puts it behind a
    // stand-in that reads this file, below the host root that holds the socket).
    void delayBatteryTool(int seconds) const {
        const auto file = std::filesystem::path(socket).parent_path().parent_path() / "battery-delay";
        if (seconds == 0) {
            std::filesystem::remove(file);
            return;
        }
        FILE* out = std::fopen(file.c_str(), "w");
        if (out == nullptr) return;
        std::fprintf(out, "%d\n", seconds);
        std::fclose(out);
    }

    nlohmann::json ask(const nlohmann::json& request) const {
        auto reply = nlohmann::json::parse(run({demoClient, "--socket", socket, request.dump()}), nullptr, false);
        return reply.is_object() ? reply : nlohmann::json::object();
    }
    void load(int percent) const { run({hwsim, "ctl", "load", std::to_string(percent)}); }
    // The highest target speed of the simulated Mac's fans.
    double fanTarget() const {
        const auto status = nlohmann::json::parse(run({hwsim, "ctl", "status"}), nullptr, false);
        double highest = -1;
        if (!status.is_object() || !status.contains("fans")) return highest;
        for (const auto& fan : status["fans"]) highest = std::max(highest, fan.value("target_rpm", 0.0));
        return highest;
    }
};

// The app: a lease heartbeat every two seconds, counting the answered ones.
class Heartbeats {
public:
    static constexpr auto kInterval = 2s;

    explicit Heartbeats(const Programs& programs) : started_(Clock::now()), lastAnswer_(started_) {
        thread_ = std::thread([this, &programs] {
            while (!stop_.load()) {
                const auto reply = programs.ask({{"cmd", "app_heartbeat"}});
                sent_.fetch_add(1);
                if (reply.value("status", "") == "ok") {
                    answered_.fetch_add(1);
                    noteAnswer();
                }
                for (int i = 0; i < 20 && !stop_.load(); ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Heartbeats() { stopNow(); }
    void stopNow() {
        if (stop_.exchange(true)) return;
        if (thread_.joinable()) thread_.join();
        noteAnswer();  // the time since the last answer counts too
    }
    int sent() const { return sent_.load(); }
    int answered() const { return answered_.load(); }
    // The longest time the daemon went without answering a heartbeat, in seconds: between two
    // answers, from the start to the first and from the last to the end.
    double longestGap() const { return longestGap_; }

private:
    void noteAnswer() {
        const auto now = Clock::now();
        longestGap_ = std::max(longestGap_, std::chrono::duration<double>(now - lastAnswer_).count());
        lastAnswer_ = now;
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> answered_{0};
    Clock::time_point started_;
    Clock::time_point lastAnswer_;
    double longestGap_ = 0;
    std::thread thread_;
};

// Clients of the same user that hold as many connections as they can, silent, and come back
// at once whenever the daemon closes one (its first-byte time-out, or busy).
class HostileClients {
public:
    // Of this process's user; or, with `user`, of that user in a process of its own (root can
    // make one; the group stays, so the socket lets it in), whose share is its own.
    HostileClients(std::string socket, int connections, std::optional<uid_t> user = std::nullopt)
        : socket_(std::move(socket)) {
        if (user) {
            process_ = ::fork();
            if (process_ == 0) {
                if (::setresuid(*user, *user, *user) != 0) ::_exit(1);
                hold(connections);
                ::_exit(0);
            }
            if (process_ > 0) return;
        }
        thread_ = std::thread([this, connections] { hold(connections); });
    }
    ~HostileClients() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (process_ > 0) {
            ::kill(process_, SIGKILL);
            ::waitpid(process_, nullptr, 0);
        }
    }

private:
    void hold(int connections) {
        std::vector<pollfd> open;
        while (!stop_.load()) {
            while (static_cast<int>(open.size()) < connections) {
                const int fd = connectTo(socket_);
                if (fd < 0) break;
                open.push_back({fd, POLLIN, 0});
            }
            ::poll(open.data(), open.size(), 10);
            for (auto& entry : open) {
                if (entry.revents == 0) continue;
                char buffer[256];
                if (::read(entry.fd, buffer, sizeof buffer) > 0) continue;
                ::close(entry.fd);
                entry.fd = -1;
            }
            std::erase_if(open, [](const pollfd& entry) { return entry.fd < 0; });
        }
        for (const auto& entry : open) ::close(entry.fd);
    }

    std::string socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    pid_t process_ = -1;
};

// What the clients of a crowd were told, a second.
struct CrowdAnswers {
    double ok = 0;
    double busy = 0;
    double other = 0;
};

// `count` clients of this process at once, each exchanging `request` one after the other on a
// connection of its own, for `seconds`; four threads drive them, each waiting on its clients'
// sockets together.
CrowdAnswers crowd(const std::string& socket, const std::string& request, int count, double seconds) {
    std::atomic<long> ok{0}, busy{0}, other{0};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto drive = [&](int clients) {
        struct Client {
            int fd = -1;
            std::string reply;
        };
        std::vector<Client> own(static_cast<std::size_t>(clients));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        const auto finish = [&](Client& client) {
            if (client.reply.find(R"("status":"ok")") != std::string::npos) {
                ok.fetch_add(1);
            } else if (client.reply.find("ERR_DAEMON_BUSY") != std::string::npos) {
                busy.fetch_add(1);
            } else {
                other.fetch_add(1);
            }
            ::close(client.fd);
            client = Client{};
        };
        std::vector<pollfd> waiting;
        std::vector<Client*> owners;
        while (Clock::now() < end) {
            waiting.clear();
            owners.clear();
            for (auto& client : own) {
                if (client.fd < 0) {
                    client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                    if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        ::close(client.fd);  // a full backlog: tried again next round
                        client.fd = -1;
                        continue;
                    }
                    // A daemon that turns the connection away closes first; its answer is read.
                    [[maybe_unused]] const auto sent = ::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL);
                    ::shutdown(client.fd, SHUT_WR);
                }
                waiting.push_back({client.fd, POLLIN, 0});
                owners.push_back(&client);
            }
            if (::poll(waiting.data(), waiting.size(), 10) <= 0) continue;
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                if (waiting[i].revents == 0) continue;
                Client& client = *owners[i];
                char buffer[16384];
                for (;;) {
                    const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
                    if (got > 0) {
                        client.reply.append(buffer, static_cast<std::size_t>(got));
                        continue;
                    }
                    if (got < 0 && errno == EAGAIN) break;
                    finish(client);
                    break;
                }
            }
        }
        for (auto& client : own)
            if (client.fd >= 0) ::close(client.fd);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(drive, count / 4 + (i < count % 4 ? 1 : 0));
    for (auto& thread : threads) thread.join();
    return {static_cast<double>(ok.load()) / seconds, static_cast<double>(busy.load()) / seconds,
            static_cast<double>(other.load()) / seconds};
}

// A signed client (the demo client) that holds `descriptors` open descriptors besides its own,
// asking `requests` lease heartbeats one after the other, one connection each.
pid_t startSignedClient(const Programs& programs, int descriptors, int requests) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(descriptors) + 4096;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        limit.rlim_max = std::max(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Opened here without close-on-exec, so the client starts holding them; closed here again
    // once it has started.
    std::vector<int> held;
    for (int i = 0; i < descriptors; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) break;
        held.push_back(fd);
    }
    std::vector<std::string> arguments{programs.demoClient, "--socket", programs.socket};
    for (int i = 0; i < requests; ++i) arguments.push_back(R"({"cmd":"app_heartbeat"})");
    const pid_t pid = spawnQuietly(std::move(arguments));
    for (const int fd : held) ::close(fd);
    return pid;
}

// The signed client's requests a second, holding `descriptors`.
double signedClientRate(const Programs& programs, int descriptors) {
    constexpr int kRequests = 200;
    const auto started = Clock::now();
    const pid_t pid = startSignedClient(programs, descriptors, kRequests);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return kRequests / std::chrono::duration<double>(Clock::now() - started).count();
}

// The socket under a crowd, beside the echo server in the same run (see the top of the file).
void socketUnderACrowd(const Programs& programs, int hostile) {
    constexpr double kSeconds = 5;
    constexpr int kDescriptors = 3000;
    const std::string request = R"({"cmd":"get_status"})";
    const std::string reply = exchange(programs.socket, request);
    EchoServer echo(std::filesystem::path(programs.socket).parent_path() / "bench-echo.sock", reply);

    print("signed_client_3000_descriptors_per_second", signedClientRate(programs, kDescriptors),
          signedClientRate(programs, 0), "requests/s (anchor: the same client without them)");
    const Load echo64 = measure(echo.path().string(), request, 64, kSeconds);
    const CrowdAnswers echoCrowd = crowd(echo.path().string(), request, 1000, kSeconds);

    // The hostile clients are another user's here, with a share of their own: the crowd, of
    // this process's user, gets the app user's whole share to fill.
    Heartbeats app(programs);
    HostileClients holding(programs.socket, hostile, ::geteuid() == 0 ? std::optional<uid_t>(61999) : std::nullopt);
    const pid_t signedClient = startSignedClient(programs, kDescriptors, 1'000'000);
    std::this_thread::sleep_for(1s);  // all of them under way
    const Load status64 = measure(programs.socket, request, 64, kSeconds);
    const CrowdAnswers daemonCrowd = crowd(programs.socket, request, 1000, kSeconds);
    app.stopNow();
    if (signedClient > 0) {
        ::kill(signedClient, SIGKILL);
        ::waitpid(signedClient, nullptr, 0);
    }
    print("get_status_64_clients_loaded_per_second", status64.perSecond, echo64.perSecond,
          "requests/s (anchor: echo server, 64 clients, alone)");
    print("get_status_64_clients_loaded_p99_ms", status64.p99, echo64.p99, "ms (anchor: echo server)");
    print("crowd_1000_answered_ok_per_second", daemonCrowd.ok, echoCrowd.ok,
          "answers/s (anchor: echo server, 1,000 clients)");
    print("crowd_1000_told_busy_per_second", daemonCrowd.busy, daemonCrowd.ok + daemonCrowd.busy + daemonCrowd.other,
          "answers/s (anchor: all answers)");
    print("heartbeat_longest_gap_s", app.longestGap(), std::chrono::duration<double>(Heartbeats::kInterval).count(),
          "s (anchor: the interval)");
    print("heartbeats_answered_under_crowd", app.answered(), app.sent(), "answered (anchor: sent)");
}

// Seconds from a step of the load from 5 % to 100 % until a fan's target speed rises, the
// median of three steps; each step starts from a machine that has settled at 5 %.
double fanReaction(const Programs& programs) {
    std::vector<double> seconds;
    for (int step = 0; step < 3; ++step) {
        programs.load(5);
        std::this_thread::sleep_for(12s);
        const double before = programs.fanTarget();
        const auto stepped = Clock::now();
        programs.load(100);
        double took = 60;
        while (Clock::now() - stepped < 60s) {
            if (programs.fanTarget() > before + 25) {
                took = std::chrono::duration<double>(Clock::now() - stepped).count();
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        seconds.push_back(took);
    }
    programs.load(5);
    return median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: daemon_hostile_bench SOCKET HWSIM DEMO_CLIENT [hostile connections]\n");
        return 2;
    }
    const Programs programs{argv[1], argv[2], argv[3]};
    const int hostile = argc > 4 ? std::atoi(argv[4]) : 200;
    const bool socketOnly = argc > 5 && std::string(argv[5]) == "socket";

    // The app takes the lease and drives the fans by a curve that rises with the processor's
    // temperature over the whole range the step crosses.
    const auto lease = programs.ask({{"cmd", "app_heartbeat"}});
    const auto curve = programs.ask({{"cmd", "set_fan_config"},
                                     {"mode", "manual"},
                                     {"unified", true},
                                     {"left_points",
                                      {{{"temp", 0}, {"fan", 0}},
                                       {{"temp", 30}, {"fan", 10}},
                                       {{"temp", 60}, {"fan", 50}},
                                       {{"temp", 90}, {"fan", 100}},
                                       {{"temp", 100}, {"fan", 100}}}},
                                     {"right_points", nlohmann::json::array()},
                                     {"preset_name", "bench"},
                                     {"smart_app_preset", false}});
    if (lease.value("status", "") != "ok" || curve.value("status", "") != "ok") {
        std::fprintf(stderr, "set-up failed: %s %s\n", lease.dump().c_str(), curve.dump().c_str());
        return 1;
    }

    socketUnderACrowd(programs, hostile);
    if (socketOnly) return 0;

    double alone = 0;
    double answeredAlone = 0;
    {
        Heartbeats app(programs);
        alone = fanReaction(programs);
        app.stopNow();
        answeredAlone = app.sent() > 0 ? static_cast<double>(app.answered()) / app.sent() : 0;
        print("fan_reaction_alone_s", alone, alone, "s");
        print("heartbeats_answered_alone", app.answered(), app.sent(), "answered (anchor: sent)");
    }
    for (const int changers : {1, 10}) {
        Heartbeats app(programs);
        ChargeLimitChangers changing(programs.demoClient, programs.socket, changers, 4000);
        const double reaction = fanReaction(programs);
        print(("fan_reaction_" + std::to_string(changers) + "_changers_s").c_str(), reaction, alone,
              "s (anchor: alone)");
    }
    programs.delayBatteryTool(10);
    for (const int changers : {0, 10}) {
        Heartbeats app(programs);
        std::optional<ChargeLimitChangers> changing;
        if (changers > 0) changing.emplace(programs.demoClient, programs.socket, changers, 4000);
        const double reaction = fanReaction(programs);
        print(("fan_reaction_slow_battery_tool_" + std::to_string(changers) + "_changers_s").c_str(), reaction, alone,
              "s (anchor: alone, the tool as built)");
    }
    programs.delayBatteryTool(0);
    {
        Heartbeats app(programs);
        HostileClients holding(programs.socket, hostile);
        ChargeLimitChangers changing(programs.demoClient, programs.socket, 10, 4000);
        const double reaction = fanReaction(programs);
        app.stopNow();
        const double answered = app.sent() > 0 ? static_cast<double>(app.answered()) / app.sent() : 0;
        print("fan_reaction_10_changers_hostile_s", reaction, alone, "s (anchor: alone)");
        print("heartbeats_answered_share_hostile", answered, answeredAlone,
              "share answered (anchor: without hostile clients)");
        print("heartbeats_answered_hostile", app.answered(), app.sent(), "answered (anchor: sent)");
    }
    return 0;
}
