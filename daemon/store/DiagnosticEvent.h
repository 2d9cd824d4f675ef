#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// One row of the event log's DiagnosticEvent table as read back. NULL columns read as empty
// texts, absent optionals, 0 or false.
struct DiagnosticEvent {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::string> policyId;
    std::optional<std::string> trigger;
    std::optional<std::string> action;
    std::string resultState;
    std::string summary;
    std::string payload;  // the stored JSON text, not parsed
    bool synced = false;
    std::string createdAt;  // SQLite datetime text, UTC

    // The record that crosses the socket: ten snake_case keys, absent optionals as null.
    nlohmann::json toDictionary() const;
};

}  // namespace quillmar::store
