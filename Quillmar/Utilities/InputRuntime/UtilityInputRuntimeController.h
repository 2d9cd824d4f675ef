#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeFeatures.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyMappings.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/input/InputEventSystem.h"
#include "platform/input/ScrollDirection.h"

namespace quillmar::utilities::input {

// The application's one input runtime: the session event tap with every keyboard, wheel and
// mouse-button feature that rides on it, the observers the features follow, and the keyboards'
// key remappings. Started and stopped with a whole configuration (by the coordinator, which
// merges its owners' wishes). Main thread only, but for the steps of startAsync and
// failClosedTeardownAsync that reach the session, which run on the queue they are handed.
//
// The tap tells its own synthetic events from everyone else's by where the input system says
// they came from, never by a value inside the event, which any process could put there.
class UtilityInputRuntimeController {
public:
    struct Environment {
        platform::DispatchQueue& mainQueue;  // the smooth-scroll ticks
        platform::InputEventSystem& events;
        UtilityKeyMappings& keyMappings;
        UtilityInputRuntimeFeatures& features;
        platform::DefaultsStore& defaults;  // the per-application input sources
        UtilityActivityLog& activityLog;
        const platform::Clock& clock;  // uptime, for the evidence throttle
        // Where the devices turn the wheel round (an X session), the tap leaves scroll events
        // alone and smooth scrolling is unavailable; none where the tap does it.
        platform::ScrollDirection* scrollDirection = nullptr;
    };

    static constexpr const char* appInputSourcesKey = "utilityInput.appLanguage.v1";
    static constexpr const char* smoothScrollingUnavailable =
        "Smooth scrolling is unavailable in an X session: another program cannot send the fine-grained "
        "scrolling a touchpad makes, only whole wheel notches.";
    // Why a feature cannot have the keys or buttons it needs: another program of the session
    // already took them. Reported through onError while the rest of the runtime goes on.
    static constexpr std::string_view windowSwitcherKeysTakenText =
        "Another program already uses the window switcher's shortcut.";
    static constexpr std::string_view languageKeysTakenText = "Another program already uses the language keys.";
    static constexpr std::string_view navigationButtonsTakenText =
        "Another program already uses the mouse's back and forward buttons.";
    static constexpr std::string_view keyboardLockRefusedText =
        "Another program holds the keyboard, so it cannot be locked for cleaning.";
    // One wheel notch is spread over this many events, one per tick.
    static constexpr std::int32_t smoothScrollSteps = 6;
    static constexpr platform::Clock::Duration smoothScrollTick = std::chrono::milliseconds(8);

    explicit UtilityInputRuntimeController(Environment environment);
    // Takes the runtime down fail-closed (mappings restored, tap and observers gone) when it
    // runs anything.
    ~UtilityInputRuntimeController();

    UtilityInputRuntimeController(const UtilityInputRuntimeController&) = delete;
    UtilityInputRuntimeController& operator=(const UtilityInputRuntimeController&) = delete;

    std::function<void(const UtilityKeyboardCleaningState&)> onCleaningStateChanged;
    // Failures that happen later than the call that caused them.
    std::function<void(const UtilityInputRuntimeError&)> onError;

    // Tears the running runtime down and starts this configuration; throws what failed. A
    // failure of the key remappings leaves the running runtime as it was (its remappings
    // already restored); a later failure leaves everything stopped, the remappings restored.
    void start(const UtilityInputRuntimeConfiguration& configuration);
    // The same, with what reaches the session (the remappings, the wheel's direction, the
    // frontmost application, the observers and the tap) on `sessionQueue` and the rest on the
    // main queue, where `done` is told what failed, if anything. Without a queue every step runs
    // at once, on the caller's thread.
    void startAsync(const UtilityInputRuntimeConfiguration& configuration, platform::DispatchQueue* sessionQueue,
                    std::function<void(std::exception_ptr failure)> done);
    void stopEventRuntime();
    // Stops the event runtime and restores the key remappings whatever that gave; reports a
    // failed restore through onError.
    void failClosedTeardown();
    // The same, the remappings and the wheel's direction put back on `sessionQueue`; `done`
    // runs on the main queue after the report (at once without a queue).
    void failClosedTeardownAsync(platform::DispatchQueue* sessionQueue, std::function<void()> done);

    std::vector<UtilityWindowSnapshot> availableWindows() { return environment_.features.availableWindows(); }
    void raiseWindow(const shared::Uuid& id) { environment_.features.raiseWindow(id); }

    bool tapNeeded(const UtilityInputRuntimeConfiguration& configuration) const;
    // The keys and buttons the tap must take from the applications for this configuration,
    // where the session hands events to them first.
    static std::vector<platform::InputGrab> tapGrabs(const UtilityInputRuntimeConfiguration& configuration);
    // Keeps every key of the session for the tap (the cleaning lockout) or gives them back.
    void lockKeyboard(bool locked);

    // The tap's callback: the event to pass on (perhaps changed) or nothing to drop it.
    std::optional<platform::InputEvent> handle(platform::InputEventType type, platform::InputEvent event,
                                               platform::InputEventOrigin origin);

    // Smooth scrolling, in pixels.
    void postSmoothScroll(std::int32_t vertical, std::int32_t horizontal);
    void deliverSmoothScrollTick();
    void scheduleSmoothScrollTick();
    void stopSmoothScroll();
    static void reverseScrollEvent(platform::InputEvent& event, bool vertical, bool horizontal);

    // One synthetic key press, down then up, with exactly these flags; false when it cannot be
    // posted, and then nothing is.
    bool postKey(std::uint16_t keyCode, std::uint64_t flags);
    // Records that a feature acted, at most once per feature per second of uptime. Names and
    // flags only: never a key.
    void logInputEvidence(const std::string& feature, std::map<std::string, std::string> details);

    const UtilityInputRuntimeConfiguration& configuration() const { return configuration_; }
    bool eventTapInstalled() const { return eventTap_ != nullptr; }
    const std::optional<std::string>& activeBundleIdentifier() const { return activeBundleIdentifier_; }
    const std::optional<std::int32_t>& activeProcessIdentifier() const { return activeProcessIdentifier_; }
    // The application that was active before the one that became active last.
    const std::optional<std::string>& leftBundleIdentifier() const { return leftBundleIdentifier_; }
    const std::map<std::string, std::string>& appInputSources() const { return appInputSources_; }
    // Remembers an application's input source and writes the whole memory back.
    void rememberAppInputSource(const std::string& application, const std::string& source);
    bool languageTriggerHeld() const { return languageTriggerHeld_; }
    const std::set<std::uint16_t>& pressedSwitchKeys() const { return pressedSwitchKeys_; }
    bool suppressFinderCommandTKeyUp() const { return suppressFinderCommandTKeyUp_; }
    std::int32_t pendingSmoothVertical() const { return pendingSmoothVertical_; }
    std::int32_t pendingSmoothHorizontal() const { return pendingSmoothHorizontal_; }
    std::int32_t remainingSmoothSteps() const { return remainingSmoothSteps_; }
    bool smoothScrollTickScheduled() const { return smoothScrollWorkItem_ != nullptr; }

private:
    // What one start carries from step to step: the main queue's steps change the runtime's
    // state, which the tap's events read there; the session's steps only make and drop what
    // they hand over.
    struct Start {
        UtilityInputRuntimeConfiguration configuration;
        std::exception_ptr failure;
        bool tookOver = false;          // the running runtime was taken down for this one
        bool restoreDirection = false;  // the runtime taken down had turned the wheel round
        bool restoreFailed = false;     // after a failure, the remappings did not come back
        std::optional<platform::RunningApplication> frontmost;
        std::unique_ptr<platform::InputObservation> workspaceObserver;
        std::unique_ptr<platform::InputObservation> inputSourceObserver;
        std::unique_ptr<platform::InputEventTap> tap;
    };
    // Main queue: what memory can refuse (no input access, smooth scrolling an X session lacks).
    Start beginStart(const UtilityInputRuntimeConfiguration& configuration);
    // Session queue.
    void applyKeyMappings(Start& change);
    // Main queue: the running runtime goes, the new configuration and the file manager's
    // controllers come in.
    void takeOver(Start& change);
    // Session queue: the wheel, the frontmost application, the observers and the tap; after a
    // failure, the remappings and the wheel put back.
    void reachSession(Start& change);
    // Main queue: what the session gave is put in force; rethrows a failure.
    void finishStart(Start& change);
    // Everything of the event runtime the main queue holds goes; whether the wheel was turned.
    bool takeDownEventRuntime();
    // The remappings (false when they could not be restored) and the wheel's direction.
    bool restoreSession(const UtilityInputRuntimeConfiguration& configuration);
    // Throws eventTapUnavailable when the system gives none.
    std::unique_ptr<platform::InputEventTap> makeEventTap(const UtilityInputRuntimeConfiguration& configuration);
    std::unique_ptr<platform::InputObservation> observeApplicationActivation();
    std::unique_ptr<platform::InputObservation> observeInputSourceChanges();

    std::optional<platform::InputEvent> handleFlagsChanged(platform::InputEvent event);
    std::optional<platform::InputEvent> handleKeyDown(platform::InputEvent event);
    std::optional<platform::InputEvent> handleKeyUp(platform::InputEvent event);
    std::optional<platform::InputEvent> handleScroll(platform::InputEvent event);
    std::optional<platform::InputEvent> handleOtherMouseDown(platform::InputEvent event);
    bool rewriteHomeEnd(platform::InputEvent& event) const;
    void grabRefused(const std::string& feature);
    std::optional<std::string> frontmostBundleIdentifier();
    void loadAppInputSources();

    Environment environment_;
    UtilityInputRuntimeConfiguration configuration_;
    std::unique_ptr<platform::InputEventTap> eventTap_;
    std::unique_ptr<platform::InputObservation> workspaceObserver_;
    std::unique_ptr<platform::InputObservation> inputSourceObserver_;
    std::optional<std::string> activeBundleIdentifier_;
    std::optional<std::string> leftBundleIdentifier_;
    std::optional<std::int32_t> activeProcessIdentifier_;
    std::map<std::string, std::string> appInputSources_;
    bool languageTriggerHeld_ = false;
    std::set<std::uint16_t> pressedSwitchKeys_;
    bool suppressFinderCommandTKeyUp_ = false;
    std::int32_t pendingSmoothVertical_ = 0;
    std::int32_t pendingSmoothHorizontal_ = 0;
    std::int32_t remainingSmoothSteps_ = 0;
    // Set while a tick is scheduled; the tick runs only while it is still the flag it was given.
    std::shared_ptr<bool> smoothScrollWorkItem_;
    std::set<std::int64_t> suppressedNavigationMouseUps_;
    std::map<std::string, double> lastEvidenceLogAt_;
    base::WeakAnchor<UtilityInputRuntimeController> anchor_{this};
};

}  // namespace quillmar::utilities::input
