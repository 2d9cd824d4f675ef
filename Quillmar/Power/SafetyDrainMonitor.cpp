/*
 * Turns the daemon's power policy state into the drain's state, countdown and target label, and
 * announces each change to subscribers. Readings are handed in from outside or fetched by the
 * monitor's own poll, and both end in updateSafetyDrainFromPower(). Ticks come only between
 * start() and stop().
 */
#include "Quillmar/Power/SafetyDrainMonitor.h"

#include <utility>

namespace quillmar::power {

SafetyDrainMonitor::SafetyDrainMonitor(PowerDaemonLink& daemon, platform::DispatchQueue& mainQueue)
    : daemon_(daemon), timer_(mainQueue, tickInterval, [this] { tick(); }) {}

base::Subscription SafetyDrainMonitor::subscribe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

std::string_view SafetyDrainMonitor::stateCode(State state) {
    switch (state) {
        case State::off:
            return "off";
        case State::active:
            return "active";
        case State::waiting:
            return "waiting";
        case State::idle:
            return "idle";
    }
    return "off";
}

void SafetyDrainMonitor::updateSafetyDrainFromPower(const shared::PowerPolicyState& power) {
    const bool enabled = power.safetyDrainEnabled.value_or(false);
    const bool active = power.safetyDrainActive.value_or(false);
    const auto wait = power.safetyDrainAutoWaitSeconds;
    const std::string mode = power.safetyDrainTargetMode.value_or("charge_limit");
    const auto effectiveTarget = power.safetyDrainEffectiveTargetPercent;
    const auto batteryPercent = power.batteryPercent;

    std::string targetLabel = mode == "charge_limit" || !effectiveTarget ? std::string(autoTargetLabel)
                                                                         : std::to_string(*effectiveTarget) + "%";
    std::optional<std::int64_t> countdown;
    State state = State::off;
    // The order decides: off beats active, active beats a wait, and a wait beats idle. When
    // enabled without a wait, target 70 and battery 65 give idle; at battery 80 nothing matches
    // and the state stays off.
    if (!enabled) {
        state = State::off;
    } else if (active) {
        state = State::active;
    } else if (wait && *wait > 0) {
        state = State::waiting;
        countdown = *wait;
    } else if (effectiveTarget && batteryPercent && *effectiveTarget >= *batteryPercent) {
        state = State::idle;
    }
    // Every readback of the page brings the drain's figures again; only a change redraws it.
    if (state == state_ && countdown == countdown_ && targetLabel == targetLabel_) return;
    state_ = state;
    countdown_ = countdown;
    targetLabel_ = std::move(targetLabel);
    changed();
}

void SafetyDrainMonitor::tick() {
    // A wait of 3 shows 2, 1 and 0 on the next three ticks; the fourth finds 0 and asks the
    // daemon, provided the state is still waiting.
    if (countdown_ && *countdown_ > 0) {
        --*countdown_;
        changed();
        return;
    }
    if (state_ == State::waiting) pollSafetyDrainState();
}

void SafetyDrainMonitor::pollSafetyDrainState() {
    if (pollInFlight_) return;
    // Set before the call, so that an answer arriving at once can clear it again. Only an answer
    // clears it.
    pollInFlight_ = true;
    daemon_.readPowerPolicyState([weak = anchor_.weak()](const std::optional<shared::PowerPolicyState>& state) {
        Anchor::with(weak, [&](SafetyDrainMonitor& self) {
            self.pollInFlight_ = false;
            // A failed read changes nothing; the next tick asks again.
            if (state) self.updateSafetyDrainFromPower(*state);
        });
    });
}

void SafetyDrainMonitor::start() {
    if (!timer_.isRunning()) timer_.start();
}

// Leaves the state, the countdown and an open request as they are, so a later start() counts on
// from the held figure.
void SafetyDrainMonitor::stop() {
    timer_.stop();
}

}  // namespace quillmar::power
