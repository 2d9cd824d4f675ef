/*
 * Provides what the input runtime's tests share: hand-run queues on one manual clock, simulated
 * keyboards and events, a journal in a temporary folder and a recorder in place of the real
 * features. A test assembles the runtime with makeParts, drives it through the simulated session
 * and runs the queues itself, so nothing queued happens until it says so. The free helpers turn
 * the coordinator's callbacks into plain returns and exceptions, and build small input values.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::utilities::input::testing {

inline constexpr const char* workbench = "utility-workbench";
inline constexpr const char* convenience = "convenience";

// The coordinator's changes as these suites make them: with no session queue each is answered
// before the call returns, and what failed is thrown here.
inline void setNow(UtilityInputRuntimeCoordinator& coordinator, const UtilityInputRuntimeConfiguration& configuration,
                   const std::string& owner) {
    // Two levels of absence: an empty optional means the callback has not run, while a null
    // exception_ptr inside it means the change succeeded. The callback writes to this local, so it
    // has to run before the function returns.
    std::optional<std::exception_ptr> answer;
    coordinator.setConfiguration(configuration, owner, [&](std::exception_ptr failure) { answer = failure; });
    if (!answer) throw std::logic_error("the change was not answered at once");
    if (*answer) std::rethrow_exception(*answer);
}

// Unlike setNow this hands the outcome back to the caller instead of throwing a failure held in
// it; only a removal left unanswered throws.
inline UtilityInputRuntimeCoordinator::Outcome removeNow(UtilityInputRuntimeCoordinator& coordinator,
                                                         const std::string& owner, bool failClosed = false) {
    std::optional<UtilityInputRuntimeCoordinator::Outcome> answer;
    const auto done = [&](const UtilityInputRuntimeCoordinator::Outcome& outcome) { answer = outcome; };
    if (failClosed)
        coordinator.removeConfigurationFailClosed(owner, done);
    else
        coordinator.removeConfiguration(owner, done);
    if (!answer) throw std::logic_error("the removal was not answered at once");
    return *answer;
}

// The runtime's error `attempt` throws; none when it goes through.
inline std::optional<UtilityInputRuntimeError> runtimeFailure(const std::function<void()>& attempt) {
    // Other exception types pass through, so an unexpected failure is not mistaken for the
    // runtime's own.
    try {
        attempt();
    } catch (const UtilityInputRuntimeError& error) {
        return error;
    }
    return std::nullopt;
}

// The features built apart from the runtime, as a recorder the tests read and steer.
class RecordingInputFeatures final : public UtilityInputRuntimeFeatures {
public:
    void postPreviousInputSource() override { ++previousInputSourcePosts; }
    void releaseInputSourceShortcut() override { ++shortcutReleases; }
    void applicationDidActivate(const platform::RunningApplication& application) override {
        activations.push_back(application);
    }
    void selectedInputSourceDidChange() override { ++inputSourceChanges; }
    // Counts the event whether or not it is taken; switcherTakesEvents, set by the test, decides
    // the answer.
    bool handleWindowSwitcher(platform::InputEventType, const platform::InputEvent&) override {
        ++switcherEvents;
        return switcherTakesEvents;
    }
    void cancelWindowSwitcher() override { ++switcherCancels; }
    void forgetSwitcherSuppressedKeys() override { ++switcherSuppressedKeysForgotten; }
    void forgetWindows() override { ++windowsForgotten; }
    std::vector<UtilityWindowSnapshot> availableWindows() override { return windows; }
    // Only the first listed window can be raised; another id gives windowNotFound, and with no
    // windows at all at(0) throws std::out_of_range. Just the raises that went through are
    // recorded.
    void raiseWindow(const shared::Uuid& id) override {
        if (id != windows.at(0).id) throw UtilityInputRuntimeError::windowNotFound();
        raised.push_back(id);
    }
    bool lockoutActive() override { return lockout; }
    bool cleaningActivationPending() override { return activationPending; }
    void beginCleaningActivation() override { ++cleaningActivationsBegun; }
    void finishCleaningActivation() override { ++cleaningActivationsFinished; }
    // Tells whether there was anything to stop, a lockout or an activation still pending, and
    // clears both, so a second call in a row answers false.
    bool stopCleaning() override {
        const bool wasOn = lockout || activationPending;
        lockout = activationPending = false;
        return wasOn;
    }
    void dispatchFinderCommandT() override { ++finderCommandTs; }
    void cancelFinderCommandT() override { ++finderCommandTCancels; }
    void prepareFinderRenameCommit() override { ++renameCommits; }
    void startFinderRenameWatcher() override {
        // Thrown before the flag is set, so a failed start leaves the watcher as not running.
        if (renameWatcherFails) throw UtilityInputRuntimeError::accessibilityOperationFailed();
        renameWatcherRunning = true;
    }
    // The callback is kept so that a test can play a later failure by calling it.
    // stopFinderControllers empties it, and calling an empty std::function throws.
    void startFinderWindowSizeMemory(std::function<void(const std::string&)> onFailure) override {
        windowSizeFailure = std::move(onFailure);
    }
    void stopFinderControllers() override {
        renameWatcherRunning = false;
        windowSizeFailure = nullptr;
    }

    int previousInputSourcePosts = 0;
    int shortcutReleases = 0;
    std::vector<platform::RunningApplication> activations;
    int inputSourceChanges = 0;
    int switcherEvents = 0;
    bool switcherTakesEvents = false;
    int switcherCancels = 0;
    int switcherSuppressedKeysForgotten = 0;
    int windowsForgotten = 0;
    std::vector<UtilityWindowSnapshot> windows;
    std::vector<shared::Uuid> raised;
    bool lockout = false;
    bool activationPending = false;
    int cleaningActivationsBegun = 0;
    int cleaningActivationsFinished = 0;
    int finderCommandTs = 0;
    int finderCommandTCancels = 0;
    int renameCommits = 0;
    bool renameWatcherFails = false;
    bool renameWatcherRunning = false;
    std::function<void(const std::string&)> windowSizeFailure;
};

// What the input runtime's suites stand on: hand-run queues on a manual clock, the defaults, and
// the journal in a private folder, written on its own queue.
struct ManualInputGround {
    // What the runtime is assembled from: these, over a session's backends and `features`.
    InputNeeds needs(platform::InputEventSystem& events, platform::HidKeyMappingProperty& keyMapping,
                     platform::BootSessionSource& bootSession, UtilityInputRuntimeFeatures& features) {
        // scrollDirection and startsOffMain are not set here; makeParts fills them in before
        // assembling.
        return {
            .mainQueue = mainQueue,
            .queues = queues,
            .defaults = defaults,
            .activityLog = log,
            .clock = clock,
            .console = console.log(),
            .events = events,
            .keyMapping = keyMapping,
            .bootSession = bootSession,
            .features = features,
        };
    }

    // The order of these members matters: the queues are built on the clock, and the log takes the
    // folder, its queue, the clock and the console. The folder, declared first, is destroyed last.
    quillmar::testing::TempDir temp;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueueFactory queues{clock};
    platform::ManualQueue logQueue{"com.fernhollow.Quillmar.utility-log", clock};
    platform::CapturedLog console;
    UtilityActivityLog log{temp.path() / "Logs", logQueue, clock, console.log()};
    platform::InMemoryDefaultsStore defaults;
};

// The runtime as the app assembles it, over the simulated session: one keyboard with services
// 101 and 102, hand-run queues on a manual clock, and the journal in a private folder.
class InputRuntimeFixture : public ::testing::Test, protected ManualInputGround {
protected:
    InputRuntimeFixture() {
        keyboards.addService(101);
        keyboards.addService(102);
    }

    std::vector<std::string> journalLines() {
        // Journal lines are written on logQueue, which runs only by hand; without this the latest
        // lines would be missing from the file. Each call reads the whole file anew, and no file
        // yet means no lines.
        logQueue.runUntilIdle();
        std::vector<std::string> lines;
        const auto file = log.fileURL();
        if (!std::filesystem::exists(file)) return lines;
        std::istringstream stream(quillmar::testing::readFile(file));
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // Declared before events, which is given its address. The services are added in the
    // constructor, so they are there before a test assembles anything.
    platform::SimulatedHidKeyMapping keyboards;
    platform::SimulatedInputEventSystem events{&keyboards};
    platform::SimulatedBootSession boot{"8f0c1b52-7d3e-4a61-9b2f-3c5d6e7f8091"};
    RecordingInputFeatures features;
    platform::ScrollDirection* scrollDirection = nullptr;  // set before makeParts(): the devices turn the wheel

    // `startsOffMain`: the changes reach the session on the operation queue, as in the app.
    InputParts makeParts(bool startsOffMain = false) { return makeParts(features, startsOffMain); }
    // The same over other features: the real ones, say.
    InputParts makeParts(UtilityInputRuntimeFeatures& with, bool startsOffMain = false) {
        // The extra settings are read by assembleInput, so changing scrollDirection afterwards has
        // no effect on parts already made. InputFeaturesFixture assembles while its members are
        // initialised, when the pointer is still null.
        auto assembled = needs(events, keyboards, boot, with);
        assembled.scrollDirection = scrollDirection;
        assembled.startsOffMain = startsOffMain;
        return assembleInput(assembled);
    }
};

inline platform::HidKeyMappingEntry mappingEntry(std::uint64_t source, std::uint64_t destination) {
    return {{platform::hidKeyMappingSourceKey, source}, {platform::hidKeyMappingDestinationKey, destination}};
}

// The keyboard behind key-mapping service 101, as the peripherals' inventory lists it.
inline platform::HidServiceInfo keyboardK1() {
    platform::HidServiceInfo board;
    // Has to equal the first service the fixture's constructor adds, since this number ties the
    // listed keyboard to its key mapping.
    board.registryID = 101;
    board.vendorID = 1452;
    board.productID = 834;
    board.serialNumber = "K1";
    board.keyboard = true;
    return board;
}

inline platform::InputEvent keyEvent(platform::InputEventType type, std::int64_t keyCode, std::uint64_t flags = 0) {
    platform::InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

}  // namespace quillmar::utilities::input::testing
