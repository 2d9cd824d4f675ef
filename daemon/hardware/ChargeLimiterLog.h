#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "daemon/hardware/ChargeLimiterEnvironment.h"

namespace quillmar::hardware {

// Where the charge limiter's parts write: "🔋" console lines and decision events.
class ChargeLimiterLog {
public:
    explicit ChargeLimiterLog(const ChargeLimiterEnvironment& environment) : env_(environment) {}

    void line(const std::string& message) const;
    void decision(const std::string& policyId, const std::string& trigger, const nlohmann::json& inputs,
                  const std::string& action, const std::string& resultState, const std::string& summary) const;

private:
    const ChargeLimiterEnvironment& env_;
};

}  // namespace quillmar::hardware
