#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/hwsim/SimulatedMachine.h"

namespace quillmar::platform {

// Owns the simulated time: before every access the machine is advanced by the uptime that
// passed (times the time scale) unless the clock is paused. Nothing runs between requests,
// so with a manual clock the simulation is fully deterministic.
class SimulationDriver {
public:
    // A host that slept for days does not make the simulator crunch through them.
    static constexpr double kMaxCatchUpSeconds = 24 * 3600;

    SimulationDriver(SimulatedMachine& machine, const Clock& clock, double timeScale = 1.0);

    // Runs `fn` on the machine, brought up to date first, under the driver's lock.
    template <class F>
    auto withMachine(F&& fn) {
        std::lock_guard lock(mutex_);
        catchUp();
        return std::forward<F>(fn)(machine_);
    }

    void pause();
    void resume();
    // Advances the simulation by `seconds` whether or not the clock is paused.
    void advance(double seconds);
    bool paused() const;
    double timeScale() const { return timeScale_; }
    nlohmann::json clockStatus() const;

private:
    void catchUp();

    SimulatedMachine& machine_;
    const Clock& clock_;
    const double timeScale_;
    mutable std::mutex mutex_;
    Clock::Duration lastUptime_;
    bool paused_ = false;
};

}  // namespace quillmar::platform
