#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/Displays.h"

namespace quillmar::platform {

// Displays kept in memory: what the tests plug in and out, and the demo's displays under a
// private host root. It starts as a portable Mac with its built-in panel only; a virtual
// display it makes is online until its object is dropped.
class SimulatedDisplays final : public Displays {
public:
    SimulatedDisplays();

    // The panel it starts with: id 1, 3456 × 2234 pixels, "Built-in Retina Display".
    static OnlineDisplay builtInPanel();

    std::optional<std::vector<OnlineDisplay>> onlineDisplays() override;
    DisplayMode mainDisplayPixelSize() override;
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::optional<std::string> virtualDisplayUnavailableReason() override;
    MirroringChange disableMirroring() override;

    // Plugs a display in (a new id when its id is 0) and returns its id.
    DisplayID addDisplay(OnlineDisplay display);
    void removeDisplay(DisplayID id);
    void setListReadable(bool readable);
    // The main display measures 0 × 0, as an unreadable one does.
    void setMainDisplayUnmeasurable(bool unmeasurable);
    void setVirtualDisplayUnavailable(std::optional<std::string> reason);
    // Virtual displays are made but refuse their modes.
    void setVirtualDisplayModesRefused(bool refused);
    // No display configuration can be started (nothing), or completing one fails with `error`.
    void setMirroringConfiguration(bool available, std::optional<std::string> error = std::nullopt);
    // `mirror` shows what `source` shows.
    void setMirror(DisplayID mirror, DisplayID source);

    std::vector<OnlineDisplay> displays() const;
    std::size_t virtualDisplayCount() const;
    // The modes applied to the virtual displays, in order.
    std::vector<DisplayMode> appliedModes() const;
    std::set<std::pair<DisplayID, DisplayID>> mirrors() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<OnlineDisplay> displays;
        std::set<DisplayID> virtualDisplays;
        std::vector<DisplayMode> appliedModes;
        std::set<std::pair<DisplayID, DisplayID>> mirrors;
        DisplayID lastID = 0;
        bool listReadable = true;
        bool mainUnmeasurable = false;
        std::optional<std::string> virtualUnavailable;
        bool modesRefused = false;
        bool mirroringAvailable = true;
        std::optional<std::string> mirroringError;
    };
    class SimulatedVirtualDisplay;

    std::shared_ptr<State> state_;
};

}  // namespace quillmar::platform
