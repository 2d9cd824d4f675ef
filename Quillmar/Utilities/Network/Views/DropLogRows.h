#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Network/UtilityConnectionDropLog.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "platform/core/Clock.h"

namespace quillmar::utilities::views::presentation {

// The drop log newest first. Two drops may start in the same second, so a row's identity is
// its place in the recorded log, not its start.
struct DropLogRow {
    std::string id;
    std::string text;
};
std::string dropLogHeader(network::UtilityNetworkState state, const Translate& tr);
std::vector<DropLogRow> dropLogRows(const std::vector<network::UtilityConnectionDrop>& drops,
                                    const std::function<std::string(platform::Clock::WallTime)>& formatDate);

}  // namespace quillmar::utilities::views::presentation
