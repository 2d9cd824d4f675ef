#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::power {

// The safety drain as the power page shows it: its state, the countdown to an automatic
// drain and the target label, all taken from the daemon's power policy state. While the page
// is shown a one-second tick counts the wait down locally and, once it has run out, asks the
// daemon again each second for as long as it still reports a wait. Main queue only.
class SafetyDrainMonitor {
public:
    enum class State { off, active, waiting, idle };

    static constexpr std::chrono::seconds tickInterval{1};
    // The target label of the automatic target; the same in every language.
    static constexpr std::string_view autoTargetLabel = "Auto";

    SafetyDrainMonitor(PowerDaemonLink& daemon, platform::DispatchQueue& mainQueue);

    SafetyDrainMonitor(const SafetyDrainMonitor&) = delete;
    SafetyDrainMonitor& operator=(const SafetyDrainMonitor&) = delete;

    // `handler` runs after every change of what the monitor shows.
    base::Subscription subscribe(std::function<void()> handler) const;

    State state() const { return state_; }
    // "off", "active", "waiting" or "idle".
    static std::string_view stateCode(State state);
    // Seconds until the automatic drain starts; empty unless waiting.
    std::optional<std::int64_t> countdown() const { return countdown_; }
    // Empty until the first reading, then "Auto" or the effective target ("70%").
    const std::string& targetLabel() const { return targetLabel_; }
    bool isPollInFlight() const { return pollInFlight_; }

    // Takes the drain fields of one power policy state.
    void updateSafetyDrainFromPower(const shared::PowerPolicyState& state);
    // One tick: counts down, or asks the daemon while it still reports a wait.
    void tick();
    // Asks the daemon for the drain state, unless a request is already out: a stalled daemon
    // gets one request, not one per second.
    void pollSafetyDrainState();

    // The tick runs while the page is shown.
    void start();
    void stop();
    bool isRunning() const { return timer_.isRunning(); }

private:
    using Anchor = base::WeakAnchor<SafetyDrainMonitor>;

    void changed() { revision_.announce(); }

    PowerDaemonLink& daemon_;
    State state_ = State::off;
    std::optional<std::int64_t> countdown_;
    std::string targetLabel_;
    bool pollInFlight_ = false;
    base::ChangeSignal revision_;
    platform::RepeatingTimer timer_;

    Anchor anchor_{this};  // last: answers still on their way stop reaching this once it goes
};

}  // namespace quillmar::power
