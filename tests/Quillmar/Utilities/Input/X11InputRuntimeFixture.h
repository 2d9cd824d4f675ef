/*
 * Wires the input runtime to an X server for tests that send real key events. Members are built in
 * declaration order, from the X session through the simulated surroundings to the feature set and
 * the assembled runtime; SetUp then attaches the features and starts recording states and errors.
 * A test calls start with a configuration, acts through the desk, and waits with until or settled,
 * which keep the main queue moving. TearDown stops the runtime while the members it uses are still
 * alive.
 */
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "platform/input/SimulatedInputSources.h"
#include "platform/input/X11InputEventSystem.h"
#include "platform/windows/SimulatedWindowSystem.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::utilities::input::x11test {

using namespace std::chrono_literals;
using quillmar::testing::eventually;
using quillmar::testing::XSessionDesk;
using Kind = XSessionDesk::Received::Kind;
using Phase = UtilityKeyboardCleaningState::Phase;

// The app's input runtime with its real features on a real X server: the keys it takes from
// the applications, the ones it leaves them, and the keyboard it locks. The main queue runs on
// the test's thread whenever the test waits, as the app's main thread would.
template <typename TestBase>
class X11InputRuntimeFixture : public TestBase {
protected:
    explicit X11InputRuntimeFixture(const char* windowClass) : desk_{windowClass} {}

    void SetUp() override {
        // The skip leaves SetUp but TearDown still runs, which is why TearDown tests x11_ before
        // stopping anything.
        if (!desk_.skipReason().empty()) GTEST_SKIP() << desk_.skipReason();
        ASSERT_EQ(desk_.failure(), "");
        ASSERT_NE(x11_, nullptr);
        featureSet_.attach(*parts_.runtime);
        parts_.runtime->onCleaningStateChanged = [this](const UtilityKeyboardCleaningState& state) {
            states_.push_back(state.phase);
        };
        parts_.runtime->onError = [this](const UtilityInputRuntimeError& error) { errors_.push_back(error.what()); };
    }
    void TearDown() override {
        if (x11_) parts_.runtime->stopEventRuntime();
    }

    void start(UtilityInputRuntimeConfiguration configuration) {
        parts_.runtime->start(configuration);
        // Waits for the event system to catch up, so that keys sent after start meet the new
        // configuration. A failed assertion leaves just this function, not the calling test.
        ASSERT_TRUE(x11_->flush(30s));
        pump();
    }
    void pump() { ground_.mainQueue.runUntilIdle(); }
    // Takes a pointer to a member, so a test can name one switch and leave the others at their
    // defaults: passing the address of homeEnd turns on homeEnd.
    static UtilityInputRuntimeConfiguration only(bool UtilityInputRuntimeConfiguration::*feature) {
        UtilityInputRuntimeConfiguration configuration;
        configuration.*feature = true;
        return configuration;
    }
    bool until(const std::function<bool()>& condition) {
        return eventually(
            [&] {
                // Pumped before each check, since the condition may depend on work that is waiting
                // for the main queue.
                pump();
                return condition();
            },
            30s, 10ms);
    }
    std::vector<XSessionDesk::Received> settled() {
        auto received = desk_.settle([this] { pump(); });
        EXPECT_TRUE(received.has_value());
        // On a timeout the failure is already recorded, and the empty list lets the test go on
        // without reading a missing value.
        return received.value_or(std::vector<XSessionDesk::Received>{});
    }
    static bool has(const std::vector<XSessionDesk::Received>& received, Kind kind, std::uint64_t keysym) {
        for (const auto& event : received)
            if (event.isKey(kind, keysym)) return true;
        return false;
    }
    bool keyboardHeld() {
        // Flushed first, so that a grab or release still under way is finished before the desk
        // asks who holds the keyboard.
        EXPECT_TRUE(x11_->flush(30s));
        return desk_.keyboardGrabbedElsewhere();
    }

    XSessionDesk desk_;
    testing::ManualInputGround ground_;
    platform::SimulatedHidKeyMapping keyboards_;
    platform::SimulatedBootSession boot_{"8f0c1b52-7d3e-4a61-9b2f-3c5d6e7f8091"};
    platform::SimulatedInputSourceSystem sources_;
    platform::SimulatedWindowSystem windows_;
    // Stays null unless the desk is ready and its keyboard map has a keycode for F17. It uses
    // desk_ and ground_, so both must be declared above it.
    std::unique_ptr<platform::X11InputEventSystem> x11_ =
        desk_.ready() && desk_.keycodeFor(XK_F17) != 0
            ? platform::X11InputEventSystem::open(desk_.display(), ground_.mainQueue)
            : nullptr;
    platform::SimulatedInputEventSystem unused_;
    // A reference needs a target even when x11_ is null. The simulated system lets the members
    // below be constructed, so that SetUp can skip or fail with a message.
    platform::InputEventSystem& events_ = x11_ ? static_cast<platform::InputEventSystem&>(*x11_) : unused_;
    UtilityInputFeatureSet featureSet_{UtilityInputFeatureSet::Environment{
        .mainQueue = ground_.mainQueue,
        .queues = ground_.queues,
        .clock = ground_.clock,
        .events = events_,
        .inputSources = sources_,
        .defaults = ground_.defaults,
        .windows = windows_,
    }};
    InputParts parts_ = assembleInput(ground_.needs(events_, keyboards_, boot_, featureSet_));
    std::vector<Phase> states_;
    std::vector<std::string> errors_;
};

}  // namespace quillmar::utilities::input::x11test
