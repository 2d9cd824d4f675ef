#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/policy/InterlockAction.h"

namespace quillmar::policy {

// The protective action one interlock rule asks for, stamped with the rule's id and severity.
struct InterlockDecision {
    std::string id;
    std::int64_t severity = 0;
    InterlockAction action = InterlockAction::none;
    std::string summary;
    std::optional<double> fanPercent;
    std::optional<std::int64_t> chargeLimit;

    // "fanPercent" and "chargeLimit" are left out when absent.
    nlohmann::ordered_json toJson() const;
    // The two optional keys may be missing; anything else wrong fails the whole record.
    static std::optional<InterlockDecision> fromJson(const nlohmann::json& value, std::string* error = nullptr);

    friend bool operator==(const InterlockDecision&, const InterlockDecision&) = default;
};

}  // namespace quillmar::policy
