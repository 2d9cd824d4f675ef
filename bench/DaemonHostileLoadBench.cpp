// Measures a running quillmar-node (started by bench/hostile on a simulated Mac) under attack
// and load, each measure beside its anchor in the same run:
//   - the app's lease heartbeats (the signed demo client, every two seconds) answered while
//     hostile clients of the same user hold every connection their share allows and keep
//     coming back, beside the same heartbeats without them;
//   - how long the fans take to react to a step of the simulated processor's load (from 5 % to
//     100 %: the time until a fan's target speed rises) while one and ten signed clients change
//     the charge limit in a loop, and while ten do so beside the hostile clients, beside the
//     same step with nobody else (median of three steps each).
// Prints one line per measure: "name<TAB>ours<TAB>anchor<TAB>unit".
//
//   daemon_hostile_bench SOCKET HWSIM DEMO_CLIENT [hostile connections, default 200]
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
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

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

void print(const char* name, double ours, double anchor, const char* unit) {
    std::printf("%s\t%.4f\t%.4f\t%s\n", name, ours, anchor, unit);
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The app: a lease heartbeat every two seconds, counting the answered ones.
class Heartbeats {
public:
    explicit Heartbeats(const Programs& programs) {
        thread_ = std::thread([this, &programs] {
            while (!stop_.load()) {
                const auto reply = programs.ask({{"cmd", "app_heartbeat"}});
                sent_.fetch_add(1);
                if (reply.value("status", "") == "ok") answered_.fetch_add(1);
                for (int i = 0; i < 20 && !stop_.load(); ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Heartbeats() { stopNow(); }
    void stopNow() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_.load(); }
    int answered() const { return answered_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// Clients of the same user that hold as many connections as they can, silent, and come back
// at once whenever the daemon closes one (its first-byte time-out, or busy).
class HostileClients {
public:
    HostileClients(std::string socket, int connections) : socket_(std::move(socket)) {
        thread_ = std::thread([this, connections] {
            std::vector<pollfd> open;
            while (!stop_.load()) {
                while (static_cast<int>(open.size()) < connections) {
                    const int fd = connectTo();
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
        });
    }
    ~HostileClients() {
        stop_.store(true);
        thread_.join();
    }

private:
    int connectTo() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Signed clients changing the charge limit, each in a loop of its own (one demo client run
// with many requests, one connection each), until they are stopped.
class ChargeLimitChangers {
public:
    ChargeLimitChangers(const Programs& programs, int count) {
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> arguments{programs.demoClient, "--socket", programs.socket};
            for (int change = 0; change < 4000; ++change) {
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
            if (::posix_spawn(&pid, programs.demoClient.c_str(), &quiet, nullptr, argv.data(), environ) == 0)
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
        ChargeLimitChangers changing(programs, changers);
        const double reaction = fanReaction(programs);
        print(("fan_reaction_" + std::to_string(changers) + "_changers_s").c_str(), reaction, alone,
              "s (anchor: alone)");
    }
    {
        Heartbeats app(programs);
        HostileClients holding(programs.socket, hostile);
        ChargeLimitChangers changing(programs, 10);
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
