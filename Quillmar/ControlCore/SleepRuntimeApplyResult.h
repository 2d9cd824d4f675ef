#pragma once

#include <optional>
#include <string>

namespace quillmar::controlcore {

// The daemon's verified answer to "set_system_sleep_disabled".
struct SleepRuntimeApplyResult {
    bool succeeded = false;                // the daemon answered "status" "ok"
    bool requestedEnabled = false;         // the request as the daemon understood it
    bool effectiveEnabled = false;         // whether system sleep is now actually held off
    bool lowBatteryVanillaActive = false;  // the low-battery return to defaults overrules the request
    std::optional<std::string> code;       // the daemon's error code on refusal
    bool stateAuthoritative = false;       // false when the fields are the client's fallback values

    friend bool operator==(const SleepRuntimeApplyResult&, const SleepRuntimeApplyResult&) = default;
};

}  // namespace quillmar::controlcore
