#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// The approved names, summaries and explanations of the utility features: copy number N has
// the keys "utility.copy.N.title", ".summary" and ".more". Nothing is cached, so a change of
// the interface language shows on the next call.
class UtilityApprovedCopy {
public:
    UtilityApprovedCopy() = delete;

    static constexpr std::int64_t kSpecIdOffset = 20000;

    // The record of copy number N: id 20000 + N, its title and summary keys, one explanation
    // page (".more"), no final result, ready.
    static FeatureSpec spec(std::int64_t number);

    // The key "utility.copy.N.<field>".
    static std::string key(std::int64_t number, std::string_view field);

    // The translation of field F of copy N in the environment's language, or `fallback` when
    // no table knows the key.
    static std::string text(std::int64_t number, std::string_view field, std::string_view fallback,
                            const KitEnvironment& environment);
};

}  // namespace quillmar::uikit
