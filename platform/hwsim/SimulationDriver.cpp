/*
 * Turns elapsed uptime into simulation steps on demand: pausing, resuming and advancing first
 * settle the time since the last call through catchUp(), then act. One mutex guards the machine,
 * the last uptime and the paused flag; catchUp() takes no lock itself, so its callers must hold
 * it.
 */
#include "platform/hwsim/SimulationDriver.h"

#include <algorithm>

namespace quillmar::platform {

SimulationDriver::SimulationDriver(SimulatedMachine& machine, const Clock& clock, double timeScale)
    : machine_(machine), clock_(clock), timeScale_(timeScale > 0 ? timeScale : 1.0), lastUptime_(clock.uptime()) {}

void SimulationDriver::catchUp() {
    const auto now = clock_.uptime();
    const double elapsed = std::chrono::duration<double>(now - lastUptime_).count();
    // Moved forward even while paused, so a paused span is dropped, not simulated on resume.
    lastUptime_ = now;
    if (paused_ || elapsed <= 0) return;
    machine_.step(std::min(elapsed * timeScale_, kMaxCatchUpSeconds));
}

void SimulationDriver::pause() {
    std::lock_guard lock(mutex_);
    catchUp();
    paused_ = true;
}

void SimulationDriver::resume() {
    std::lock_guard lock(mutex_);
    catchUp();
    paused_ = false;
}

void SimulationDriver::advance(double seconds) {
    std::lock_guard lock(mutex_);
    catchUp();
    machine_.step(std::min(seconds, kMaxCatchUpSeconds));
}

bool SimulationDriver::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

nlohmann::json SimulationDriver::clockStatus() const {
    std::lock_guard lock(mutex_);
    return {{"paused", paused_}, {"time_scale", timeScale_}};
}

}  // namespace quillmar::platform
