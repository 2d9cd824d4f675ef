#pragma once

#include <optional>
#include <string_view>

namespace quillmar::dashboard {

// The three pressure measures of the dashboard; each opens its own detail sheet.
enum class PressureDetail { cpu, memory, storage };

// "cpu", "memory" or "storage".
std::string_view rawValue(PressureDetail detail);
// Exactly one of the three raw values (case matters); anything else gives no value.
std::optional<PressureDetail> pressureDetailFromRawValue(std::string_view raw);

}  // namespace quillmar::dashboard
