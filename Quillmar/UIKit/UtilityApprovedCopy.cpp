/*
 * Turns a copy number into text keys, a feature record or translated text. Both spec() and text()
 * build their keys through key(), so the format is set in one place. The record holds untranslated
 * keys, while text() looks the translation up on each call.
 */
#include "Quillmar/UIKit/UtilityApprovedCopy.h"

#include <limits>

namespace quillmar::uikit {

FeatureSpec UtilityApprovedCopy::spec(std::int64_t number) {
    std::int64_t id = 0;
    // Callers pass small copy numbers; one near the integer's limit keeps the largest id
    // rather than wrapping around into another page's range.
    if (__builtin_add_overflow(number, kSpecIdOffset, &id)) {
        id = number < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    // Number 7 gives id 20007 and the title key "utility.copy.7.title".
    return FeatureSpec{
        .id = id,
        .title = key(number, "title"),
        .uiLabel = key(number, "summary"),
        .isDesktopGreyOut = false,
        .modal = {key(number, "more")},
        .result = "",
        .guideAvailability = FeatureGuideAvailability::copyReady,
    };
}

std::string UtilityApprovedCopy::key(std::int64_t number, std::string_view field) {
    std::string key = "utility.copy." + std::to_string(number) + ".";
    key.append(field);
    return key;
}

std::string UtilityApprovedCopy::text(std::int64_t number, std::string_view field, std::string_view fallback,
                                      const KitEnvironment& environment) {
    const std::string copyKey = key(number, field);
    std::string translated = environment.tr(copyKey);
    // Getting the key itself back is the sign that no translation was found.
    if (translated == copyKey) return std::string(fallback);
    return translated;
}

}  // namespace quillmar::uikit
