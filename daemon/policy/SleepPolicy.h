#pragma once

#include <optional>

#include "daemon/policy/SleepPreventionUpdate.h"
#include "daemon/policy/SleepRuntimeApplyOutcome.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {

class AppLease;
class ConfiguredPolicy;
class PolicyEventLog;
class PowerReadings;
class SettingsPersistence;
class SleepControl;

// System-sleep prevention and the battery cut-off below which the machine is held at the
// system's defaults: the low-battery hold (latched until the level is back above the
// cut-off's band) and the external-power grace (a sighting of external power counts for five
// minutes, so a brief unplug does not start a return to defaults). Its state lives behind the
// configuration queue: the plain members take the queue, the `…Locked` ones are for code
// already running on it.
class SleepPolicy {
public:
    static constexpr double kExternalPowerGraceSeconds = 300.0;

    struct Collaborators {
        ConfiguredPolicy& configured;
        AppLease& lease;
        SettingsPersistence& persistence;
        SleepControl& sleep;
        PowerReadings& power;
        PolicyEventLog& eventLog;
        const platform::Clock& clock;
    };

    explicit SleepPolicy(Collaborators collaborators);

    // Applies a change, held back below the cut-off's band unless external power is near;
    // renews the app lease.
    SleepRuntimeApplyOutcome update(const SleepPreventionUpdate& update);
    // What a refused change reports: nothing applied, the state in force unchanged.
    SleepRuntimeApplyOutcome refused(const SleepPreventionUpdate& update);
    bool updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at);

    // Only on the configuration queue.
    // Notes external power when connected; true within 300 s of the last sighting.
    bool updateExternalPowerGraceLocked(bool externalPowerConnected, platform::Clock::WallTime at);
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAtLocked() const { return lastExternalPowerSeenAt_; }
    void forgetExternalPowerLocked() { lastExternalPowerSeenAt_.reset(); }
    bool lowBatteryVanillaActiveLocked() const { return lowBatteryVanillaActive_; }
    void setLowBatteryVanillaActiveLocked(bool active) { lowBatteryVanillaActive_ = active; }

private:
    // Where the level stands against the cut-off's band, and what that makes of a request.
    struct Band {
        bool effective = false;  // prevention in force after this change
        bool latch = false;      // the low-battery hold after this change
    };
    static Band decide(bool requested, bool grace, std::optional<int> level, int cutoff, bool latched);
    // Records what was decided (`effective`), which a failed write does not change.
    void report(const SleepPreventionUpdate& update, bool effective, bool applied, std::optional<int> level, int cutoff,
                bool grace);

    Collaborators collaborators_;

    // On the configuration queue.
    bool lowBatteryVanillaActive_ = false;
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt_;
    bool sleepUnreachableNoted_ = false;  // said once that the sleep setting cannot be reached
};

}  // namespace quillmar::policy
