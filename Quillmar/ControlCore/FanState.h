#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DefaultsBinding.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/MacOSFanCurveSummary.h"
#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"
#include "Quillmar/ControlCore/SettingVerdict.h"
#include "platform/core/DefaultsStore.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::controlcore {

// What the fan pages show and change: who drives the fans, the curves and presets, the target
// the curve asks for now and what the system's own fan control was seen to do. The user's
// choices are kept in the defaults under the keys named beside them. Main queue only.
class FanState {
public:
    // Restores the stored mode, preset switch and manual speed. The curves follow with
    // loadPresets() and loadActiveFanCurves(); nothing stores a curve before finishRestoring().
    explicit FanState(platform::DefaultsStore& defaults);

    FanState(const FanState&) = delete;
    FanState& operator=(const FanState&) = delete;

    // The user's choices.
    base::Published<FanMode> fanMode{FanMode::automatic};  // "fanMode", as "Auto (macOS)" or "Manual Curve"
    base::Published<std::string> currentProfile{"Balanced"};
    base::Published<fancurve::FanCurveSettings> currentCurve{
        fancurve::FanCurveSettings::defaultBalanced()};  // "currentCurve"
    base::Published<fancurve::FanCurveSettings> currentCurveRight{
        fancurve::FanCurveSettings::defaultBalanced()};  // "currentCurveRight"
    base::Published<bool> isUnifiedFanControl{true};     // "isUnifiedFanControl"
    base::Published<std::int64_t> selectedFanIndex{0};
    base::Published<std::vector<fancurve::FanCurveSettings>> savedPresets{{}};
    base::Published<double> manualFanSpeed{2500.0};      // "manualFanSpeed", RPM
    base::Published<bool> smartAppPresetEnabled{false};  // "smartAppPresetEnabled"

    // Whether the fans follow the curve the daemon holds, as its newest fan decision says: the
    // one answer every card and page gives. Not stored; announced only when it changes.
    base::Published<SettingVerdict> curveVerdict{SettingVerdict{}};

    // What the monitoring loop works out.
    base::Published<double> targetFanPercent{0};  // the curve's percent now; 0 unless the curve drives the fans
    base::Published<std::int64_t> detectedFanMaxRPM{6000};
    base::Published<std::vector<ObservedMacOSFanPoint>> macOSFanCurveSamples{{}};
    base::Published<MacOSFanCurveSummary> macOSFanCurveSummary{MacOSFanCurveSummary::empty()};

    // The offered presets; the first becomes the current curve.
    void loadPresets(std::vector<fancurve::FanCurveSettings> presets);
    // The stored curves, each falling back to a known preset when its name is not offered.
    void loadActiveFanCurves();
    // From here on every curve assignment is stored.
    void finishRestoring() { restoring_ = false; }
    bool isRestoring() const { return restoring_; }

    // Takes the verdict of the daemon's newest fan decision, from whichever page read it.
    void noteFanDecision(const shared::EvidenceEvent& decision);
    // A new configuration went to the daemon, or the daemon went away: nothing is known yet of
    // what the fans do with it.
    void forgetCurveVerdict();
    // Copies the daemon's "fan" settings section into the properties.
    void syncFromDaemonSettings(const nlohmann::json& fan);
    // A curve of the daemon's settings, or nothing when a required part does not convert.
    static std::optional<fancurve::FanCurveSettings> fanCurveFromDaemonSettings(const nlohmann::json& curve);
    // Whether the defaults hold fan settings the app wrote before the daemon kept its own.
    bool hasLegacyUserDefaults() const;

private:
    void persistCurve(const std::string& key, const fancurve::FanCurveSettings& curve);
    std::optional<fancurve::FanCurveSettings> storedCurve(const std::string& key) const;

    bool restoring_ = true;
    DefaultsBinding binding_;  // after the properties: it subscribes to them
};

}  // namespace quillmar::controlcore
