#pragma once

#include <memory>

#include <optional>
#include <string>

#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/input/BootSession.h"
#include "platform/input/HidKeyMapping.h"
#include "platform/input/InputEventSystem.h"

namespace quillmar::platform {

// Where the session gives an unprivileged program no way to filter its keys (Wayland, or no
// display at all), and for the keyboards' own key mappings, which would take raw device access:
// the tap is refused, nothing can be posted and no keyboard service can be remapped.
class UnavailableInputEventSystem final : public InputEventSystem {
public:
    // There is no permission the user could grant: the tap itself is what is missing.
    bool isTrustedForInput() override { return true; }
    std::unique_ptr<InputEventTap> createTap(std::uint64_t, TapCallback, InputGrabs = {}) override { return nullptr; }
    bool post(const InputEvent&) override { return false; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::unique_ptr<InputObservation> observeApplicationActivation(
        std::function<void(const RunningApplication&)>) override;
    std::unique_ptr<InputObservation> observeSelectedInputSourceChange(std::function<void()>) override;
};

class UnavailableHidKeyMapping final : public HidKeyMappingProperty {
public:
    bool remappingAvailable() const override { return false; }
    std::vector<std::uint64_t> serviceIDs() override { return {}; }
    HidKeyMappingList read(std::optional<std::uint64_t>) override;
    void write(std::optional<std::uint64_t>, const HidKeyMappingList&) override;
};

// What the input runtime runs on.
struct InputBackends {
    // Before the events: the simulated event system reads the simulated key mapping.
    std::unique_ptr<HidKeyMappingProperty> keyMapping;
    std::unique_ptr<InputEventSystem> events;
    std::unique_ptr<BootSessionSource> bootSession;
};

// The desktop session the app runs in, as its environment names it, and the main queue a real
// event system calls back on.
struct InputSession {
    std::optional<std::string> display{};
    std::optional<std::string> waylandDisplay{};
    std::optional<std::string> sessionType{};
    DispatchQueue* mainQueue = nullptr;
};

// At the host root "/" in an X session the X server's event system; on Wayland, without a
// display, or where X cannot be reached, the unavailable system. Below a private root, the
// demo's simulated keyboard, mouse and applications. The boot session is the kernel's either
// way, read below the root.
InputBackends makeInputBackends(const HostRoot& root, const InputSession& session = {});

}  // namespace quillmar::platform
