/*
 * Puts a shield on the built-in displays and takes it down on request or when a signal file
 * appears. Showing first releases a shield that is up, then opens the windows and starts a timer
 * on the signal queue. When the timer finds the file, it passes the release to the main queue,
 * where the controller's state is changed. panels_ is the number of windows up, 0 meaning no
 * shield, while shieldGeneration_ and signalWatch_ let a late release be recognised as meant for
 * an earlier shield.
 */
#include "Quillmar/Power/KeepAwake/SafetyLockShieldController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

namespace quillmar::power {
namespace {

using namespace std::chrono_literals;

// The signal is polled, so a release can lag behind the file by about this long.
constexpr auto kReleaseSignalInterval = 500ms;

const char* shownFlag(bool value) {
    return value ? "true" : "false";
}

// A coordinate as the system writes one: the shortest exact digits, "1512.0" for whole numbers.
std::string coordinate(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // 1512 becomes "1512.0" and 0.5 stays as it is. Looking for "e" and "n" leaves exponents,
    // "inf" and "nan" without a suffix.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string frameDescription(const platform::DisplayFrame& frame) {
    return "(" + coordinate(frame.x) + ", " + coordinate(frame.y) + ", " + coordinate(frame.width) + ", " +
           coordinate(frame.height) + ")";
}

// If the displays cannot be listed the result is empty, as if there were none; displays without a
// screen name are left out.
std::vector<platform::OnlineDisplay> screensOf(platform::Displays& displays) {
    std::vector<platform::OnlineDisplay> screens;
    for (auto& display : displays.onlineDisplays().value_or(std::vector<platform::OnlineDisplay>{})) {
        if (display.screenName) screens.push_back(std::move(display));
    }
    return screens;
}

}  // namespace

SafetyLockShieldController::SafetyLockShieldController(Environment environment) : env_(std::move(environment)) {}

SafetyLockShieldController::~SafetyLockShieldController() {
    stopReleaseSignalMonitor();
}

std::string SafetyLockShieldController::screenSnapshot(const std::vector<platform::OnlineDisplay>& displays) {
    std::string snapshot;
    for (const auto& display : displays) {
        if (!snapshot.empty()) snapshot += ",";
        snapshot += std::to_string(display.id) + ":builtin=" + shownFlag(display.builtIn) +
                    ":online=true:frame=" + frameDescription(display.frame);
    }
    return snapshot;
}

// Accepts a regular file of the current user in a folder of the same user that neither group nor
// others may write to. A folder of mode 0755 passes; 0775 fails, as 0775 & 022 is 020. lstat makes
// a symbolic link fail in either place.
bool SafetyLockShieldController::isTrustedReleaseSignal(const std::filesystem::path& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) return false;
    struct stat folder {};
    const auto parent = path.parent_path();
    return ::lstat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() &&
           (folder.st_mode & 022) == 0;
}

bool SafetyLockShieldController::showBuiltInDisplayShieldOnce(const std::string& reason) {
    // Done before the screens are looked up, so a call that finds no built-in display still ends
    // the old shield.
    releaseShieldLocked("replace existing shield before show");
    const auto screens = screensOf(env_.displays);
    std::vector<platform::OnlineDisplay> builtIn;
    for (const auto& screen : screens) {
        if (screen.builtIn) builtIn.push_back(screen);
    }
    if (builtIn.empty()) {
        appendDebugLog("SafetyLockShield: no built-in display found reason=" + reason +
                       " screens=" + screenSnapshot(screens));
        return false;
    }
    const std::uint64_t generation = ++shieldGeneration_;
    panels_ = env_.windows.show(builtIn);
    startReleaseSignalMonitor();
    appendDebugLog("SafetyLockShield: shown on built-in displays count=" + std::to_string(panels_) +
                   " generation=" + std::to_string(generation) + " reason=" + reason);
    return panels_ > 0;
}

void SafetyLockShieldController::releaseShield(const std::string& reason) {
    releaseShieldLocked(reason);
}

// For releases set up in advance: one made for generation 3 that arrives when generation 4 is up
// is logged and leaves the newer shield alone.
void SafetyLockShieldController::releaseShieldIfCurrent(const std::string& reason, std::uint64_t generation) {
    if (generation == shieldGeneration_) {
        releaseShieldLocked(reason + " generation=" + std::to_string(generation));
        return;
    }
    appendDebugLog("SafetyLockShield: skipped stale release generation=" + std::to_string(generation) +
                   " current=" + std::to_string(shieldGeneration_) + " reason=" + reason);
}

void SafetyLockShieldController::releaseShieldLocked(const std::string& reason) {
    // Makes a repeated release do nothing, without a second log line.
    if (panels_ == 0) return;
    env_.windows.hide();
    panels_ = 0;
    stopReleaseSignalMonitor();
    appendDebugLog("SafetyLockShield: released reason=" + reason);
}

void SafetyLockShieldController::startReleaseSignalMonitor() {
    stopReleaseSignalMonitor();
    // Only a signal made after this shield appeared counts.
    ::unlink(env_.releaseSignalPath.c_str());
    const std::uint64_t watch = ++signalWatch_;
    // The callback runs on the signal queue, so it works on its own copies of path and watch
    // number and touches no member. It holds the controller weakly, but the main queue by
    // reference, which must outlive the timer.
    releaseTimer_ = std::make_unique<platform::RepeatingTimer>(
        env_.signalQueue, kReleaseSignalInterval,
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue, path = env_.releaseSignalPath, watch] {
            if (!isTrustedReleaseSignal(path)) return;
            ::unlink(path.c_str());
            // The file is removed before this, so the next tick does not find the same signal
            // again.
            mainQueue.async([weak, watch] {
                Anchor::with(weak, [&](SafetyLockShieldController& self) {
                    // Seen by the watch of an earlier shield: that shield is gone already.
                    if (watch != self.signalWatch_ || !self.releaseTimer_) return;
                    self.releaseShieldLocked("release signal file (timer fallback)");
                });
            });
        });
    releaseTimer_->start();
}

// A release already waiting on the main queue is not withdrawn by this; it finds the timer gone or
// the watch number changed, and returns.
void SafetyLockShieldController::stopReleaseSignalMonitor() {
    if (releaseTimer_) releaseTimer_->stop();
    releaseTimer_.reset();
}

}  // namespace quillmar::power
