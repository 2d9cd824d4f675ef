#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/policy/SmartTargetConfig.h"
#include "daemon/policy/SurvivalThrottlingConfig.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::policy {

// A consistent copy of the configured policy that one pass of the engine works from.
struct PolicySnapshot {
    bool fanPolicyEnabled = false;
    bool smartAppPresetEnabled = false;
    bool isUnifiedFanControl = true;
    fancurve::FanCurveSettings currentCurve;
    fancurve::FanCurveSettings currentCurveRight;
    std::string currentPresetName;
    SmartTargetConfig smartTargetConfig;
    SurvivalThrottlingConfig survivalThrottlingConfig;
    bool isBatteryLimitEnabled = false;
    int targetChargeLimit = 80;
    bool chargeProtectorEnabled = false;
    int chargeProtectorDropPercent = 5;
    bool safetyDrainEnabled = false;
    std::optional<int> safetyDrainTargetPercent;
    bool heatProtectionEnabled = false;
    double maxBatteryTemp = 35.0;
    bool systemSleepDisabledByQuillmar = false;
    bool systemSleepUserIntent = false;
    int sleepBatteryCutoffPercent = 30;
    // Grows with every battery configuration change, so a pass that started from an older
    // snapshot can tell and stop.
    std::int64_t batteryPolicyEpoch = 0;
};

}  // namespace quillmar::policy
