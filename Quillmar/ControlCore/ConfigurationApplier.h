#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/ConfigurationOutcome.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Hands the fan and battery settings to the daemon, and the throttle's key-style commands.
// The battery configuration the daemon confirmed is remembered, so the same one is not sent
// twice. Main queue; the exchanges run on the daemon queue.
class ConfigurationApplier {
public:
    using Outcome = ConfigurationOutcome;
    using OutcomeHandler = std::function<void(Outcome)>;
    using FanAnswerHandler = std::function<void(const FanConfigurationAnswer&)>;

    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // its clock dates the intercepted commands
        platform::DispatchQueue& daemonQueue;  // the exchanges
        DaemonClient& daemon;
        const HardwareCapabilityStore& capabilities;
        const AppConsole& console;
    };

    ConfigurationApplier(Collaborators collaborators, const BatteryCareState& battery, const FanState& fan,
                         const SleepState& sleep, const RuntimeLifecycle& lifecycle);

    ConfigurationApplier(const ConfigurationApplier&) = delete;
    ConfigurationApplier& operator=(const ConfigurationApplier&) = delete;

    // Each returns true when it sent (or found the battery configuration already confirmed)
    // and then calls `handler` once on the main queue; false means it refused (shutting down,
    // or hardware without that control) and the handler is never called.
    bool applyBattery(const std::string& reason, OutcomeHandler handler,
                      ConfirmedBatteryConfiguration confirmed = ConfirmedBatteryConfiguration::skip);
    bool applyFan(const std::string& reason, OutcomeHandler handler);
    // The same, sending `presetName` (absent: the left curve's name) and handing over the
    // daemon's whole answer.
    bool applyFan(const std::string& reason, const std::optional<std::string>& presetName, FanAnswerHandler handler);
    // "BCLM 80", "RPM 3000", "F0Md 1" …; anything else is only logged.
    void sendToDaemon(const std::string& command);

    const std::optional<std::string>& lastBatteryConfigSignature() const { return lastBatteryConfigSignature_; }
    // The daemon no longer holds what it confirmed (it went away, or the runtime was reset).
    void forgetConfirmedBatteryConfiguration() { lastBatteryConfigSignature_.reset(); }

private:
    using Anchor = base::WeakAnchor<ConfigurationApplier>;

    void sendBattery(const BatteryConfiguration& config, const std::optional<std::string>& signature,
                     const std::string& reason, OutcomeHandler handler);
    void print(const std::string& line) const { c_.console.print(line); }

    Collaborators c_;
    const BatteryCareState& battery_;
    const FanState& fan_;
    const SleepState& sleep_;
    const RuntimeLifecycle& lifecycle_;
    std::optional<std::string> lastBatteryConfigSignature_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
