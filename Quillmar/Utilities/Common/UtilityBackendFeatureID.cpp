/*
 * Translates feature and category identifiers to their stored names and back, through tables
 * indexed by the enumerator's value. The feature table expands from the same macro list as its
 * enum, so the two cannot drift apart. The category names and the list of categories are written
 * by hand and must follow their enum's order.
 */
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"

#include <algorithm>

namespace quillmar::utilities {
namespace {

using Feature = UtilityBackendFeatureID;

struct FeatureName {
    Feature id;
    std::string_view raw;
};

// In declaration order, so an identifier's value is its index here.
constexpr std::array<FeatureName, utilityBackendFeatureCount> kFeatureNames{{
#define QUILLMAR_UTILITY_FEATURE_NAME(id, name) {Feature::id, name},
    QUILLMAR_UTILITY_FEATURES(QUILLMAR_UTILITY_FEATURE_NAME)
#undef QUILLMAR_UTILITY_FEATURE_NAME
}};

// The position is cast to and from the enumerator, so display, with value 2, must stand at index
// 2. A new category needs its place here, in the enum, in the count and in
// allUtilityWorkbenchCategories.
constexpr std::array<std::string_view, utilityWorkbenchCategoryCount> kCategoryNames{
    "pointer", "keyboard", "display", "audio", "finder", "system", "apps"};

}  // namespace

const std::array<UtilityBackendFeatureID, utilityBackendFeatureCount>& allUtilityBackendFeatureIDs() {
    // Built once, on the first call; the returned reference stays valid until static objects are
    // destroyed at exit.
    static const auto all = [] {
        std::array<UtilityBackendFeatureID, utilityBackendFeatureCount> ids{};
        std::transform(kFeatureNames.begin(), kFeatureNames.end(), ids.begin(),
                       [](const FeatureName& name) { return name.id; });
        return ids;
    }();
    return all;
}

std::string_view rawValue(UtilityBackendFeatureID id) {
    // A value cast from outside the enum makes at() throw std::out_of_range instead of reading
    // past the table.
    return kFeatureNames.at(static_cast<std::size_t>(id)).raw;
}

std::optional<UtilityBackendFeatureID> utilityBackendFeatureID(std::string_view raw) {
    for (const auto& name : kFeatureNames)
        if (name.raw == raw) return name.id;
    return std::nullopt;
}

const std::array<UtilityWorkbenchCategory, utilityWorkbenchCategoryCount>& allUtilityWorkbenchCategories() {
    static constexpr std::array<UtilityWorkbenchCategory, utilityWorkbenchCategoryCount> all{
        UtilityWorkbenchCategory::pointer, UtilityWorkbenchCategory::keyboard, UtilityWorkbenchCategory::display,
        UtilityWorkbenchCategory::audio,   UtilityWorkbenchCategory::finder,   UtilityWorkbenchCategory::system,
        UtilityWorkbenchCategory::apps};
    return all;
}

std::string_view rawValue(UtilityWorkbenchCategory category) {
    return kCategoryNames.at(static_cast<std::size_t>(category));
}

std::optional<UtilityWorkbenchCategory> utilityWorkbenchCategory(std::string_view raw) {
    for (std::size_t index = 0; index < kCategoryNames.size(); ++index)
        if (kCategoryNames[index] == raw) return static_cast<UtilityWorkbenchCategory>(index);
    return std::nullopt;
}

}  // namespace quillmar::utilities
