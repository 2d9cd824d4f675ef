#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/hardware/SMCControlling.h"
#include "daemon/selftest/VirtualSMCSandbox.h"

namespace quillmar::selftest {

// Forwards to a sandbox but lets a case replace what the fan read-backs report, so that a
// read-back can disagree with what was written. Charging goes to the sandbox's single inhibit
// switch and the indicator is a no-op, as on a machine with one battery switch and no light.
class FanReadbackOverrideSMC final : public hardware::SMCControlling {
public:
    // Given the fan and the base's read-back; an absent answer keeps the base's read-back.
    using ManualReadbackOverride = std::function<std::optional<bool>(int fanIndex, std::optional<bool> readback)>;
    using TargetReadbackOverride = std::function<std::optional<int>(int fanIndex, std::optional<int> readback)>;

    FanReadbackOverrideSMC(std::shared_ptr<VirtualSMCSandbox> base, ManualReadbackOverride manualReadbackOverride,
                           TargetReadbackOverride targetReadbackOverride);

    bool setFanMode(int fanIndex, bool manual) override;
    bool setFanRPM(int fanIndex, int rpm) override;
    bool setBatteryChargeLimit(int percent) override;
    bool setChargingEnabled(bool enabled) override;
    bool setAdapterDischargeEnabled(bool enabled) override;
    bool setChargeIndicator(std::uint8_t code) override;
    std::optional<bool> readChargingEnabled() override;
    std::optional<bool> readAdapterDischargeEnabled() override;
    std::optional<bool> readFanManual(int fanIndex) override;
    std::optional<int> readFanTargetRPM(int fanIndex) override;
    std::optional<int> readFanCount() override;
    platform::SMCFanRange readFanRange(int fanIndex) override;

    const std::shared_ptr<VirtualSMCSandbox> base;
    const ManualReadbackOverride manualReadbackOverride;
    const TargetReadbackOverride targetReadbackOverride;
};

}  // namespace quillmar::selftest
