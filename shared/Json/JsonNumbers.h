#pragma once

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// JSON has no form for NaN or infinity (nlohmann would quietly write null), so a document
// holding one must not be written: it would not read back as what was meant.
bool holdsOnlyFiniteNumbers(const nlohmann::json& value);

}  // namespace quillmar::shared
