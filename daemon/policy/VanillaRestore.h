#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/core/ConsoleLog.h"

namespace quillmar::policy {

class ChargeControl;
class CollisionArbitrator;
class DeadManSwitch;
class PolicyEventLog;
class PowerReadings;
class RestoreAlertSink;
class SleepControl;

// Returns fans, charging and sleep to the system's defaults and says whether all of them got
// there: every control is attempted even when an earlier one failed, the outcome is recorded
// and raised as an alert, and a verified return completes the dead-man switch's fallback.
// A restore that keeps failing is retried by its callers as often as every tick; it raises
// one critical alert until a restore is verified again. Runs on the runtime-control queue,
// and on the shutdown queue for the last restore.
class VanillaRestore {
public:
    struct Collaborators {
        CollisionArbitrator& arbitrator;
        SleepControl& sleep;
        ChargeControl& charge;
        PowerReadings& power;
        PolicyEventLog& eventLog;
        RestoreAlertSink& alerts;
        DeadManSwitch& deadManSwitch;
        const platform::ConsoleLog& console;
    };

    struct Request {
        std::string reason{};
        std::string summary{};  // recorded when every control returned
        bool enqueueAlert = true;
        bool forceChargeReset = false;  // hand charging back in full even where it already is
        bool sleepHeld = true;          // sleep was kept from the system before the return
    };

    struct Outcome {
        bool verified = false;       // every control is back at the system's defaults
        bool fansAutomatic = false;  // the fans are, whatever the others did
    };

    explicit VanillaRestore(Collaborators collaborators);

    Outcome perform(const Request& request);

private:
    void alert(const std::string& reason, const std::vector<std::string>& remaining);

    Collaborators collaborators_;
    // A critical alert went out for the failures since the last verified restore.
    std::atomic<bool> incidentAlerted_{false};
};

}  // namespace quillmar::policy
