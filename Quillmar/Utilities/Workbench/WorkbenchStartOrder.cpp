#include "Quillmar/Utilities/Workbench/WorkbenchStartOrder.h"

#include <algorithm>
#include <optional>
#include <string>

namespace quillmar::workbench {
namespace {

bool listed(const std::vector<WorkbenchAreaEntry>& entries, std::string_view name) {
    return std::ranges::any_of(entries, [name](const auto& entry) { return entry.start.name == name; });
}

std::string namesOf(const std::vector<WorkbenchAreaEntry>& entries, const std::vector<bool>& placed) {
    std::string names;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (placed[at]) continue;
        if (!names.empty()) names += ", ";
        names += entries[at].start.name;
    }
    return names;
}

}  // namespace

std::vector<WorkbenchAreaMaker> inStartOrder(std::vector<WorkbenchAreaEntry> entries) {
    std::erase_if(entries, [](const auto& entry) { return !entry.make; });
    for (std::size_t at = 0; at < entries.size(); ++at)
        for (std::size_t other = at + 1; other < entries.size(); ++other)
            if (entries[at].start.name == entries[other].start.name)
                throw WorkbenchStartOrderError("Two workbench areas are named " + std::string(entries[at].start.name));

    std::vector<bool> placed(entries.size(), false);
    std::vector<std::string_view> started;
    const auto ready = [&](const WorkbenchAreaEntry& entry) {
        return std::ranges::all_of(entry.start.needs, [&](std::string_view need) {
            return !listed(entries, need) || std::ranges::find(started, need) != started.end();
        });
    };
    std::vector<WorkbenchAreaMaker> order;
    while (order.size() < entries.size()) {
        // The lowest place among the areas whose needs have started; the first listed of equals.
        std::optional<std::size_t> next;
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (!placed[at] && ready(entries[at]) && (!next || entries[at].start.place < entries[*next].start.place))
                next = at;
        if (!next) throw WorkbenchStartOrderError("These workbench areas need each other: " + namesOf(entries, placed));
        placed[*next] = true;
        started.push_back(entries[*next].start.name);
        order.push_back(std::move(entries[*next].make));
    }
    return order;
}

}  // namespace quillmar::workbench
