/*
 * Covers each given screen with a panel of its own and takes the panels down again on hide, on the
 * next show or on destruction.
 */
#include "Quillmar/KeepAwake/QtShieldWindows.h"

#include <cmath>

namespace quillmar::power {

QtShieldWindows::~QtShieldWindows() {
    hide();
}

std::size_t QtShieldWindows::show(const std::vector<platform::OnlineDisplay>& screens) {
    hide();
    for (const auto& screen : screens) {
        // Origins round down, below zero too (-0.5 becomes -1, where a bare cast gives 0), and
        // sizes round up (100.2 becomes 101).
        const QRect frame(static_cast<int>(std::floor(screen.frame.x)), static_cast<int>(std::floor(screen.frame.y)),
                          static_cast<int>(std::ceil(screen.frame.width)),
                          static_cast<int>(std::ceil(screen.frame.height)));
        auto* panel = new ShieldPanel(frame);
        panel->show();
        panel->raise();
        panels_.emplace_back(panel);
    }
    return panels_.size();
}

void QtShieldWindows::hide() {
    for (auto& panel : panels_) {
        // A QPointer turns null once its panel is destroyed, so panels already gone are skipped.
        if (!panel) continue;
        panel->hide();
        panel->close();  // deletes it
    }
    panels_.clear();
}

std::vector<ShieldPanel*> QtShieldWindows::panels() const {
    std::vector<ShieldPanel*> panels;
    for (const auto& panel : panels_) {
        if (panel) panels.push_back(panel.data());
    }
    return panels;
}

}  // namespace quillmar::power
