/*
 * Turns a stored value into the text a tile draws, leaving the value itself unchanged.
 */
#include "Quillmar/Dashboard/DashboardMiniMetricContent.h"

#include <string_view>

namespace quillmar::dashboard {

std::string DashboardMiniMetricContent::displayValue() const {
    if (!wrapsModelName) return value;
    constexpr std::string_view kSeparator = " \u00B7 ";
    std::string lines;
    std::string_view rest = value;
    // "MacBook Pro · M2 Max" gives two lines; each separator is dropped whole, so no line keeps
    // its blanks.
    for (auto at = rest.find(kSeparator); at != std::string_view::npos; at = rest.find(kSeparator)) {
        lines.append(rest.substr(0, at));
        lines.push_back('\n');
        rest.remove_prefix(at + kSeparator.size());
    }
    lines.append(rest);
    return lines;
}

}  // namespace quillmar::dashboard
