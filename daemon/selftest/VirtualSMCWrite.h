#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::selftest {

// One write attempt the virtual SMC saw, successful or not.
struct VirtualSMCWrite {
    std::string key;    // "F0Tg", "BCLM", or "CMD<n>" for a recorded command line
    std::string value;  // the value as text
    bool success = false;
    std::string note;  // "ok", the unsafe condition, "injected-failure", "mock-command"

    // {"key", "value", "success", "note"} in that order.
    nlohmann::ordered_json toJson() const;
    // Absent when a key is missing or has the wrong type.
    static std::optional<VirtualSMCWrite> fromJson(const nlohmann::json& object);

    friend bool operator==(const VirtualSMCWrite&, const VirtualSMCWrite&) = default;
};

}  // namespace quillmar::selftest
