/*
 * Builds the keep-awake controller with its shield, virtual displays and log on simulated
 * services, and drives them without threads or real time. Work waits in hand-run queues until
 * settle() runs them, and advance() moves the shared clock in small steps so that timers fall due
 * in order. Tests then read the outcome from the simulations, the console or the log file, which
 * is read afresh on each query.
 */
#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quillmar::testing {
namespace {

// Returns the path so that it can be used in a member initialiser; the chmod makes the mode
// independent of the umask.
std::filesystem::path privateFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

// Members are built in the order the header declares them, not in the order of this list. The
// queues, simulations and runtimeFolder must stay declared above the objects that use them.
KeepAwakeFixture::KeepAwakeFixture()
    : runtimeFolder(privateFolder(dir / "run")),
      log({.file = dir / "Logs" / "quillmar_app.log"}, clock),
      shield({.mainQueue = mainQueue,
              .signalQueue = signalQueue,
              .displays = displays,
              .windows = windows,
              .log = log,
              .releaseSignalPath = runtimeFolder / power::SafetyLockShieldController::releaseSignalFileName}),
      virtualDisplays(displays, console.console()),
      keepAwake({.mainQueue = mainQueue,
                 .powerQueue = powerQueue,
                 .lidQueue = lidQueue,
                 .toolQueue = toolQueue,
                 .assertions = assertions,
                 .clamshell = lid,
                 .screenLock = screenLock,
                 .processes = processes,
                 .defaults = defaults,
                 .shield = shield,
                 .virtualDisplays = virtualDisplays,
                 .settings = settings,
                 .log = log,
                 .console = console.console()}) {
    processes.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited(""); });
}

void KeepAwakeFixture::settle() {
    for (int round = 0; round < 1000; ++round) {
        std::size_t ran = 0;
        // Work on one queue may post to another that already ran in this round, such as an answer
        // from power to main, so only a full round without work means idle.
        for (platform::ManualQueue* queue : queues) ran += queue->runUntilIdle();
        if (ran == 0) return;
    }
    FAIL() << "the queues never settled";
}

void KeepAwakeFixture::advance(std::chrono::milliseconds by) {
    constexpr std::chrono::milliseconds step(50);
    // Pending work runs before the clock moves, so timers it sets count from the present time.
    settle();
    for (std::chrono::milliseconds moved(0); moved < by; moved += step) {
        // The last step is cut to fit: 120 ms moves as 50, 50 and 20.
        clock.advance(std::min(step, by - moved));
        settle();
    }
}

void KeepAwakeFixture::setLid(bool closed) {
    lid.setClosed(closed);
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(power::DarkKeepAlive::lidSampleInterval));
}

std::string KeepAwakeFixture::logText() const {
    std::ifstream in(log.file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t KeepAwakeFixture::logCount(const std::string& text) const {
    const std::string all = logText();
    std::size_t count = 0;
    // Matches do not overlap, and the text must not be empty, or the search would never move on.
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
    return count;
}

std::size_t KeepAwakeFixture::pmsetCalls() const {
    std::size_t count = 0;
    for (const auto& request : processes.requests()) {
        // The arguments must match exactly; other pmset calls are not counted.
        if (request.executable == "/usr/bin/pmset" && request.arguments == std::vector<std::string>{"displaysleepnow"})
            ++count;
    }
    return count;
}

void KeepAwakeFixture::createReleaseSignal() const {
    // The temporary stream closes at the end of the statement, so the content is on file when this
    // returns.
    std::ofstream(shield.releaseSignalPath()) << "lift";
}

}  // namespace quillmar::testing
