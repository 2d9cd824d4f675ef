/*
 * Turns the recorded connection drops into display rows and words the log's header from the
 * current network state.
 */
#include "Quillmar/Utilities/Network/Views/DropLogRows.h"

namespace quillmar::utilities::views::presentation {

std::string dropLogHeader(network::UtilityNetworkState state, const Translate& tr) {
    // The state's own name, untranslated, as the log records it.
    return filled(tr("utility.ui.87a068c099"), {network::rawValue(state)});
}

std::vector<DropLogRow> dropLogRows(const std::vector<network::UtilityConnectionDrop>& drops,
                                    const std::function<std::string(platform::Clock::WallTime)>& formatDate) {
    std::vector<DropLogRow> rows;
    rows.reserve(drops.size());
    // The test runs before the decrement, so an empty log skips the loop; three drops give drop-2,
    // drop-1, drop-0.
    for (std::size_t at = drops.size(); at-- > 0;) {
        const auto& drop = drops[at];
        rows.push_back({.id = "drop-" + std::to_string(at),
                        .text = std::string(network::rawValue(drop.state)) + " · " + formatDate(drop.startedAt)});
    }
    return rows;
}

}  // namespace quillmar::utilities::views::presentation
