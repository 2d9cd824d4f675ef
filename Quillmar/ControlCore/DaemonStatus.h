#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// The daemon's "get_status" answer. The field names are the record's JSON keys.
struct DaemonStatus {
    std::string status = "error";
    std::optional<double> cpu_temp;
    std::optional<std::int64_t> fan0;
    std::optional<std::int64_t> fan1;
    std::optional<std::int64_t> battery_percent;

    // Reads a reply whatever its "status": no text "status" gives "error", a wrongly typed
    // reading is absent.
    static DaemonStatus fromReply(const nlohmann::json& reply);

    // The record's own coding: "status" is required, the readings are optional; an absent
    // reading is left out when encoding.
    nlohmann::json toJson() const;
    static std::optional<DaemonStatus> fromJson(const nlohmann::json& json);

    friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

}  // namespace quillmar::controlcore
