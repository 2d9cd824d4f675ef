#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "platform/core/DispatchQueue.h"
#include "platform/display/DisplayConfiguration.h"

namespace quillmar::utilities::displays {

// One connected display as the list shows it.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name{};
    bool builtIn = false;
    std::string resolution{};  // "2880 × 1800", or "—" without a mode
    std::string refresh{};     // "60 Hz", "59.94 Hz", or "— Hz"
    std::string profile{};     // the colour profile's name, or "—"

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

std::string displayResolutionText(const std::optional<platform::DisplayModeInfo>& mode);
std::string displayRefreshText(const std::optional<platform::DisplayModeInfo>& mode);
// The profile's own name (its file name without the extension), or "—".
std::string displayProfileText(const std::optional<std::string>& profileURL);

// One screen of the desktop as the interface thread lists it: the name of its connector, by
// which the display arrangement knows the display, and the name shown for it.
struct DisplayListScreen {
    std::string connector{};
    std::string name{};
};

// The read-only list of connected displays: the screens come from the interface thread; which
// display each shows, its mode and its profile are read on the work queue (the configuration
// must outlive the queued work), and a list that a newer refresh overtook is dropped. A screen
// that no display of the arrangement drives gets no entry. `displays` and `unavailableReason`
// are set on the main queue.
class DisplayListModel {
public:
    DisplayListModel(platform::DisplayConfiguration& configuration, platform::DispatchQueue& work,
                     platform::DispatchQueue& main);

    const base::Published<std::vector<DisplayInfo>>& displays() const { return state_->displays; }
    // Why the displays cannot be read in this session (a Wayland session, no X display).
    const base::Published<std::optional<std::string>>& unavailableReason() const { return state_->unavailableReason; }
    // Whether a refresh has come back: an empty list means nothing before.
    const base::Published<bool>& listed() const { return state_->listed; }
    // `screens` in the desktop's order.
    void refresh(std::vector<DisplayListScreen> screens);

private:
    platform::DisplayConfiguration& configuration_;
    platform::DispatchQueue& work_;
    platform::DispatchQueue& main_;
    // Held weakly by the queued work, so a list that arrives after the model went is dropped.
    struct State {
        base::Published<std::vector<DisplayInfo>> displays{{}};
        base::Published<std::optional<std::string>> unavailableReason{std::nullopt};
        base::Published<bool> listed{false};
        std::uint64_t generation = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmar::utilities::displays
