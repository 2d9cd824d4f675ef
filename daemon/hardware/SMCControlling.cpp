/*
 * Gives the two charging switches one shared route, a charge-inhibit request with opposite senses:
 * enabling charging asks for false, enabling adapter discharge asks for true, and the request
 * itself answers false here.
 */
#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {

bool SMCControlling::setChargingEnabled(bool enabled) {
    return setChargeInhibit(!enabled);
}

bool SMCControlling::setAdapterDischargeEnabled(bool enabled) {
    return setChargeInhibit(enabled);
}

bool SMCControlling::setChargeIndicator(std::uint8_t) {
    return true;
}

std::optional<bool> SMCControlling::readChargingEnabled() {
    return std::nullopt;
}

std::optional<bool> SMCControlling::readAdapterDischargeEnabled() {
    return std::nullopt;
}

bool SMCControlling::setChargeInhibit(bool) {
    return false;
}

}  // namespace quillmar::hardware
