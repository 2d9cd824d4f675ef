#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Storage/UtilityStorageTypes.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views::presentation {

// One line of the safe-eject results: the volume's name said ejected, or the name with the
// reason it stayed (a localised fallback when the system gave none).
struct EjectResultLine {
    std::string volumeID;
    std::string text;
    bool ejected = false;
};
inline constexpr std::string_view ejectUnconfirmedKey = "utility.views.eject_unconfirmed";
std::vector<EjectResultLine> ejectResultLines(const std::vector<storage::UtilityEjectResult>& results,
                                              const Translate& tr);

}  // namespace quillmar::utilities::views::presentation
