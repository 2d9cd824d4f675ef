/*
 * Turns the kind of a preference failure into a readable sentence. The platform kind has no fixed
 * text: it leaves the switch and returns the stored detail, which may be empty.
 */
#include "daemon/hardware/DiskEjectWarningPreferenceError.h"

namespace quillmar::hardware {

std::string DiskEjectWarningPreferenceError::description() const {
    switch (kind) {
        case Kind::invalidPropertyList:
            return "the preference file is not a property list dictionary";
        case Kind::readbackMismatch:
            return "the preference file does not hold the value just written";
        case Kind::unsupported:
            return "this system has no disk-eject warning to quiet";
        case Kind::platform:
            break;
    }
    return detail;
}

}  // namespace quillmar::hardware
