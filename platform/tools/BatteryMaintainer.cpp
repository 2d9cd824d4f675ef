#include "platform/tools/BatteryMaintainer.h"

namespace quillmar::platform {

bool BatteryMaintainer::step() {
    if (mode_ == Mode::discharge) {
        const bool chargingOff = control_.setChargingEnabled(false);
        return control_.setAdapterDischarge(true) && chargingOff;
    }
    const bool adapterOn = control_.setAdapterDischarge(false);
    // A machine that stops at a threshold of its own needs no switching pass by pass.
    if (control_.holdAtLimit(limit_)) return adapterOn;
    auto level = control_.chargeLevel();
    if (!level) return false;
    return control_.setChargingEnabled(*level < limit_) && adapterOn;
}

}  // namespace quillmar::platform
