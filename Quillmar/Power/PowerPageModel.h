#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryPolicyModel.h"
#include "Quillmar/Power/PowerAlertSettingsModel.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "Quillmar/Power/PowerFeature.h"
#include "Quillmar/Power/PowerTone.h"
#include "Quillmar/Power/SafetyDrainMonitor.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::power {

// The power page's logic in one place: the battery policy, the safety drain and the alert
// settings, what happens when the page is shown and hidden, and where each row's switch
// goes. A page widget draws these models and forwards input to them. Main queue only.
class PowerPageModel {
public:
    struct Collaborators {
        controlcore::BatteryCareState& intent;
        const controlcore::HardwareCapabilityStore& capabilities;
        PowerDaemonLink& daemon;
        platform::DispatchQueue& mainQueue;
        // Whether the daemon answers; none: taken as answering.
        const controlcore::DaemonConnectionState* connection = nullptr;
    };

    // While the page is shown, what the daemon holds is read this often, so a change made
    // elsewhere (the adapter, another page, the hardware refusing) shows within one refresh.
    static constexpr std::chrono::seconds kRefreshInterval{2};

    explicit PowerPageModel(Collaborators collaborators);

    PowerPageModel(const PowerPageModel&) = delete;
    PowerPageModel& operator=(const PowerPageModel&) = delete;

    BatteryPolicyModel& battery() { return battery_; }
    const BatteryPolicyModel& battery() const { return battery_; }
    SafetyDrainMonitor& safetyDrain() { return drain_; }
    const SafetyDrainMonitor& safetyDrain() const { return drain_; }
    PowerAlertSettingsModel& alerts() { return alerts_; }
    const PowerAlertSettingsModel& alerts() const { return alerts_; }

    // The controls first show the stored intent, then the daemon's state; the safety drain
    // is asked for and its tick starts; the alert settings are read.
    void pageShown();
    // The tick stops; answers still on their way are applied when they come.
    void pageHidden();

    // A row's switch position (15, 17, 18, 19, 23); others read as off.
    bool isFeatureOn(PowerFeature feature) const;
    // A row's switch, after the row has stored the new position.
    void handleFeatureToggle(PowerFeature feature, bool isOn);

    // The line under the panel: why nothing can be sent (the daemon does not answer), else what
    // became of the last send, with the daemon's own words below a policy the hardware did not
    // take; empty when there is nothing to say.
    static std::string statusLine(const BatteryPolicyModel& battery, const l10n::Localizer& localizer,
                                  std::string_view lang);
    static PowerTone statusLineTone(const BatteryPolicyModel& battery);
    // What a battery row says beside its switch when the switch is on but not in force.
    static std::optional<std::string> rowNote(const BatteryPolicyModel& battery, PowerFeature feature,
                                              const l10n::Localizer& localizer, std::string_view lang);

    // The safety drain target sheet.
    bool isSafetyDrainTargetPickerPresented() const { return safetyDrainTargetPickerPresented_; }
    void presentSafetyDrainTargetPicker() { safetyDrainTargetPickerPresented_ = true; }
    void dismissSafetyDrainTargetPicker() { safetyDrainTargetPickerPresented_ = false; }
    // A choice closes the sheet when it was taken.
    void selectSafetyDrainTarget(std::optional<std::int64_t> target);

private:
    SafetyDrainMonitor drain_;
    BatteryPolicyModel battery_;
    PowerAlertSettingsModel alerts_;
    bool safetyDrainTargetPickerPresented_ = false;
    platform::RepeatingTimer refreshTimer_;
};

}  // namespace quillmar::power
