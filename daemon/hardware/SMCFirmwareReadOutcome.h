#pragma once

#include "platform/smc/SMCVal_t.h"

namespace quillmar::hardware {

// A read that also looked at the firmware's verdict: the value, "this key does not exist",
// or a failure of the kernel call or the firmware.
struct SMCFirmwareReadOutcome {
    enum class Kind { value, keyNotFound, failure };

    Kind kind = Kind::failure;
    platform::SMCVal_t value;  // meaningful for Kind::value only

    static SMCFirmwareReadOutcome of(platform::SMCVal_t value) { return {Kind::value, std::move(value)}; }
    static SMCFirmwareReadOutcome keyNotFound() { return {Kind::keyNotFound, {}}; }
    static SMCFirmwareReadOutcome failure() { return {Kind::failure, {}}; }

    bool hasValue() const { return kind == Kind::value; }
};

}  // namespace quillmar::hardware
