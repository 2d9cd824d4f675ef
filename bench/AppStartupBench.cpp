// The app's three costs beside a bare Qt window started the same way (offscreen, one process
// per start), in one run, with a daemon that answers at once and the simulated laptop
// (quillmar-hwsim) whose SMC, battery and system figures the app reads as on the machine:
//   - from the start of the process to the first painted frame of its window (goal: within 2x
//     the bare window; under 300 ms), and, for the app, to its pages on screen (shown once the
//     onboarding gate's first readiness look has answered);
//   - resident memory once every page of the window, the workbench's included, has been shown
//     (goal: under 60 MB);
//   - CPU while the window sits on each page doing nothing (goal: under 0.25 % of a core on every
//     page), and how often its threads were woken meanwhile, beside the bare window sitting as long;
//   - the same on the power page over a battery history of 100,000 lines (the file the page
//     appends to and reads back), in a walk of its own so the history's memory is not counted
//     in the figure above.
// The goals beside the bare window: first frame within 1.2x, pages within 1.5x, memory within 1.5x.
// Each start runs this program again, as the app (the same entry the Quillmar program runs) or
// as the bare window, in a private host root where onboarding is done, and stops the clock when
// the child says its window has been painted.
//
//   app_startup_bench [benchmark flags]      measures and prints the summary table
//   QUILLMAR_BENCH_IDLE_SECONDS=5 app_startup_bench    a shorter idle sample on each page (20 s unless told)
//   QUILLMAR_BENCH_PAGES=settings app_startup_bench    the walk on these pages only
//   QUILLMAR_BENCH_HISTORY_LINES=0 app_startup_bench   no walk over a long battery history
//   QUILLMAR_BENCH_THREADS=1 app_startup_bench    each thread's wake-ups on each idle page
//   QUILLMAR_BENCH_SMAPS=/tmp/app.smaps app_startup_bench   the app's mappings at the memory figure
//   QUILLMAR_BENCH_WRAPPER="heaptrack -o /tmp/app" app_startup_bench   the app's walk under a tool
//   app_startup_bench --as-app | --as-bare [--walk]     (what each start runs; the app with
//                                                       --until-pages also says when its pages show)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/QuillmarAppMain.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "platform/core/HostRoot.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A daemon that admits the production app and says "ok" to everything else, at once. It counts
// what it is asked, so the summary can say how often the app reads the event log.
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

    std::int64_t count(const std::string& command) const { return counts_[index(command)].load(); }
    void resetCounts() {
        for (auto& count : counts_) count = 0;
    }

private:
    static constexpr const char* kCounted[] = {"app_heartbeat", "get_evidence_events", "get_status"};
    static std::size_t index(const std::string& command) {
        for (std::size_t at = 0; at < std::size(kCounted); ++at)
            if (command == kCounted[at]) return at;
        return std::size(kCounted);
    }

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
            ++counts_[index(command)];
            nlohmann::json reply = {{"status", "ok"}};
            if (command == "get_runtime_ownership") {
                reply = {{"status", "ok"}, {"channel", "production"}, {"transition_fenced", false}};
            }
            const std::string text = reply.dump();
            // A copy killed at its first frame may have gone before its answer: that must not
            // end this process.
            [[maybe_unused]] auto sent = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::atomic<std::int64_t> counts_[std::size(kCounted) + 1]{};
};

// Far beyond any start worth measuring: an app that paints nothing by then has failed.
constexpr std::chrono::seconds kStartLimit{30};
// How long a page is left to settle after it is shown, before its idle CPU is sampled.
constexpr int kSettleMilliseconds = 2000;

// The app's slowest regular work (the battery history's refresh) comes every ten seconds: a
// sample much shorter than two of those measures where it falls, not what the page costs.
int idleSeconds() {
    const char* value = std::getenv("QUILLMAR_BENCH_IDLE_SECONDS");
    const int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : 20;
}

std::string gSelf;
fs::path gRoot;
AnsweringDaemon* gDaemon = nullptr;

// --- The child: the app or the bare window, and what it reports on its standard output. ---

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

double cpuSeconds() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// How often the process's threads went to sleep and were woken: on a quiet virtual machine
// each wake-up costs far more CPU than on a busy one, so this count explains idle figures that
// move with the machine's load while the work done stays the same.
long wakeUps() {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    return self.ru_nvcsw;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// QUILLMAR_BENCH_SMAPS=FILE: the mappings behind the memory figure, kept for a closer look
// (which fonts, libraries and how much heap), written when the figure is taken.
void keepMappings(const std::string& suffix = "") {
    const char* target = std::getenv("QUILLMAR_BENCH_SMAPS");
    if (!target || !*target) return;
    std::ifstream from("/proc/self/smaps");
    std::ofstream(target + suffix) << from.rdbuf();
}

// Runs `steps` one after the other on the event loop, each after the delay it names.
struct Sequence {
    std::vector<std::pair<int, std::function<void()>>> steps;
    std::size_t next = 0;
    void run() {
        if (next >= steps.size()) return;
        const auto& [delay, work] = steps[next];
        QTimer::singleShot(delay, [this, work = work] {
            ++next;
            work();
            run();
        });
    }
};

// Counts the paints of each kind of widget, for QUILLMAR_BENCH_PAINTS=1: which widgets paint
// while nothing changes on screen.
class PaintCounter final : public QObject {
public:
    std::map<std::string, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            std::string name = watched->metaObject()->className();
            if (!watched->objectName().isEmpty()) name += "#" + watched->objectName().toStdString();
            if (widget && widget->parentWidget())
                name += " in " + std::string(widget->parentWidget()->metaObject()->className());
            ++counts[name];
        }
        return false;
    }
};

PaintCounter* paintCounter() {
    static PaintCounter* counter = [] {
        if (!std::getenv("QUILLMAR_BENCH_PAINTS")) return static_cast<PaintCounter*>(nullptr);
        auto* made = new PaintCounter;
        qApp->installEventFilter(made);
        return made;
    }();
    return counter;
}

// Each thread's wake-ups and time on a processor, by thread id, for QUILLMAR_BENCH_THREADS=1: which
// thread wakes while a page sits idle.
struct ThreadCounts {
    std::string name;
    long wakes = 0;
    long long runNanoseconds = 0;
};

std::map<std::string, ThreadCounts> threadCounts() {
    std::map<std::string, ThreadCounts> counts;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ThreadCounts thread;
        std::ifstream(entry.path() / "comm") >> thread.name;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) thread.wakes = std::atol(line.c_str() + 24);
        // Its time on a processor in nanoseconds, the first figure.
        std::ifstream(entry.path() / "schedstat") >> thread.runNanoseconds;
        counts[entry.path().filename().string()] = thread;
    }
    return counts;
}

void printThreadCounts(const std::string& page, const std::map<std::string, ThreadCounts>& before) {
    std::vector<std::pair<double, std::string>> lines;
    for (const auto& [id, now] : threadCounts()) {
        const auto found = before.find(id);
        const ThreadCounts then = found == before.end() ? ThreadCounts{} : found->second;
        const double wakes = static_cast<double>(now.wakes - then.wakes) / idleSeconds();
        const double percent =
            static_cast<double>(now.runNanoseconds - then.runNanoseconds) / 1e9 / idleSeconds() * 100;
        if (wakes <= 0 && percent <= 0) continue;
        char line[160];
        std::snprintf(line, sizeof(line), "threads on %s: %6.2f wake-ups/s %6.3f %% %s (%s)\n", page.c_str(), wakes,
                      percent, now.name.c_str(), id.c_str());
        lines.emplace_back(wakes, line);
    }
    std::sort(lines.rbegin(), lines.rend());
    for (const auto& [wakes, line] : lines) std::fputs(line.c_str(), stderr);
}

bool countingThreads() {
    return std::getenv("QUILLMAR_BENCH_THREADS") != nullptr;
}

// The idle sample: CPU over `idleSeconds()` while nothing is asked of the window.
void sampleIdle(Sequence& sequence, const std::string& name) {
    auto start = std::make_shared<std::pair<double, long>>();
    auto threads = std::make_shared<std::map<std::string, ThreadCounts>>();
    sequence.steps.push_back({kSettleMilliseconds, [start, threads] {
                                  if (auto* counter = paintCounter()) counter->counts.clear();
                                  if (countingThreads()) *threads = threadCounts();
                                  *start = {cpuSeconds(), wakeUps()};
                              }});
    sequence.steps.push_back({idleSeconds() * 1000, [start, threads, name] {
                                  const double percent = (cpuSeconds() - start->first) / idleSeconds() * 100.0;
                                  const double wakes = static_cast<double>(wakeUps() - start->second) / idleSeconds();
                                  say("idle " + name + " " + std::to_string(percent) + " " + std::to_string(wakes));
                                  if (auto* counter = paintCounter()) {
                                      for (const auto& [widget, count] : counter->counts)
                                          std::fprintf(stderr, "paints on %s: %d %s\n", name.c_str(), count,
                                                       widget.c_str());
                                  }
                                  if (countingThreads()) printThreadCounts(name, *threads);
                              }});
}

Sequence gSequence;

// After the first frame: every page shown once (the workbench's routes included), the memory
// then, and each page left idle in turn.
void walkPages(quillmar::shell::MainSplitView* split);

// The gate in front of the pages opens once its readiness checks have come back.
void walkApp(quillmar::shell::DashboardWindow& window, int triesLeft = 200) {
    if (auto* split = window.rootView()->mainSplitView()) return walkPages(split);
    if (triesLeft == 0) return say("walk-failed the window stayed on onboarding");
    QTimer::singleShot(100, [&window, triesLeft] { walkApp(window, triesLeft - 1); });
}

void walkPages(quillmar::shell::MainSplitView* split) {
    std::vector<std::string> pages;
    for (const auto* button : split->sidebar()->pageButtons()) pages.push_back(button->itemId());
    pages.push_back("settings");
    // QUILLMAR_BENCH_PAGES=settings,dashboard: only these, to look at one page's idle closely.
    if (const char* only = std::getenv("QUILLMAR_BENCH_PAGES"); only && *only) {
        const std::string wanted = std::string(",") + only + ",";
        std::erase_if(pages,
                      [&](const std::string& page) { return wanted.find("," + page + ",") == std::string::npos; });
    }
    for (const auto& page : pages) gSequence.steps.push_back({500, [split, page] { split->router().select(page); }});
    gSequence.steps.push_back({kSettleMilliseconds, [] {
                                   say("rss-kb " + std::to_string(residentKilobytes()));
                                   keepMappings();
                               }});
    for (const auto& page : pages) {
        gSequence.steps.push_back({0, [split, page] {
                                       split->router().select(page);
                                       say("page " + page);
                                   }});
        sampleIdle(gSequence, page);
    }
    gSequence.steps.push_back({0, [] { say("walk-done"); }});
    gSequence.run();
}

// A window of the app's size that paints its background and nothing else.
class BareWindow final : public QWidget {
public:
    explicit BareWindow(std::function<void()> painted) : painted_(std::move(painted)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), palette().window());
        if (painted_) std::exchange(painted_, nullptr)();
    }

private:
    std::function<void()> painted_;
};

int runBare(int argc, char** argv, bool walk) {
    QApplication app(argc, argv);
    BareWindow window([walk] {
        QMetaObject::invokeMethod(
            qApp,
            [walk] {
                say("first-frame-painted");
                if (!walk) return;
                gSequence.steps.push_back({kSettleMilliseconds, [] {
                                               say("rss-kb " + std::to_string(residentKilobytes()));
                                               keepMappings(".bare");
                                           }});
                sampleIdle(gSequence, "bare");
                gSequence.steps.push_back({0, [] { say("walk-done"); }});
                gSequence.run();
            },
            Qt::QueuedConnection);
    });
    window.resize(1200, 720);
    window.show();
    return QApplication::exec();
}

// The pages behind the onboarding gate, which shows them once its first readiness look has
// answered: said when the main view is on screen.
void sayWhenPagesShown(quillmar::shell::DashboardWindow& window) {
    auto* timer = new QTimer(&window);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, timer] {
        auto* split = window.rootView()->mainSplitView();
        if (!split || !split->isVisible()) return;
        timer->stop();
        say("pages-shown");
    });
    timer->start();
}

int runApp(char** argv, bool walk, bool untilPages) {
    // As the app's own main does.
    quillmar::shared::DaemonConnector::start("Quillmar", quillmar::platform::HostRoot::fromEnvironment().resolve(
                                                             quillmar::shared::DaemonSocketExchange::kMacPath));
    return quillmar::shell::QuillmarAppMain::run(1, argv, {.firstFramePainted = [walk, untilPages](auto& window) {
                                                     say("first-frame-painted");
                                                     if (untilPages) sayWhenPagesShown(window);
                                                     if (walk) walkApp(window);
                                                 }});
}

// --- The parent. ---

// A host root the app starts in without onboarding: the language chosen, and the battery
// helper in place (its tool signed, its rule written, and a sudo that lets its probe pass).
void prepareRoot(const fs::path& root) {
    for (const char* folder : {"tmp", "usr/local/quillmar/trust", "usr/bin", "private/etc/sudoers.d",
                               "Library/Application Support/Quillmar"})
        fs::create_directories(root / folder);
    const auto install = [&](const fs::path& from, const std::string& to, fs::perms mode) {
        fs::copy_file(from, root / to, fs::copy_options::overwrite_existing);
        fs::permissions(root / to, mode);
    };
    constexpr auto kProgram = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
    constexpr auto kFile =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    install(QUILLMAR_BENCH_SMC_TOOL, "usr/local/quillmar/smc", kProgram);
    install(std::string(QUILLMAR_BENCH_SMC_TOOL) + ".qmsig", "usr/local/quillmar/smc.qmsig", kFile);
    install(QUILLMAR_BENCH_BATTERY_TOOL, "usr/local/quillmar/battery", kProgram);
    install(QUILLMAR_BENCH_PUBLIC_KEY, "usr/local/quillmar/trust/publisher.pub", kFile);
    std::ofstream(root / "usr/bin/sudo") << "#!/bin/sh\nexit 0\n";
    fs::permissions(root / "usr/bin/sudo", kProgram);
    std::ofstream(root / "private/etc/sudoers.d/battery") << "ALL ALL = (root) NOPASSWD: /usr/local/quillmar/smc\n";
    // The app's defaults, in the home a private host root gives its user.
    const nlohmann::json defaults = {{"quillmar.onboarding.languageCompleted.v1", true}, {"selectedLanguage", "en"}};
    fs::create_directories(root / "Users/user/Library/Preferences");
    std::ofstream(root / "Users/user/Library/Preferences/com.fernhollow.Quillmar.json") << defaults.dump();
}

// The power page's battery history, "battery-telemetry.jsonl", with `lines` samples ending now
// and spread over the last twelve hours, in the format the app writes.
fs::path historyPath() {
    return gRoot / "Users/user/Library/Application Support/Quillmar/battery-telemetry.jsonl";
}

void writeHistory(long lines) {
    fs::create_directories(historyPath().parent_path());
    std::ofstream out(historyPath(), std::ios::binary | std::ios::trunc);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const double span = 12 * 3600.0;
    for (long line = 0; line < lines; ++line) {
        const std::time_t at = now - static_cast<std::time_t>(span * (lines - line) / lines);
        char stamp[32];
        std::tm utc{};
        ::gmtime_r(&at, &utc);
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
        out << "{\"timestamp\":\"" << stamp << "\",\"percent\":" << 40 + line % 50
            << ",\"temperature\":" << 30 + (line % 7) * 0.5 << ",\"isCharging\":" << (line % 2 ? "true" : "false")
            << "}\n";
    }
}

long historyLines() {
    const char* value = std::getenv("QUILLMAR_BENCH_HISTORY_LINES");
    return value ? std::atol(value) : 100'000;
}

struct Child {
    pid_t pid = -1;
    int output = -1;
};

fs::path hwsimSocket() {
    return gRoot / "tmp/hwsim.sock";
}

// The simulated laptop, in a process of its own as beside the real app: without an SMC to
// answer, every sensor pass of the app would fail at once and cost next to nothing.
pid_t startSimulator() {
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        const std::string socket = hwsimSocket().string();
        ::execl(QUILLMAR_BENCH_HWSIM, QUILLMAR_BENCH_HWSIM, "serve", "--socket", socket.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int tries = 0; child > 0 && tries < 500 && !fs::exists(hwsimSocket()); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(hwsimSocket())) std::fprintf(stderr, "the simulator did not start\n");
    return child;
}

Child start(const std::vector<std::string>& arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        if (!std::getenv("QUILLMAR_BENCH_PAINTS") && !countingThreads()) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::setenv("QUILLMAR_ROOT", gRoot.c_str(), 1);
        ::setenv("QUILLMAR_HWSIM_SOCKET", hwsimSocket().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QUILLMAR_BENCH_WRAPPER="heaptrack -o /tmp/app": the app's walk run under a tool.
        std::vector<std::string> copies;
        const char* wrapper = std::getenv("QUILLMAR_BENCH_WRAPPER");
        const bool wrapped = wrapper && *wrapper && arguments.front() == "--as-app" && arguments.size() > 1;
        if (wrapped) {
            std::istringstream words(wrapper);
            for (std::string word; words >> word;) copies.push_back(word);
        }
        copies.push_back(gSelf);
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv.front(), argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    return {child, pipe[0]};
}

// Reads the child's lines until one starts with `until` or the deadline passes; the child is
// killed then, not quit: the next copy must not wait for a hand-back this daemon does not need.
std::vector<std::string> readUntil(Child child, const std::string& until, Clock::time_point deadline) {
    std::string seen;
    std::vector<std::string> lines;
    char buffer[4096];
    pollfd entry{child.output, POLLIN, 0};
    const auto left = [&] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    bool done = false;
    while (!done && left() > 0 && ::poll(&entry, 1, left()) > 0) {
        const ssize_t got = ::read(child.output, buffer, sizeof(buffer));
        if (got <= 0) break;
        seen.append(buffer, got);
        for (std::size_t end; (end = seen.find('\n')) != std::string::npos; seen.erase(0, end + 1)) {
            lines.push_back(seen.substr(0, end));
            if (lines.back().rfind(until, 0) == 0) done = true;
        }
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.output);
    if (!done) lines.clear();
    return lines;
}

std::map<std::string, std::vector<double>> gFirstFrames;

void startToFirstFrame(benchmark::State& state, const std::string& mode,
                       const std::string& until = "first-frame-painted", const std::string& key = "") {
    for (auto _ : state) {
        const auto begin = Clock::now();
        std::vector<std::string> arguments{mode};
        if (until == "pages-shown") arguments.push_back("--until-pages");
        const auto lines = readUntil(start(arguments), until, begin + kStartLimit);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (lines.empty()) {
            state.SkipWithError("no frame was painted");
            break;
        }
        state.SetIterationTime(seconds);
        gFirstFrames[key.empty() ? mode : key].push_back(seconds * 1000);
    }
}

void AppStartToFirstFrame(benchmark::State& state) {
    startToFirstFrame(state, "--as-app");
}
void BareWindowStartToFirstFrame(benchmark::State& state) {
    startToFirstFrame(state, "--as-bare");
}
BENCHMARK(BareWindowStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// The first frame is the window itself; the pages follow once the gate's readiness look answered.
void AppStartToPagesShown(benchmark::State& state) {
    startToFirstFrame(state, "--as-app", "pages-shown", "pages");
}
BENCHMARK(AppStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(AppStartToPagesShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct IdleSample {
    std::string page;
    double percent = 0;
    double wakesPerSecond = 0;
};

struct Walked {
    double rssMegabytes = 0;
    std::vector<IdleSample> idle;
    bool ok = false;
};

Walked walk(const std::string& mode, int pages, const char* only = nullptr) {
    const auto deadline = Clock::now() + kStartLimit +
                          std::chrono::milliseconds((pages + 2) * (kSettleMilliseconds + 1500 + idleSeconds() * 1000));
    Walked walked;
    // The child takes its pages from the environment it inherits.
    const char* before = std::getenv("QUILLMAR_BENCH_PAGES");
    const std::string kept = before ? before : "";
    if (only) ::setenv("QUILLMAR_BENCH_PAGES", only, 1);
    const Child child = start({mode, "--walk"});
    if (only) {
        if (before)
            ::setenv("QUILLMAR_BENCH_PAGES", kept.c_str(), 1);
        else
            ::unsetenv("QUILLMAR_BENCH_PAGES");
    }
    for (const auto& line : readUntil(child, "walk-", deadline)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "rss-kb") {
            long kilobytes = 0;
            words >> kilobytes;
            walked.rssMegabytes = kilobytes / 1024.0;
        } else if (kind == "idle") {
            IdleSample sample;
            words >> sample.page >> sample.percent >> sample.wakesPerSecond;
            walked.idle.push_back(sample);
        } else if (kind == "walk-done") {
            walked.ok = true;
        } else if (kind == "walk-failed") {
            std::fprintf(stderr, "%s: %s\n", mode.c_str(), line.c_str());
        }
    }
    return walked;
}

void printSummary() {
    const Walked bare = walk("--as-bare", 1);
    gDaemon->resetCounts();
    const auto walkStart = Clock::now();
    const Walked app = walk("--as-app", 12);
    const double walkSeconds = std::chrono::duration<double>(Clock::now() - walkStart).count();
    const long long logReads = gDaemon->count("get_evidence_events");
    const long long heartbeats = gDaemon->count("app_heartbeat");
    const long long statusReads = gDaemon->count("get_status");
    const long lines = historyLines();
    Walked longHistory;
    if (lines > 0) {
        writeHistory(lines);
        longHistory = walk("--as-app", 1, "power");
        fs::remove(historyPath());
    }
    const double appFrame = median(gFirstFrames["--as-app"]);
    const double bareFrame = median(gFirstFrames["--as-bare"]);
    const IdleSample bareIdle = bare.idle.empty() ? IdleSample{} : bare.idle.front();

    std::printf("\n| measure | app | bare Qt window, same run | ratio | goal |\n|---|---|---|---|---|\n");
    std::printf("| start to first frame (median of %zu) | %.0f ms | %.0f ms | %.2fx | <= 1.2x |\n",
                gFirstFrames["--as-app"].size(), appFrame, bareFrame, bareFrame > 0 ? appFrame / bareFrame : 0.0);
    const double appPages = median(gFirstFrames["pages"]);
    std::printf("| start to the pages shown (median of %zu) | %.0f ms | %.0f ms | %.2fx | <= 1.5x |\n",
                gFirstFrames["pages"].size(), appPages, bareFrame, bareFrame > 0 ? appPages / bareFrame : 0.0);
    if (!app.ok || !bare.ok) {
        std::printf("| the walk | %s | %s | | |\n", app.ok ? "done" : "FAILED", bare.ok ? "done" : "FAILED");
        return;
    }
    std::printf("| resident memory, every page shown once | %.1f MB | %.1f MB | %.2fx | <= 1.5x |\n", app.rssMegabytes,
                bare.rssMegabytes, app.rssMegabytes / bare.rssMegabytes);
    const auto idleRow = [&](const IdleSample& sample, const std::string& what) {
        std::printf("| idle on %s (%d s) | %.2f %%, %.1f wake-ups/s | %.2f %%, %.1f wake-ups/s | | < 0.25 %% |\n",
                    what.c_str(), idleSeconds(), sample.percent, sample.wakesPerSecond, bareIdle.percent,
                    bareIdle.wakesPerSecond);
    };
    for (const auto& sample : app.idle) idleRow(sample, sample.page);
    if (lines > 0) {
        if (longHistory.ok && !longHistory.idle.empty())
            idleRow(longHistory.idle.front(), "power, " + std::to_string(lines) + "-line battery history");
        else
            std::printf("| the walk over a %ld-line battery history | FAILED | | | |\n", lines);
    }
    std::printf(
        "| daemon asked during the walk (%.0f s) | %lld event log reads, %lld heartbeats, %lld status reads "
        "| | | |\n",
        walkSeconds, logReads, heartbeats, statusReads);
}

}  // namespace

int main(int argc, char** argv) {
    const auto has = [&](const char* flag) {
        for (int at = 1; at < argc; ++at)
            if (std::strcmp(argv[at], flag) == 0) return true;
        return false;
    };
    if (has("--as-app")) return runApp(argv, has("--walk"), has("--until-pages"));
    if (has("--as-bare")) return runBare(1, argv, has("--walk"));
    gSelf = fs::read_symlink("/proc/self/exe").string();
    char pattern[] = "/tmp/quillmar-startup-XXXXXX";
    gRoot = ::mkdtemp(pattern);
    prepareRoot(gRoot);
    const pid_t simulator = startSimulator();
    {
        AnsweringDaemon daemon(gRoot / "tmp/quillmar_daemon.sock");
        gDaemon = &daemon;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        printSummary();
        gDaemon = nullptr;
    }
    if (simulator > 0) {
        ::kill(simulator, SIGTERM);
        ::waitpid(simulator, nullptr, 0);
    }
    fs::remove_all(gRoot);
    return 0;
}
