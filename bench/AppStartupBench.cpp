// From the start of the Quillmar process to the first painted frame of its window, offscreen,
// with a daemon that answers at once: the time a user waits for the window after starting the
// app. Each iteration starts this program again as the app (the same entry the Quillmar program
// runs) in a private host root and stops the clock when the app says its window has been
// painted. Goal: under 300 ms.
//
//   app_startup_bench [benchmark flags]      measures
//   app_startup_bench --as-app               (what each iteration runs)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Quillmar/Shell/QuillmarAppMain.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A daemon that admits the production app and says "ok" to everything else, at once.
class AnsweringDaemon {
public:
    explicit AnsweringDaemon(const fs::path& socketPath) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringDaemon() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(client, buffer, sizeof(buffer))) > 0) request.append(buffer, got);
            const auto parsed = nlohmann::json::parse(request, nullptr, false);
            const std::string command = parsed.is_object() ? parsed.value("cmd", "") : "";
            nlohmann::json reply = {{"status", "ok"}};
            if (command == "get_runtime_ownership") {
                reply = {{"status", "ok"}, {"channel", "production"}, {"transition_fenced", false}};
            }
            const std::string text = reply.dump();
            [[maybe_unused]] auto sent = ::write(client, text.data(), text.size());
            ::close(client);
        }
    }

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Far beyond any start worth measuring: an app that paints nothing by then has failed.
constexpr std::chrono::seconds kStartLimit{30};

std::string gSelf;
fs::path gRoot;

void AppStartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const auto start = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            ::setenv("QUILLMAR_ROOT", gRoot.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(gSelf.c_str(), gSelf.c_str(), "--as-app", nullptr);
            ::_exit(127);
        }
        ::close(pipe[1]);
        // The app prints its own lines too; the mark is the one that matters. However much it
        // prints, the wait ends at one deadline for the whole start.
        std::string seen;
        bool painted = false;
        char buffer[4096];
        pollfd entry{pipe[0], POLLIN, 0};
        const auto deadline = start + kStartLimit;
        auto left = [&] {
            return static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        };
        while (!painted && left() > 0 && ::poll(&entry, 1, left()) > 0) {
            const ssize_t got = ::read(pipe[0], buffer, sizeof(buffer));
            if (got <= 0) break;
            seen.append(buffer, got);
            painted = seen.find("first-frame-painted\n") != std::string::npos;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Killed, not quit: the next copy must not wait for a hand-back this daemon does not need.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipe[0]);
        if (!painted) {
            state.SkipWithError("the app painted no frame");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(AppStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--as-app") == 0) {
        return quillmar::shell::QuillmarAppMain::run(1, argv, {.firstFramePainted = [] {
                                                         std::fputs("first-frame-painted\n", stdout);
                                                         std::fflush(stdout);
                                                     }});
    }
    gSelf = fs::read_symlink("/proc/self/exe").string();
    char pattern[] = "/tmp/quillmar-startup-XXXXXX";
    gRoot = ::mkdtemp(pattern);
    fs::create_directories(gRoot / "tmp");
    int status = 0;
    {
        AnsweringDaemon daemon(gRoot / "tmp/quillmar_daemon.sock");
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    fs::remove_all(gRoot);
    return status;
}
