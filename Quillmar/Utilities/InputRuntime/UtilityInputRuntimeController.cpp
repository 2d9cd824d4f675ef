/*
 * Puts one input configuration in force on the session and passes on, rewrites or swallows the
 * events the tap delivers under it. A start runs as beginStart, applyKeyMappings, takeOver,
 * reachSession and finishStart, in that order, handing along a Start record that carries the first
 * failure. A failure before takeOver leaves the running runtime untouched, a later one leaves it
 * stopped. Once the tap is enabled, handle() sorts its events to the key, button and scroll
 * handlers, which remember swallowed presses so that the releases can be swallowed as well.
 * Callbacks hold the controller weakly, so one that arrives after its end does nothing.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"

#include "Quillmar/Utilities/InputRuntime/UtilityApplicationClasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

namespace quillmar::utilities::input {

using platform::InputEvent;
using platform::InputEventOrigin;
using platform::InputEventType;
namespace Flags = platform::InputEventFlags;
namespace Key = platform::InputKeyCode;

namespace {

// makeEventTap sets one mask bit for each of these, so a new case in handle() needs its event type
// here as well.
constexpr std::array tappedTypes{
    InputEventType::scrollWheel, InputEventType::otherMouseDown, InputEventType::otherMouseUp, InputEventType::keyDown,
    InputEventType::keyUp,       InputEventType::flagsChanged,   InputEventType::systemDefined};

constexpr std::string_view finderBundleIdentifier = "com.apple.finder";
// The side buttons act as back and forward only in these. The entries are compared with what
// canonicalApplication returns, so they must be written in that form.
constexpr std::array<std::string_view, 5> navigationApplications{
    "com.apple.finder", "com.apple.Safari", "com.google.Chrome", "com.microsoft.edgemac", "org.mozilla.firefox"};

// Converting a double outside the 32-bit range to an integer is undefined, so the value is clamped
// first: 3e9 becomes 2147483647. NaN would pass through the clamp unchanged and is turned into 0
// beforehand.
std::int32_t clampedToInt32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Adds without leaving the 32-bit range: a sum that would overflow stops at the edge, so the
// direction never flips.
std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
    // A double holds the sum of two 32-bit integers exactly, so nothing is lost before the clamp:
    // 2147483000 + 1000 gives 2147483647.
    return clampedToInt32(static_cast<double>(a) + static_cast<double>(b));
}

}  // namespace

UtilityInputRuntimeController::UtilityInputRuntimeController(Environment environment) : environment_(environment) {}

// The handlers are dropped first, so the teardown cannot call back into an owner while the
// controller is being destroyed. The teardown runs only if there is a tap or a non-empty
// configuration, and its exceptions are stopped here because one leaving a destructor ends the
// process.
UtilityInputRuntimeController::~UtilityInputRuntimeController() {
    onError = nullptr;
    onCleaningStateChanged = nullptr;
    if (eventTap_ || configuration_ != UtilityInputRuntimeConfiguration{}) {
        try {
            failClosedTeardown();
        } catch (...) {
            // Going away: nothing is left to tell.
        }
    }
}

// Runs the steps in turn on the calling thread. Failures recorded along the way come out as an
// exception from finishStart.
void UtilityInputRuntimeController::start(const UtilityInputRuntimeConfiguration& configuration) {
    auto change = beginStart(configuration);
    applyKeyMappings(change);
    takeOver(change);
    reachSession(change);
    finishStart(change);
}

// beginStart runs on the caller, applyKeyMappings and reachSession on the session queue, takeOver
// and finishStart on the main queue. Each step queues the next only when it has finished, so the
// shared Start record is used by one step at a time. If the controller goes away in between, the
// chain ends there and `done` is not called.
void UtilityInputRuntimeController::startAsync(const UtilityInputRuntimeConfiguration& configuration,
                                               platform::DispatchQueue* sessionQueue,
                                               std::function<void(std::exception_ptr failure)> done) {
    auto change = std::make_shared<Start>(beginStart(configuration));
    // Each step runs on its own side only while the runtime exists; with no queue, every step
    // runs at once in turn.
    const auto on = [sessionQueue, &main = environment_.mainQueue, weak = anchor_.weak()](
                        bool session, std::function<void(UtilityInputRuntimeController&)> step) {
        if (!sessionQueue) return base::WeakAnchor<UtilityInputRuntimeController>::with(weak, step);
        (session ? *sessionQueue : main).async([weak, step = std::move(step)] {
            base::WeakAnchor<UtilityInputRuntimeController>::with(weak, step);
        });
    };
    on(true, [on, change, done = std::move(done)](UtilityInputRuntimeController& self) {
        self.applyKeyMappings(*change);
        on(false, [on, change, done](UtilityInputRuntimeController& self) {
            self.takeOver(*change);
            on(true, [on, change, done](UtilityInputRuntimeController& self) {
                self.reachSession(*change);
                on(false, [change, done](UtilityInputRuntimeController& self) {
                    // finishStart rethrows what an earlier step recorded, so this is where `done`
                    // learns of a failure from any of them.
                    try {
                        self.finishStart(*change);
                    } catch (...) {
                        return done(std::current_exception());
                    }
                    done(nullptr);
                });
            });
        });
    });
}

// Checks what can be refused before anything is touched. A refusal is recorded and not thrown, so
// that startAsync can carry it through the steps to `done`.
UtilityInputRuntimeController::Start UtilityInputRuntimeController::beginStart(
    const UtilityInputRuntimeConfiguration& configuration) {
    Start change;
    change.configuration = configuration;
    try {
        if (configuration.needsAccessibility() && !environment_.events.isTrustedForInput())
            throw UtilityInputRuntimeError::accessibilityPermissionRequired();
        // With a scroll direction service present, handleScroll hands wheel events on unchanged,
        // so smooth scrolling could not take effect and is refused.
        if (environment_.scrollDirection && configuration.smoothScrolling)
            throw UtilityInputRuntimeError::unsupported(std::string(smoothScrollingUnavailable));
    } catch (...) {
        change.failure = std::current_exception();
    }
    return change;
}

void UtilityInputRuntimeController::applyKeyMappings(Start& change) {
    if (change.failure) return;
    // A failure here leaves the running runtime alone: apply undoes its own partial work.
    try {
        environment_.keyMappings.apply(change.configuration.keyboardMappings);
    } catch (...) {
        change.failure = std::current_exception();
    }
}

void UtilityInputRuntimeController::takeOver(Start& change) {
    if (change.failure) return;
    // Marks that the previous runtime is gone. From here on a failure has to be cleaned up:
    // reachSession restores the session and finishStart takes down what was started, and both go
    // by this flag.
    change.tookOver = true;
    // Must come before the assignment below, because the takedown empties configuration_. Its
    // result says whether the old configuration had reversed the wheel; it is kept for
    // reachSession, which makes the calls to the session.
    change.restoreDirection = takeDownEventRuntime();
    configuration_ = change.configuration;
    loadAppInputSources();
    const auto& configuration = change.configuration;
    try {
        if (configuration.finderAutoRename) environment_.features.startFinderRenameWatcher();
        if (configuration.finderRemembersWindowSize) {
            environment_.features.startFinderWindowSizeMemory(
                [&log = environment_.activityLog, weak = anchor_.weak()](const std::string& failure) {
                    // The log is captured by itself and written outside the weak check, so the
                    // failure is recorded even when the controller is already gone; only the call
                    // to onError needs the controller.
                    log.record("finder-remember-size", "restore", "failed", {{"error", failure}});
                    base::WeakAnchor<UtilityInputRuntimeController>::with(weak, [](auto& self) {
                        if (self.onError) self.onError(UtilityInputRuntimeError::finderWindowSizeFailed());
                    });
                });
        }
    } catch (...) {
        change.failure = std::current_exception();
    }
}

// Collects the frontmost application, the observers and the tap in the Start record and leaves the
// members alone, since startAsync runs this on the session queue. finishStart moves them into the
// members on the main queue.
void UtilityInputRuntimeController::reachSession(Start& change) {
    if (!change.tookOver) return;
    auto* direction = environment_.scrollDirection;
    // The session's own direction again; a refusal leaves the journal to put it back at the quit.
    if (direction && change.restoreDirection) direction->apply(false, false);
    const auto& configuration = change.configuration;
    // When takeOver has already failed, nothing new is set up and control goes straight to the
    // cleanup below. A successful setup returns from inside the try block and never reaches it.
    if (!change.failure) {
        try {
            change.frontmost = environment_.events.frontmostApplication();
            const bool workspace = configuration.appLanguage || configuration.finderCommandTOpensWindow ||
                                   configuration.fastLanguageSwitch;
            // Three features need to know which application is active. Without the observer,
            // activeBundleIdentifier_ keeps the value finishStart gave it.
            if (workspace) change.workspaceObserver = observeApplicationActivation();
            if (configuration.appLanguage || configuration.fastLanguageSwitch)
                change.inputSourceObserver = observeInputSourceChanges();
            if (direction) {
                if (auto failure =
                        direction->apply(configuration.reverseScrolling, configuration.reverseHorizontalScrolling))
                    throw UtilityInputRuntimeError::unsupported(std::move(*failure));
            }
            if (tapNeeded(configuration)) change.tap = makeEventTap(configuration);
            return;
        } catch (...) {
            change.failure = std::current_exception();
        }
    }
    // A failure after the running runtime went leaves everything stopped, the remappings restored.
    change.workspaceObserver.reset();
    // The observers and the tap may have been made before the step that failed, so all of them are
    // released before the session is restored.
    change.inputSourceObserver.reset();
    change.tap.reset();
    // Only noted here; finishStart reports it through onError, in addition to the failure that
    // caused the cleanup.
    change.restoreFailed = !restoreSession(configuration);
}

// Ends a start by rethrowing the recorded failure or by putting the collected parts in place.
void UtilityInputRuntimeController::finishStart(Start& change) {
    if (change.failure) {
        if (change.tookOver) {
            // takeOver has already stored the new configuration and may have started the Finder
            // features, so a second takedown is needed to stop them and empty configuration_
            // again.
            takeDownEventRuntime();
            if (change.restoreFailed && onError) onError(UtilityInputRuntimeError::configurationRestoreFailed());
        }
        std::rethrow_exception(change.failure);
    }
    // Fills in the active application now, because the observer reports only later activations.
    if (const auto& frontmost = change.frontmost) {
        activeBundleIdentifier_ = canonicalApplication(frontmost->bundleIdentifier);
        activeProcessIdentifier_ = frontmost->processIdentifier;
    }
    workspaceObserver_ = std::move(change.workspaceObserver);
    inputSourceObserver_ = std::move(change.inputSourceObserver);
    eventTap_ = std::move(change.tap);
    // Enabled last, so that the first event finds the configuration, the active application and
    // the observers in place.
    if (eventTap_) eventTap_->setEnabled(true);
}

// Stops the event side and gives the wheel its own direction back, but leaves the key remappings
// in force; failClosedTeardown is the one that restores those too.
void UtilityInputRuntimeController::stopEventRuntime() {
    // The session's own direction again; a refusal leaves the journal to put it back at the quit.
    if (takeDownEventRuntime() && environment_.scrollDirection) environment_.scrollDirection->apply(false, false);
}

// Stops the features, forgets held keys and buttons, releases observers and tap and empties
// configuration_. It returns whether the wheel had been reversed and leaves undoing that to the
// caller, so a caller that still needs other parts of the old configuration must copy it first.
bool UtilityInputRuntimeController::takeDownEventRuntime() {
    auto& features = environment_.features;
    features.stopFinderControllers();
    // Remembered until the end: the idle state is announced only after everything is down, so the
    // handler meets a stopped runtime.
    const bool lockoutWasOn = features.stopCleaning();
    languageTriggerHeld_ = false;
    pressedSwitchKeys_.clear();
    suppressedNavigationMouseUps_.clear();
    suppressFinderCommandTKeyUp_ = false;
    features.cancelFinderCommandT();
    stopSmoothScroll();
    features.cancelWindowSwitcher();
    features.forgetWindows();
    workspaceObserver_.reset();
    activeBundleIdentifier_.reset();
    leftBundleIdentifier_.reset();
    activeProcessIdentifier_.reset();
    inputSourceObserver_.reset();
    eventTap_.reset();
    // Has to be read before the next line empties the configuration.
    const bool turnedTheWheel = configuration_.reverseScrolling || configuration_.reverseHorizontalScrolling;
    configuration_ = UtilityInputRuntimeConfiguration{};
    if (lockoutWasOn && onCleaningStateChanged) onCleaningStateChanged(UtilityKeyboardCleaningState::idle());
    return turnedTheWheel;
}

// Takes the configuration as a parameter because configuration_ may already be empty when this
// runs. A failed key restore does not keep the wheel from being restored. The result speaks for
// the key remappings alone; a refused scroll direction does not change it.
bool UtilityInputRuntimeController::restoreSession(const UtilityInputRuntimeConfiguration& configuration) {
    bool restored = true;
    try {
        environment_.keyMappings.restore();
    } catch (...) {
        restored = false;
    }
    if (environment_.scrollDirection && (configuration.reverseScrolling || configuration.reverseHorizontalScrolling))
        environment_.scrollDirection->apply(false, false);
    return restored;
}

// The copy is taken first, since the takedown empties configuration_ and restoreSession needs to
// know whether the wheel was reversed.
void UtilityInputRuntimeController::failClosedTeardown() {
    const auto configuration = configuration_;
    takeDownEventRuntime();
    if (!restoreSession(configuration) && onError) onError(UtilityInputRuntimeError::configurationRestoreFailed());
}

// The takedown happens at once on the caller; only the restoring goes to the session queue, and
// its result returns to the main queue for onError and `done`. Without a queue all of it runs
// before the call returns. `done` is called after a failed restore too, but not once the
// controller is gone.
void UtilityInputRuntimeController::failClosedTeardownAsync(platform::DispatchQueue* sessionQueue,
                                                            std::function<void()> done) {
    const auto configuration = configuration_;
    takeDownEventRuntime();
    auto finish = [weak = anchor_.weak(), done = std::move(done)](bool restored) {
        base::WeakAnchor<UtilityInputRuntimeController>::with(weak, [&](auto& self) {
            if (!restored && self.onError) self.onError(UtilityInputRuntimeError::configurationRestoreFailed());
            done();
        });
    };
    if (!sessionQueue) return finish(restoreSession(configuration));
    base::WeakAnchor<UtilityInputRuntimeController>::post(
        *sessionQueue, anchor_.weak(), [&main = environment_.mainQueue, configuration, finish](auto& self) {
            main.async([finish, restored = self.restoreSession(configuration)] { finish(restored); });
        });
}

void UtilityInputRuntimeController::loadAppInputSources() {
    appInputSources_.clear();
    const auto stored = environment_.defaults.dictionary(appInputSourcesKey);
    if (!stored) return;
    // Built aside and moved in at the end, so the result is all or nothing: a single value that is
    // not a string leaves the map empty, even if the entries before it were good.
    std::map<std::string, std::string> sources;
    for (const auto& [application, source] : stored->items()) {
        if (!source.is_string()) return;  // another shape: none at all
        sources[application] = source.get<std::string>();
    }
    appInputSources_ = std::move(sources);
}

// Writes the whole map back each time, so the stored dictionary matches the one in memory.
void UtilityInputRuntimeController::rememberAppInputSource(const std::string& application, const std::string& source) {
    appInputSources_[application] = source;
    environment_.defaults.setValue(appInputSourcesKey, nlohmann::json(appInputSources_));
}

std::unique_ptr<platform::InputEventTap> UtilityInputRuntimeController::makeEventTap(
    const UtilityInputRuntimeConfiguration& configuration) {
    std::uint64_t mask = 0;
    // Each type's numeric value is its bit position: a type with value 10 sets bit 10, which is
    // 1024.
    for (auto type : tappedTypes) mask |= 1ULL << static_cast<std::uint32_t>(type);
    auto tap = environment_.events.createTap(
        mask,
        [weak = anchor_.weak()](InputEventType type, InputEvent event,
                                InputEventOrigin origin) -> std::optional<InputEvent> {
            // The strong reference keeps the controller alive while the event is handled. If it is
            // already gone, the event goes on unchanged and input is not lost.
            auto self = weak.lock();
            if (!self) return event;
            return (*self)->handle(type, event, origin);
        },
        platform::InputGrabs{.grabs = tapGrabs(configuration),
                             .refused =
                                 [weak = anchor_.weak()](const std::string& feature) {
                                     base::WeakAnchor<UtilityInputRuntimeController>::with(
                                         weak, [&](auto& self) { self.grabRefused(feature); });
                                 },
                             .keyboardLockFeature = std::string(keyboardLockRefusedText),
                             .rightCommandWithoutCommand = configuration.rightCommandIsLanguageKey()});
    // Thrown inside reachSession's try block, so a missing tap ends in the same cleanup as any
    // other failure there.
    if (!tap) throw UtilityInputRuntimeError::eventTapUnavailable();
    return tap;
}

// Lists the keys and buttons the handlers swallow, for a platform where they must be claimed
// beforehand. The list follows the same configuration switches as the handlers, so a newly
// swallowed key needs an entry here too.
std::vector<platform::InputGrab> UtilityInputRuntimeController::tapGrabs(
    const UtilityInputRuntimeConfiguration& configuration) {
    using platform::InputGrab;
    std::vector<InputGrab> grabs;
    // Without flags the entry is marked as matching any modifiers, which the language keys use.
    // With flags it names one combination, which is why the switcher's keys are listed once with
    // Shift and once without.
    const auto key = [&](std::uint16_t keyCode, std::string_view feature, std::optional<std::uint64_t> flags) {
        grabs.push_back(InputGrab{.kind = InputGrab::Kind::key,
                                  .keyCode = keyCode,
                                  .flags = flags.value_or(0),
                                  .anyModifiers = !flags,
                                  .feature = std::string(feature)});
    };
    if (configuration.windowSwitcher) {
        // Command-Tab and Command-Shift-Tab open and move the switcher; Command-Escape closes it.
        key(Key::tab, windowSwitcherKeysTakenText, Flags::command);
        key(Key::tab, windowSwitcherKeysTakenText, Flags::command | Flags::shift);
        key(Key::escape, windowSwitcherKeysTakenText, Flags::command);
        key(Key::escape, windowSwitcherKeysTakenText, Flags::command | Flags::shift);
    }
    if (configuration.fastLanguageSwitch) key(Key::f17, languageKeysTakenText, std::nullopt);
    if (configuration.rightCommandIsLanguageKey()) key(Key::rightCommand, languageKeysTakenText, std::nullopt);
    if (configuration.fastLanguageKeys.contains(UtilityLanguageSwitchKey::function))
        key(Key::function, languageKeysTakenText, std::nullopt);
    if (configuration.mouseNavigation) {
        // The same button numbers that handleOtherMouseDown reads as back (3) and forward (4).
        for (const std::int64_t button : {3, 4})
            grabs.push_back(InputGrab{.kind = InputGrab::Kind::button,
                                      .mouseButtonNumber = button,
                                      .feature = std::string(navigationButtonsTakenText)});
    }
    // Home and End already move to the line's start and end on this desktop: nothing is taken
    // for them.
    return grabs;
}

void UtilityInputRuntimeController::lockKeyboard(bool locked) {
    if (eventTap_) eventTap_->setKeyboardLocked(locked);
}

void UtilityInputRuntimeController::grabRefused(const std::string& feature) {
    // The refusal is recognised by its text, the one makeEventTap passes as keyboardLockFeature.
    // The two must stay the same, or a refused lock would leave the lockout showing as active.
    if (feature == keyboardLockRefusedText) {
        // A lockout that cannot hold the keyboard must not claim to.
        if (environment_.features.stopCleaning() && onCleaningStateChanged)
            onCleaningStateChanged(UtilityKeyboardCleaningState::idle());
    }
    if (onError) onError(UtilityInputRuntimeError::unsupported(feature));
}

std::unique_ptr<platform::InputObservation> UtilityInputRuntimeController::observeApplicationActivation() {
    return environment_.events.observeApplicationActivation(
        [weak = anchor_.weak()](const platform::RunningApplication& application) {
            base::WeakAnchor<UtilityInputRuntimeController>::with(weak, [&](auto& self) {
                auto known = application;
                known.bundleIdentifier = canonicalApplication(application.bundleIdentifier);
                // Must come before the next assignment: on a change from one application to
                // another, the old identifier is saved as the one left and then overwritten by the
                // new one.
                self.leftBundleIdentifier_ = self.activeBundleIdentifier_;
                self.activeBundleIdentifier_ = known.bundleIdentifier;
                self.activeProcessIdentifier_ = known.processIdentifier;
                self.environment_.features.applicationDidActivate(known);
            });
        });
}

std::unique_ptr<platform::InputObservation> UtilityInputRuntimeController::observeInputSourceChanges() {
    return environment_.events.observeSelectedInputSourceChange([weak = anchor_.weak()] {
        base::WeakAnchor<UtilityInputRuntimeController>::with(
            weak, [](auto& self) { self.environment_.features.selectedInputSourceDidChange(); });
    });
}

// Decides the fate of one event: returning it, changed or not, passes it on, and returning nothing
// swallows it. The checks depend on their order: tap notices, this process's own events, the
// watched language keys, the lockout, the window switcher and then the handler for the type.
std::optional<InputEvent> UtilityInputRuntimeController::handle(InputEventType type, InputEvent event,
                                                                InputEventOrigin origin) {
    auto& features = environment_.features;
    // Releases may have gone by unseen while the tap was off, so held keys are forgotten before it
    // is switched on again. Otherwise a later release could be matched with a press from before
    // the gap.
    if (type == InputEventType::tapDisabledByTimeout || type == InputEventType::tapDisabledByUserInput) {
        languageTriggerHeld_ = false;
        pressedSwitchKeys_.clear();
        features.releaseInputSourceShortcut();
        features.cancelWindowSwitcher();
        features.forgetSwitcherSuppressedKeys();
        if (eventTap_) eventTap_->setEnabled(true);
        return event;
    }
    // The keys from postKey and the smooth scroll ticks are posted by this process. Handling them
    // again would feed the runtime its own output.
    if (origin == InputEventOrigin::thisProcess) return event;

    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    const bool rightCommandIsLanguageKey = configuration_.rightCommandIsLanguageKey();
    const bool lockout = features.lockoutActive();

    // Watched language keys are dealt with ahead of the window switcher. During a lockout this is
    // skipped, so they cannot change the input source and are swallowed below with the other keys.
    if (type == InputEventType::flagsChanged && !lockout) {
        const bool watchedFunction =
            keyCode == Key::function && configuration_.fastLanguageKeys.contains(UtilityLanguageSwitchKey::function);
        const bool watchedRightCommand = keyCode == Key::rightCommand && rightCommandIsLanguageKey;
        if (watchedFunction || watchedRightCommand) return handleFlagsChanged(event);
    }

    // The lockout's way out takes either Command key, the language key included: it is typed to
    // this program, never to an application.
    const bool commandHeld =
        (event.flags & (Flags::command | Flags::leftCommandDevice | Flags::rightCommandDevice)) != 0;
    // Shortcuts typed with the right Command key alone lose their Command meaning; with the left
    // key, or both together, Command stays.
    if (rightCommandIsLanguageKey && (event.flags & Flags::command) != 0 &&
        (event.flags & Flags::leftCommandDevice) == 0)
        event.flags &= ~Flags::command;

    // Command-Option-Escape is the way out: its press begins the activation and the release of
    // Escape finishes it. Both calls come before the returns that swallow key events. Mouse
    // buttons and the wheel are not stopped here and go on to the checks below.
    if (lockout) {
        if (type == InputEventType::keyUp && keyCode == Key::escape && features.cleaningActivationPending())
            features.finishCleaningActivation();
        if (type == InputEventType::keyDown && keyCode == Key::escape && commandHeld &&
            (event.flags & Flags::option) != 0)
            features.beginCleaningActivation();
        if (type == InputEventType::keyDown || type == InputEventType::keyUp || type == InputEventType::flagsChanged)
            return std::nullopt;
        // The auxiliary control buttons arrive as system events and not as key events, so they
        // need a check of their own.
        if (type == InputEventType::systemDefined && event.subtype == platform::auxiliaryControlButtonsSubtype)
            return std::nullopt;
    }

    if (features.handleWindowSwitcher(type, event)) return std::nullopt;

    // Plain Return in Finder only gives notice to the rename feature; the event still goes on to
    // handleKeyDown. The frontmost application is asked for last, so the query is made only for a
    // Return that passes the other tests.
    if (type == InputEventType::keyDown && configuration_.finderAutoRename && keyCode == Key::returnKey &&
        (event.flags & (Flags::shift | Flags::control | Flags::option | Flags::command)) == 0 &&
        frontmostBundleIdentifier() == finderBundleIdentifier)
        features.prepareFinderRenameCommit();

    switch (type) {
        case InputEventType::keyDown:
            return handleKeyDown(event);
        case InputEventType::keyUp:
            return handleKeyUp(event);
        case InputEventType::flagsChanged:
            return handleFlagsChanged(event);
        case InputEventType::otherMouseUp:
            // The press of this button was replaced by a navigation key, so its release is
            // swallowed once and the entry removed.
            if (suppressedNavigationMouseUps_.erase(event.mouseButtonNumber) > 0) return std::nullopt;
            return event;
        case InputEventType::otherMouseDown:
            return handleOtherMouseDown(event);
        case InputEventType::scrollWheel:
            return handleScroll(event);
        default:
            return event;
    }
}

// Handles Function and Right Command as language keys, whether they are named as the switch key or
// are among the watched keys. Other modifier keys are returned unchanged.
std::optional<InputEvent> UtilityInputRuntimeController::handleFlagsChanged(InputEvent event) {
    std::set<UtilityLanguageSwitchKey> keys = configuration_.fastLanguageKeys;
    if (configuration_.languageSwitchKey) keys.insert(*configuration_.languageSwitchKey);
    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    std::uint64_t watchedBit = 0;
    if (keyCode == Key::function && keys.contains(UtilityLanguageSwitchKey::function))
        watchedBit = Flags::secondaryFn;
    else if (keyCode == Key::rightCommand && keys.contains(UtilityLanguageSwitchKey::rightCommand))
        watchedBit = Flags::rightCommandDevice;
    if (watchedBit == 0) return event;

    // A modifier event does not say whether the key went down or up; the key's own flag does.
    // Right Command with its device bit set is a press and is remembered, and the next event for
    // it without the bit is the release.
    if ((event.flags & watchedBit) != 0) {
        pressedSwitchKeys_.insert(keyCode);
        return std::nullopt;
    }
    // Released: the input source switches once, and only for a press this runtime saw.
    if (pressedSwitchKeys_.erase(keyCode) > 0) environment_.features.postPreviousInputSource();
    return std::nullopt;
}

std::optional<InputEvent> UtilityInputRuntimeController::handleKeyDown(InputEvent event) {
    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    // The press only arms the switch, which happens on release in handleKeyUp. Holding the key
    // therefore switches once, since the repeats are swallowed and do nothing.
    if (keyCode == Key::f17 && configuration_.fastLanguageSwitch) {
        if (event.autorepeat == 0) languageTriggerHeld_ = true;
        return std::nullopt;
    }
    if (keyCode == Key::t && configuration_.finderCommandTOpensWindow) {
        // Command must be the only one of these four modifiers, so Command-Shift-T still reaches
        // Finder. A target process ID of 0 counts as not given; any other must belong to the
        // active application. Repeats do not dispatch a second time.
        const auto modifiers = event.flags & (Flags::shift | Flags::control | Flags::option | Flags::command);
        if (modifiers == Flags::command && event.autorepeat == 0 && activeBundleIdentifier_ == finderBundleIdentifier &&
            activeProcessIdentifier_ &&
            (event.targetProcessID == 0 || event.targetProcessID == *activeProcessIdentifier_)) {
            suppressFinderCommandTKeyUp_ = true;
            environment_.features.dispatchFinderCommandT();
            return std::nullopt;
        }
    }
    // While T is still held after a dispatched Command-T, its repeats are swallowed as well, until
    // handleKeyUp sees the release and clears the flag.
    if (keyCode == Key::t && suppressFinderCommandTKeyUp_) return std::nullopt;
    rewriteHomeEnd(event);
    return event;
}

std::optional<InputEvent> UtilityInputRuntimeController::handleKeyUp(InputEvent event) {
    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    if (keyCode == Key::f17 && configuration_.fastLanguageSwitch) {
        // A release whose press was not seen, for instance after the tap was disabled, is still
        // swallowed but switches nothing.
        if (languageTriggerHeld_) {
            languageTriggerHeld_ = false;
            environment_.features.postPreviousInputSource();
        }
        return std::nullopt;
    }
    if (keyCode == Key::t && suppressFinderCommandTKeyUp_) {
        suppressFinderCommandTKeyUp_ = false;
        return std::nullopt;
    }
    // handle() itself finishes the activation while the lockout is active. This covers an Escape
    // released when the lockout is no longer active but the activation is still pending.
    if (keyCode == Key::escape && environment_.features.cleaningActivationPending()) {
        environment_.features.finishCleaningActivation();
        return std::nullopt;
    }
    rewriteHomeEnd(event);
    return event;
}

// Turns Home into Command-Left and End into Command-Right. Shift is kept, so Shift-Home becomes
// Command-Shift-Left and still selects. Combinations with Control, Option or Command are left
// alone. Key down and key up both come through here, so the application sees a matching pair.
bool UtilityInputRuntimeController::rewriteHomeEnd(InputEvent& event) const {
    if (!configuration_.homeEnd) return false;
    if (event.keyCode != Key::home && event.keyCode != Key::end) return false;
    if ((event.flags & (Flags::control | Flags::option | Flags::command)) != 0) return false;
    event.keyCode = event.keyCode == Key::home ? Key::leftArrow : Key::rightArrow;
    event.flags |= Flags::command;
    return true;
}

// When the scroll direction service reverses the wheel, reversal is no reason for a tap: a
// configuration with only reverseScrolling needs none then, but needs one without the service.
bool UtilityInputRuntimeController::tapNeeded(const UtilityInputRuntimeConfiguration& configuration) const {
    if (!environment_.scrollDirection) return configuration.needsEventTap();
    auto rest = configuration;
    rest.reverseScrolling = rest.reverseHorizontalScrolling = false;
    return rest.needsEventTap();
}

std::optional<InputEvent> UtilityInputRuntimeController::handleScroll(InputEvent event) {
    // The devices turn the wheel round themselves.
    if (environment_.scrollDirection) return event;
    const bool shift = (event.flags & Flags::shift) != 0;
    // Shift ends a running smooth scroll, and its own wheel events are at most reversed, never
    // smoothed.
    if (shift) stopSmoothScroll();
    // Continuous scrolling and events with a phase, as trackpads send them, are neither reversed
    // nor smoothed.
    if (event.scrollIsContinuous != 0 || event.scrollPhase != 0 || event.scrollMomentumPhase != 0) return event;

    std::int64_t v = 1;
    if (configuration_.smoothScrolling) {
        v = configuration_.reverseScrolling ? -1 : 1;
    } else if (configuration_.reverseScrolling) {
        // With only horizontal reversal on, neither this branch nor the next is taken and the
        // vertical sign stays 1. With no scroll feature on, the event is returned as it came.
        v = -1;
    } else if (!configuration_.reverseHorizontalScrolling) {
        return event;
    }
    const std::int64_t h = configuration_.reverseHorizontalScrolling ? -1 : 1;
    const std::int64_t dv = event.scrollLineDeltaAxis1 * v;
    const std::int64_t dh = event.scrollLineDeltaAxis2 * h;

    if (configuration_.reverseScrolling && dv != 0) logInputEvidence("mouse-reverse", {{"axis", "vertical"}});
    if (configuration_.reverseHorizontalScrolling && dh != 0)
        logInputEvidence("mouse-horizontal-reverse", {{"axis", "horizontal"}});

    if (shift || !configuration_.smoothScrolling) {
        reverseScrollEvent(event, configuration_.reverseScrolling, configuration_.reverseHorizontalScrolling);
        return event;
    }

    if (dv != 0 || dh != 0)
        logInputEvidence("mouse-smooth",
                         {{"axis", dv != 0 && dh != 0 ? "both" : (dv != 0 ? "vertical" : "horizontal")}});
    // Each whole step of the offset doubles the distance. The offset is held between -1 and 2, so
    // the factor runs from 0.5 to 4.
    const double factor = std::exp2(std::clamp(configuration_.smoothDistanceOffset, -1.0, 2.0));
    const auto amount = [factor](std::int64_t points, std::int64_t lines, std::int64_t sign) {
        // The pixel distance is used when the event has one, otherwise 32 pixels a line. Three
        // lines without pixels, reversed and with offset 1, give 3 * 32 * -1 * 2 = -192.
        const double raw = points != 0 ? static_cast<double>(points) : static_cast<double>(lines) * 32.0;
        return clampedToInt32(std::round(raw * static_cast<double>(sign) * factor));
    };
    postSmoothScroll(amount(event.scrollPointDeltaAxis1, event.scrollLineDeltaAxis1, v),
                     amount(event.scrollPointDeltaAxis2, event.scrollLineDeltaAxis2, h));
    // The original event is swallowed because the posted ticks replace it; passing it on would
    // scroll twice.
    return std::nullopt;
}

// The line, fixed-point and pixel deltas describe the same movement, so all three change sign
// together. Otherwise applications reading different ones would scroll in opposite directions.
void UtilityInputRuntimeController::reverseScrollEvent(InputEvent& event, bool vertical, bool horizontal) {
    if (vertical) {
        event.scrollLineDeltaAxis1 = -event.scrollLineDeltaAxis1;
        event.scrollFixedPtDeltaAxis1 = -event.scrollFixedPtDeltaAxis1;
        event.scrollPointDeltaAxis1 = -event.scrollPointDeltaAxis1;
    }
    if (horizontal) {
        event.scrollLineDeltaAxis2 = -event.scrollLineDeltaAxis2;
        event.scrollFixedPtDeltaAxis2 = -event.scrollFixedPtDeltaAxis2;
        event.scrollPointDeltaAxis2 = -event.scrollPointDeltaAxis2;
    }
}

// Adds the new distance to what is still to be delivered and starts the step count afresh, so
// quick wheel turns run together. The first share goes out at once unless a tick is already
// waiting, which then picks up the added distance.
void UtilityInputRuntimeController::postSmoothScroll(std::int32_t vertical, std::int32_t horizontal) {
    pendingSmoothVertical_ = saturatingAdd(pendingSmoothVertical_, vertical);
    pendingSmoothHorizontal_ = saturatingAdd(pendingSmoothHorizontal_, horizontal);
    remainingSmoothSteps_ = smoothScrollSteps;
    if (!smoothScrollWorkItem_) deliverSmoothScrollTick();
}

// Delivers the pending distance divided by the steps left. With 10 pending and 4 steps left the
// shares are 2, 2, 3 and 3, and the last step, dividing by 1, takes the whole rest.
void UtilityInputRuntimeController::deliverSmoothScrollTick() {
    const std::int32_t divisor = std::max(remainingSmoothSteps_, 1);
    const auto share = [divisor](std::int32_t pending) -> std::int32_t {
        if (pending == 0) return 0;
        const std::int32_t quotient = pending / divisor;
        if (quotient != 0) return quotient;
        // A distance smaller than the steps left would divide to 0 and not move; one pixel at a
        // time keeps it going. With 2 pending and 4 steps left, two ticks of 1 finish it.
        return pending > 0 ? 1 : -1;
    };
    const std::int32_t vertical = share(pendingSmoothVertical_);
    const std::int32_t horizontal = share(pendingSmoothHorizontal_);
    pendingSmoothVertical_ -= vertical;
    pendingSmoothHorizontal_ -= horizontal;
    remainingSmoothSteps_ = std::max(remainingSmoothSteps_ - 1, 0);
    if (vertical != 0 || horizontal != 0) {
        InputEvent scroll;
        scroll.type = InputEventType::scrollWheel;
        scroll.scrollInPixels = true;
        scroll.scrollPointDeltaAxis1 = vertical;
        scroll.scrollPointDeltaAxis2 = horizontal;
        scroll.scrollIsContinuous = 1;
        // A share that cannot be posted is dropped; the next ticks go on.
        environment_.events.post(scroll);
    }
    scheduleSmoothScrollTick();
}

void UtilityInputRuntimeController::scheduleSmoothScrollTick() {
    // At most one tick waits at a time, and the chain ends once both distances are used up.
    if (smoothScrollWorkItem_ || (pendingSmoothVertical_ == 0 && pendingSmoothHorizontal_ == 0)) return;
    // The value inside is not read; the pointer's identity is what tells this tick from a later
    // one.
    auto item = std::make_shared<bool>(true);
    smoothScrollWorkItem_ = item;
    environment_.mainQueue.asyncAfter(smoothScrollTick, [weak = anchor_.weak(), item] {
        base::WeakAnchor<UtilityInputRuntimeController>::with(weak, [&](auto& self) {
            if (self.smoothScrollWorkItem_ != item) return;  // cancelled, or another tick took its place
            self.smoothScrollWorkItem_.reset();
            self.deliverSmoothScrollTick();
        });
    });
}

// The queued closure cannot be taken back. Clearing the work item makes it find a different
// pointer and return without posting anything.
void UtilityInputRuntimeController::stopSmoothScroll() {
    smoothScrollWorkItem_.reset();
    pendingSmoothVertical_ = 0;
    pendingSmoothHorizontal_ = 0;
    remainingSmoothSteps_ = 0;
}

std::optional<InputEvent> UtilityInputRuntimeController::handleOtherMouseDown(InputEvent event) {
    if (!configuration_.mouseNavigation) return event;
    const std::int64_t button = event.mouseButtonNumber;
    if (button != 3 && button != 4) return event;
    // Asked for afresh because mouseNavigation alone does not start the activation observer, so
    // activeBundleIdentifier_ may be out of date.
    const auto application = environment_.events.frontmostApplication();
    const auto frontmost = application ? canonicalApplication(application->bundleIdentifier) : std::nullopt;
    if (!frontmost || std::find(navigationApplications.begin(), navigationApplications.end(), *frontmost) ==
                          navigationApplications.end())
        return event;
    // The application's own back and forward keys: Alt-Left and Alt-Right on an X desktop.
    const bool desktop = isDesktopWindowClass(application->bundleIdentifier);
    const std::uint16_t key = desktop ? (button == 3 ? Key::leftArrow : Key::rightArrow)
                                      : (button == 3 ? Key::leftBracket : Key::rightBracket);
    // If the key cannot be sent, the click itself goes on to the application. The release is
    // marked for swallowing only after success, so a click that was passed on keeps its release.
    if (!postKey(key, desktop ? Flags::option : Flags::command)) return event;
    suppressedNavigationMouseUps_.insert(button);
    logInputEvidence("mouse-navigation", {{"direction", button == 3 ? "back" : "forward"}});
    return std::nullopt;
}

bool UtilityInputRuntimeController::postKey(std::uint16_t keyCode, std::uint64_t flags) {
    InputEvent down;
    down.type = InputEventType::keyDown;
    down.keyCode = keyCode;
    down.flags = flags;
    InputEvent up = down;
    up.type = InputEventType::keyUp;
    // If the press does not go out, no release is sent either.
    if (!environment_.events.post(down)) return false;
    // A key that went down and never comes up stays held for every application: the release
    // is tried once more, and when it still does not go out the press counts as failed and the
    // owners are told (after this event, not inside its handling).
    if (environment_.events.post(up) || environment_.events.post(up)) return true;
    base::WeakAnchor<UtilityInputRuntimeController>::post(environment_.mainQueue, anchor_.weak(), [](auto& self) {
        if (self.onError) self.onError(UtilityInputRuntimeError::accessibilityOperationFailed());
    });
    return false;
}

void UtilityInputRuntimeController::logInputEvidence(const std::string& feature,
                                                     std::map<std::string, std::string> details) {
    const double uptime = environment_.clock.uptimeSeconds();
    const auto last = lastEvidenceLogAt_.find(feature);
    const double previous = last == lastEvidenceLogAt_.end() ? 0.0 : last->second;
    if (uptime - previous < 1.0) return;
    lastEvidenceLogAt_[feature] = uptime;
    environment_.activityLog.record(feature, "input", "verified", std::move(details));
}

// Queries the system and does not use activeBundleIdentifier_, which is kept up to date only while
// the activation observer runs; Finder renaming alone does not start it.
std::optional<std::string> UtilityInputRuntimeController::frontmostBundleIdentifier() {
    const auto frontmost = environment_.events.frontmostApplication();
    if (!frontmost) return std::nullopt;
    return canonicalApplication(frontmost->bundleIdentifier);
}

}  // namespace quillmar::utilities::input
