/*
 * Walks a JSON value depth first and stops at the first float that is NaN or infinite; integers,
 * strings and empty containers pass.
 */
#include "shared/Json/JsonNumbers.h"

#include <cmath>

namespace quillmar::shared {

bool holdsOnlyFiniteNumbers(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!holdsOnlyFiniteNumbers(element)) return false;
        }
    }
    return true;
}

}  // namespace quillmar::shared
