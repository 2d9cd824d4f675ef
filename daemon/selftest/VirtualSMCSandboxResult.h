#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/selftest/VirtualSMCWrite.h"

namespace quillmar::selftest {

// The outcome of one smoke case.
struct VirtualSMCSandboxResult {
    std::string id;  // "VSMC-05", "VSMC-08C1", "VSMC-77B"
    std::string title;
    bool passed = false;
    std::string detail;
    std::vector<VirtualSMCWrite> writes;
    std::vector<std::string> unsafeEvents;

    // {"id", "title", "passed", "detail", "writes", "unsafeEvents"} in that order.
    nlohmann::ordered_json toJson() const;
    // Absent when one of the six keys (or of a write's four) is missing or mistyped; other
    // keys are ignored.
    static std::optional<VirtualSMCSandboxResult> fromJson(const nlohmann::json& object);
};

}  // namespace quillmar::selftest
