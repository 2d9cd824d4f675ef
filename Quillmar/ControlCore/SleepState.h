#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DefaultsBinding.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// What the sleep pages show and change: the user's keep-awake, virtual clamshell and safety
// lock intents, the battery cut-offs that withhold them, and the runtime state actually in
// effect (which only the sleep runtime writes, once the daemon confirmed it). Kept in the
// defaults under the keys named beside them. Main queue only.
class SleepState {
public:
    // Restores the stored settings; an intent that was never stored starts from the restored
    // effective value.
    explicit SleepState(platform::DefaultsStore& defaults);

    SleepState(const SleepState&) = delete;
    SleepState& operator=(const SleepState&) = delete;

    // In effect (written by the sleep runtime).
    base::Published<bool> darkKeepAliveEnabled{false};   // "darkKeepAliveEnabled": prevent sleep in effect
    base::Published<bool> virtualDisplayEnabled{false};  // "virtualDisplayEnabled": virtual clamshell in effect
    base::Published<bool> lockOnLidOpenEnabled{false};   // "lockOnLidOpenEnabled": safety lock in effect
    // The user's settings.
    base::Published<bool> userIntendedDarkKeepAliveEnabled{false};  // "darkKeepAliveUserIntentEnabled"
    base::Published<std::int64_t> darkKeepAliveMode{1};             // "darkKeepAliveMode", of the keep-awake runtime
    base::Published<bool> displayKeepAliveEnabled{false};           // "displayKeepAliveEnabled"
    base::Published<bool> appNapSuppressionEnabled{false};          // "appNapSuppressionEnabled"
    base::Published<std::int64_t> sleepBatteryCutoffPercent{50};    // "sleepBatteryCutoffPercent"
    base::Published<std::int64_t> virtualClamshellBatteryCutoffPercent{50};  // "virtualClamshellBatteryCutoffPercent"

    // The virtual clamshell and safety-lock intents; setting one stores it
    // ("virtualDisplayUserIntentEnabled", "lockOnLidOpenUserIntentEnabled").
    bool userIntendedVirtualDisplayEnabled() const { return userIntendedVirtualDisplayEnabled_; }
    bool userIntendedLockOnLidOpenEnabled() const { return userIntendedLockOnLidOpenEnabled_; }
    void setUserIntendedVirtualDisplayEnabled(bool enabled);
    void setUserIntendedLockOnLidOpenEnabled(bool enabled);

    // Copies the daemon's "sleep" settings section into the properties.
    void syncFromDaemonSettings(const nlohmann::json& sleep);
    // Whether the defaults hold sleep settings the app wrote before the daemon kept its own.
    bool hasLegacyUserDefaults() const;

    // Snaps a battery cut-off onto 20, 30 … 80; halfway goes to the lower step.
    static std::int64_t normalizedBatteryInterlockPercent(std::int64_t percent);

private:
    // The settings kept in the defaults just as they are, each under its key.
    template <class Visit>
    void forEachPlainSetting(Visit visit) {
        visit(darkKeepAliveEnabled, "darkKeepAliveEnabled");
        visit(darkKeepAliveMode, "darkKeepAliveMode");
        visit(displayKeepAliveEnabled, "displayKeepAliveEnabled");
        visit(lockOnLidOpenEnabled, "lockOnLidOpenEnabled");
        visit(appNapSuppressionEnabled, "appNapSuppressionEnabled");
        visit(virtualDisplayEnabled, "virtualDisplayEnabled");
    }
    void restoreStoredSettings();

    bool userIntendedVirtualDisplayEnabled_ = false;
    bool userIntendedLockOnLidOpenEnabled_ = false;
    DefaultsBinding binding_;  // after the properties: it subscribes to them
};

}  // namespace quillmar::controlcore
