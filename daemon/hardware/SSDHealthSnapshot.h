#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::hardware {

// The SSD as far as its temperature sensors tell.
struct SSDHealthSnapshot {
    bool supported = false;
    std::optional<double> temperatureCelsius;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::string> reason;

    // Keys are the field names; an absent optional is left out.
    nlohmann::json encode() const;
    // Absent unless "supported" is a Boolean and every present optional has its type.
    static std::optional<SSDHealthSnapshot> decode(const nlohmann::json& object);

    friend bool operator==(const SSDHealthSnapshot&, const SSDHealthSnapshot&) = default;
};

}  // namespace quillmar::hardware
