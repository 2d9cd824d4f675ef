#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/BlockingCall.h"
#include "platform/input/InputEventSystem.h"

namespace quillmar::platform {

class SimulatedHidKeyMapping;

// The session's input kept in memory: the tests' keyboard, mouse and applications, and the
// demo's under a private host root. Events come in from "elsewhere" (devices, other
// processes), pass the one tap when it is installed and enabled, and what is left reaches the
// applications. Events the runtime posts come back through the tap as its own, after the
// event being handled, as they would from its own synthetic device. Main thread only.
class SimulatedInputEventSystem final : public InputEventSystem {
public:
    // With a key mapping, keys pressed on a keyboard service go through that service's mapping
    // before they become events.
    explicit SimulatedInputEventSystem(const SimulatedHidKeyMapping* keyMapping = nullptr);
    ~SimulatedInputEventSystem() override;

    bool isTrustedForInput() override { return trusted_; }
    // Sees every event, so it takes no grab.
    std::unique_ptr<InputEventTap> createTap(std::uint64_t mask, TapCallback callback, InputGrabs grabs = {}) override;
    bool post(const InputEvent& event) override;
    std::optional<RunningApplication> frontmostApplication() override {
        BlockingCall blocking{"frontmost application read"};
        return frontmost_;
    }
    std::unique_ptr<InputObservation> observeApplicationActivation(
        std::function<void(const RunningApplication&)> handler) override;
    std::unique_ptr<InputObservation> observeSelectedInputSourceChange(std::function<void()> handler) override;

    void setTrusted(bool trusted) { trusted_ = trusted; }
    void setTapRefused(bool refused) { tapRefused_ = refused; }
    // Refuses only the next `count` taps asked for.
    void refuseNextTaps(std::size_t count) { tapRefusals_ = count; }
    void setPostingRefused(bool refused) { postingRefused_ = refused; }
    // Refuses only the next `count` posts of events of `type`.
    void refuseNextPostsOf(InputEventType type, std::size_t count) {
        refusedPostType_ = type;
        postRefusals_ = count;
    }
    // Another program holds the keys and buttons of these features: a tap asking for them hears
    // so as it is made.
    void holdGrabsElsewhere(std::set<std::string> features) { grabsHeldElsewhere_ = std::move(features); }
    // What the last tap asked to take.
    const std::vector<InputGrab>& tapGrabs() const { return tapGrabs_; }

    // An event from a device or another process, whatever it carries; returns what the
    // applications got (nothing when it was dropped).
    std::optional<InputEvent> inject(const InputEvent& event);
    // A key of a keyboard service, by its HID usage, pressed (down) or released.
    std::optional<InputEvent> pressHidKey(std::uint64_t service, std::uint64_t usage, bool down);
    // The system stops calling the tap and tells it so.
    void disableTap(InputEventType reason);
    void activateApplication(RunningApplication application);
    void clearFrontmostApplication() { frontmost_.reset(); }
    void changeSelectedInputSource();

    bool tapInstalled() const;
    bool tapEnabled() const;
    std::uint64_t tapMask() const;
    std::size_t tapsCreated() const { return tapsCreated_; }
    std::size_t activationObservers() const;
    std::size_t inputSourceObservers() const;
    // Every event the runtime posted, in order, and every event the applications received.
    const std::vector<InputEvent>& posted() const { return posted_; }
    const std::vector<InputEvent>& delivered() const { return delivered_; }
    void clearRecords();

    struct State;

private:
    std::optional<InputEvent> dispatch(const InputEvent& event, InputEventOrigin origin);
    void drainPosted();

    const SimulatedHidKeyMapping* keyMapping_;
    std::shared_ptr<State> state_;
    bool trusted_ = true;
    bool tapRefused_ = false;
    std::size_t tapRefusals_ = 0;
    bool postingRefused_ = false;
    InputEventType refusedPostType_ = InputEventType::keyDown;
    std::size_t postRefusals_ = 0;
    std::set<std::string> grabsHeldElsewhere_;
    std::vector<InputGrab> tapGrabs_;
    std::optional<RunningApplication> frontmost_;
    std::size_t tapsCreated_ = 0;
    std::vector<InputEvent> posted_;
    std::vector<InputEvent> delivered_;
    std::deque<InputEvent> pendingPosted_;
    bool dispatching_ = false;
};

}  // namespace quillmar::platform
