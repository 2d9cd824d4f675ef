/*
 * Converts a measure to its raw text and back through one table, so the two directions cannot
 * disagree.
 */
#include "Quillmar/Dashboard/PressureDetail.h"

#include <array>
#include <utility>

namespace quillmar::dashboard {
namespace {

constexpr std::array<std::pair<PressureDetail, std::string_view>, 3> kRawValues = {{
    {PressureDetail::cpu, "cpu"},
    {PressureDetail::memory, "memory"},
    {PressureDetail::storage, "storage"},
}};

}  // namespace

std::string_view rawValue(PressureDetail detail) {
    for (const auto& [value, raw] : kRawValues)
        if (value == detail) return raw;
    // Reached only by a value outside the enum, as each of the three measures has its row.
    return "cpu";
}

std::optional<PressureDetail> pressureDetailFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : kRawValues)
        if (text == raw) return value;
    return std::nullopt;
}

}  // namespace quillmar::dashboard
