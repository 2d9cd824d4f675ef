/*
 * Turns a list of area entries into the order their makers run in. Each round takes the
 * lowest-placed entry whose needs have all been placed, until none is left; a shared name or a
 * round with nothing ready throws, so no partial order is returned.
 */
#include "Quillmar/Utilities/Workbench/WorkbenchStartOrder.h"

#include <algorithm>
#include <optional>
#include <string>

namespace quillmar::workbench {
namespace {

// Lists every area not yet placed, so besides the circle itself it names areas that merely wait
// for it.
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
    // Done before the checks, so a dropped entry can neither clash over a name nor hold back an
    // area that needs it.
    std::erase_if(entries, [](const auto& entry) { return !entry.make; });
    for (std::size_t at = 0; at < entries.size(); ++at)
        for (std::size_t other = at + 1; other < entries.size(); ++other)
            if (entries[at].start.name == entries[other].start.name)
                throw WorkbenchStartOrderError("Two workbench areas are named " + std::string(entries[at].start.name));

    std::vector<bool> placed(entries.size(), false);
    // A need is met once the area of that name has started, or when no area has that name.
    const auto stillToStart = [&](std::string_view name) {
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (!placed[at] && entries[at].start.name == name) return true;
        return false;
    };
    // An area that needs itself is never ready and ends in the error below.
    const auto ready = [&](const WorkbenchAreaEntry& entry) {
        return std::ranges::none_of(entry.start.needs, stillToStart);
    };
    std::vector<WorkbenchAreaMaker> order;
    while (order.size() < entries.size()) {
        // The lowest place among the areas whose needs have started; the first listed of equals.
        std::optional<std::size_t> next;
        // With A at place 2, B at place 1 needing A, and C at place 3, the rounds pick A, B, C.
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (!placed[at] && ready(entries[at]) && (!next || entries[at].start.place < entries[*next].start.place))
                next = at;
        if (!next) throw WorkbenchStartOrderError("These workbench areas need each other: " + namesOf(entries, placed));
        placed[*next] = true;
        // Later rounds read only the entry's start data and its placed flag, so the maker can be
        // moved out.
        order.push_back(std::move(entries[*next].make));
    }
    return order;
}

}  // namespace quillmar::workbench
