#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/BatteryConfiguration.h"
#include "Quillmar/ControlCore/ChargeSendAnswer.h"
#include "Quillmar/ControlCore/ConfigurationOutcome.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/FanConfiguration.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Hands the fan and battery settings to the daemon, and the throttle's key-style commands. What
// it sends is what its caller hands it: it reads no state object. The battery configuration the
// daemon confirmed is remembered, so the same one is not sent twice. Main queue; the exchanges
// run on the daemon queue.
class ConfigurationApplier {
public:
    using Outcome = ConfigurationOutcome;
    using OutcomeHandler = std::function<void(Outcome)>;
    using FanAnswerHandler = std::function<void(const FanConfigurationAnswer&)>;
    using ChargeAnswerHandler = std::function<void(const ChargeSendAnswer&)>;

    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // its clock dates the intercepted commands
        platform::DispatchQueue& daemonQueue;  // the exchanges
        DaemonClient& daemon;
        const HardwareCapabilityStore& capabilities;
        const AppConsole& console;
    };

    ConfigurationApplier(Collaborators collaborators, const RuntimeLifecycle& lifecycle);

    ConfigurationApplier(const ConfigurationApplier&) = delete;
    ConfigurationApplier& operator=(const ConfigurationApplier&) = delete;

    // Each returns true when it sent (or found the battery configuration already confirmed)
    // and then calls `handler` once on the main queue; false means it refused (shutting down,
    // or hardware without that control) and the handler is never called. A battery send that
    // went out hands the daemon's word on it to `answered` first.
    bool applyBattery(const std::string& reason, const BatteryConfiguration& configuration, OutcomeHandler handler,
                      ConfirmedBatteryConfiguration confirmed = ConfirmedBatteryConfiguration::skip,
                      ChargeAnswerHandler answered = {});
    bool applyFan(const std::string& reason, const FanConfiguration& configuration, OutcomeHandler handler);
    // The same, sending `presetName` (absent: the left curve's name) and handing over the
    // daemon's whole answer.
    bool applyFan(const std::string& reason, const FanConfiguration& configuration,
                  const std::optional<std::string>& presetName, FanAnswerHandler handler);
    // "BCLM 80", "RPM 3000", "F0Md 1" …; anything else is only logged. "DSLP" sends the sleep
    // settings' battery cut-off with it.
    void sendToDaemon(const std::string& command, std::int64_t sleepBatteryCutoffPercent);

    const std::optional<std::string>& lastBatteryConfigSignature() const { return lastBatteryConfigSignature_; }
    // The daemon no longer holds what it confirmed (it went away, or the runtime was reset).
    void forgetConfirmedBatteryConfiguration() { lastBatteryConfigSignature_.reset(); }

private:
    using Anchor = base::WeakAnchor<ConfigurationApplier>;

    void sendBattery(const BatteryConfiguration& config, const std::optional<std::string>& signature,
                     const std::string& reason, OutcomeHandler handler, ChargeAnswerHandler answered);
    void print(const std::string& line) const { c_.console.print(line); }

    Collaborators c_;
    const RuntimeLifecycle& lifecycle_;
    std::optional<std::string> lastBatteryConfigSignature_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
