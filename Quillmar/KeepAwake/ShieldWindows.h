#pragma once

#include <cstddef>
#include <vector>

#include "platform/display/Displays.h"

namespace quillmar::power {

// The safety shield's windows: one opaque black panel over each given screen, above the whole
// desktop, that takes the clicks meant for what lies below. Main thread only.
class ShieldWindows {
public:
    virtual ~ShieldWindows() = default;

    // Covers each screen's frame, in the order given; returns how many panels are up.
    virtual std::size_t show(const std::vector<platform::OnlineDisplay>& screens) = 0;
    // Orders every panel out and closes it.
    virtual void hide() = 0;
};

}  // namespace quillmar::power
