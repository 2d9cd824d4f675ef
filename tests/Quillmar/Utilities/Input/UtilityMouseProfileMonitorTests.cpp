/*
 * Exercises mouse detection and selection, the system pointer settings, stored mouse profiles and
 * the assembly of the input parts, all against simulated devices and a hand-driven clock. Input
 * events go into a simulated device manager, and the monitor answers through its callbacks, which
 * the tests record or use to apply a profile. Pointer changes go to simulated parameters that can
 * refuse a write, land on another value or fail a read, so confirmation and rollback can be
 * followed step by step. Waiting is done by advancing the manual clock, so timeouts and hold times
 * pass without real delay.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Quillmar/Utilities/App/InputPeripheralsAssembly.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfile.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"
#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::utilities::input {
namespace {

using platform::HidServiceInfo;
using PointerCode = UtilityPointerPreferenceErrorCode;

// Builds the device description the tests vary. The registry number is the same by default for
// each mouse, so tests that need distinct mice tell them apart by name and serial number.
HidServiceInfo mouse(std::string name, std::optional<std::string> serial, std::string transport = "USB",
                     bool builtIn = false, std::uint64_t registry = 10) {
    HidServiceInfo info;
    info.registryID = registry;
    info.vendorID = 1133;
    info.productID = 49271;
    info.product = std::move(name);
    info.serialNumber = std::move(serial);
    info.transport = std::move(transport);
    info.builtIn = builtIn;
    info.mouse = true;
    return info;
}

// Records what the monitor reports. The manager and the clock are declared before the monitor
// because it is constructed from them, and members are built in declaration order and destroyed in
// reverse.
class MouseMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is cleared on each refresh, so it holds the latest snapshot, while the
        // activation list below keeps growing and shows the order of switches.
        monitor_.onDevicesChanged = [this](const auto& mice) {
            listed_.clear();
            for (const auto& m : mice) listed_.push_back(m.name);
            ++refreshes_;
        };
        monitor_.onDeviceActivated = [this](const auto& m) { activated_.push_back(m.name); };
    }
    // Sends movement on the X axis: usage page 1 is generic desktop and usage 0x30 is X in the HID
    // tables. A value of 0 means no movement.
    void move(std::uint64_t handle, std::int64_t value = 3) { manager_.input({handle, 1, 0x30, 1, value}); }

    platform::SimulatedHidDeviceManager manager_;
    platform::ManualClock clock_;
    UtilityMouseProfileMonitor monitor_{manager_, clock_};
    std::vector<std::string> listed_;
    std::vector<std::string> activated_;
    int refreshes_ = 0;
};

TEST_F(MouseMonitorTest, ListsExternalMiceInFinderOrder) {
    manager_.plug(1, mouse("mouse 10", "A"));
    manager_.plug(2, mouse("Mouse 9", "B"));
    manager_.plug(3, mouse("Trackpad", std::nullopt, "SPI", true));
    manager_.plug(4, mouse("Remote desktop pointer", std::nullopt, "vIrTuAl"));
    manager_.plug(5, mouse("apple", "C"));
    manager_.plug(6, mouse("mouse 10", "A"));  // a second interface of the first mouse
    monitor_.start();
    // Six plugged interfaces give three names. The built-in one and the virtual one are left out,
    // the latter whatever the case of its transport, and the repeated name and serial number
    // collapse into one entry. The order ignores case and compares digits as numbers: a plain text
    // sort would put "Mouse 9" before "apple".
    EXPECT_EQ(listed_, (std::vector<std::string>{"apple", "Mouse 9", "mouse 10"}));

    // A serial number made of whitespace counts as none, so with no location either the identity
    // is not stable. A location alone is enough to make it stable, as the next check shows.
    EXPECT_EQ(UtilityMouseProfileMonitor::device(mouse("x", " \n"))->stableIdentity, false);
    auto located = mouse("x", std::nullopt);
    located.locationID = 0x14200000;
    EXPECT_TRUE(UtilityMouseProfileMonitor::device(located)->stableIdentity);
    // A description with no fields filled in still yields a device, with fallback texts in place
    // of the name and transport.
    EXPECT_EQ(UtilityMouseProfileMonitor::device(HidServiceInfo{})->name, "Mouse");
    EXPECT_EQ(UtilityMouseProfileMonitor::device(HidServiceInfo{})->transport, "Unknown");
}

TEST_F(MouseMonitorTest, TheActiveMouseKeepsItsProfileWhileInUse) {
    manager_.plug(1, mouse("First", "A"));
    manager_.plug(2, mouse("Second", "B"));
    monitor_.start();
    move(1);
    EXPECT_EQ(activated_, (std::vector<std::string>{"First"}));
    move(1, 0);  // released, no movement: nothing
    // Usage page 9 is the button page, and value 0 is a release. Like the zero movement above, a
    // release does not make its mouse the active one.
    manager_.input({2, 9, 1, 2, 0});
    // Whenever the second mouse moves, the first has moved at the same clock time, so the hold on
    // the first is renewed in each round and never runs out.
    for (int i = 0; i < 5; ++i) {
        clock_.advance(std::chrono::milliseconds(100));
        move(1);
        move(2);
    }
    manager_.input({2, 1, 0x32, 1, 5});  // Z: not an axis the monitor follows
    EXPECT_EQ(activated_.size(), 1u) << "moved alternately within 0.3 seconds: the first stays";
    // The first mouse last moved at the end of the loop, so exactly 300 ms have passed when the
    // button goes down. That is already enough to switch: the limit is inclusive.
    clock_.advance(std::chrono::milliseconds(300));
    manager_.input({2, 9, 1, 2, 1});  // a button of the other
    EXPECT_EQ(activated_, (std::vector<std::string>{"First", "Second"}));

    // After a profile is applied for the first, the next input from another switches at once.
    monitor_.didApplyProfile(UtilityMouseProfileMonitor::device(mouse("First", "A"))->id);
    // The clock has not moved since the second mouse was activated. The third entry therefore
    // comes from the applied profile lifting the hold, not from time passing.
    move(2);
    EXPECT_EQ(activated_.size(), 3u);

    // Unplugging the active mouse clears it; the next input activates at once.
    manager_.unplug(2);
    EXPECT_EQ(monitor_.activeDeviceID(), std::nullopt);
    // Again no time has passed. With no active mouse there is nothing to hold against, so the
    // first input wins.
    move(1);
    EXPECT_EQ(activated_.back(), "First");

    monitor_.stop();
    EXPECT_FALSE(manager_.isOpen());
}

TEST_F(MouseMonitorTest, AManagerThatCannotOpenLeavesMonitoringStopped) {
    // A nonzero open result is a failure. The start then reports no device list and leaves the
    // monitor stopped, so that start can simply be called again.
    manager_.setOpenResult(-536870174);
    monitor_.start();
    EXPECT_FALSE(monitor_.isRunning());
    EXPECT_EQ(refreshes_, 0);
    manager_.setOpenResult(0);
    monitor_.start();
    EXPECT_TRUE(monitor_.isRunning());
    // No mouse is plugged in here, yet a successful start still reports once, with an empty list.
    EXPECT_EQ(refreshes_, 1);
}

TEST(MouseProfile, ResolvedForTheWorkbenchsFeatures) {
    const UtilityMouseProfile bare{1.5, 0.4, std::nullopt, std::nullopt};
    const auto plain = bare.resolved({"smoothScroll", "reverseScroll"});
    // The result has an entry for exactly the features asked for: those without a stored value
    // become false, and stored ones that were not asked for, such as "gone" below, are dropped.
    EXPECT_EQ(plain.featureToggles, (std::map<std::string, bool>{{"smoothScroll", false}, {"reverseScroll", false}}));
    EXPECT_EQ(plain.smoothDistanceOffset, 0.0);
    UtilityMouseProfile stored{1.5, 0.4, std::map<std::string, bool>{{"smoothScroll", true}, {"gone", true}}, 2.5};
    EXPECT_EQ(stored.resolved({"smoothScroll"}).featureToggles, (std::map<std::string, bool>{{"smoothScroll", true}}));
    // The offset is clamped to the range -1 to 2 when resolved: 2.5 becomes 2.0 here, and -3
    // becomes -1.0 below. An absent offset resolves to 0.
    EXPECT_EQ(stored.resolved({}).smoothDistanceOffset, 2.0);
    stored.smoothDistanceOffset = -3;
    EXPECT_EQ(stored.resolved({}).smoothDistanceOffset, -1.0);
}

class PointerTest : public ::testing::Test {
protected:
    // Returns the reason of the pointer error the action throws, and its text if asked. Other
    // exception types pass through. If nothing is thrown the test is marked as failed, and the
    // returned code merely satisfies the signature.
    PointerCode codeOf(const std::function<void()>& action, std::string* text = nullptr) {
        try {
            action();
        } catch (const UtilityPointerPreferenceError& error) {
            if (text) *text = error.what();
            return error.reason();
        }
        ADD_FAILURE() << "nothing thrown";
        return PointerCode::hidSystemUnavailable;
    }
    // Runs off the main queue, as the workbench's work queue does.
    void offMain(const std::function<void()>& action) { std::thread(action).join(); }

    platform::SimulatedPointerParameters system_;
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    // The last argument is the sleep function. Advancing the clock there is what lets a
    // confirmation that polls until a deadline reach that deadline.
    UtilitySystemPointerPreferences pointer_{system_, main_, clock_, [this](auto by) { clock_.advance(by); }};
};

TEST_F(PointerTest, SpeedsAreRangeCheckedConfirmedAndRolledBack) {
    // Both ends of the range matter: 3.0 itself is accepted, and 3.01 is refused with an error
    // that names the limits.
    pointer_.setPointerSpeed(3.0);
    EXPECT_EQ(pointer_.pointerSpeed(), 3.0);
    try {
        pointer_.setPointerSpeed(3.01);
        ADD_FAILURE();
    } catch (const UtilityError& error) {
        EXPECT_STREQ(error.what(), "Pointer speed must be between 0 and 3.");
    }
    try {
        pointer_.setScrollSpeed(-0.01);
        ADD_FAILURE();
    } catch (const UtilityError& error) {
        EXPECT_STREQ(error.what(), "Scroll speed must be between 0 and 1.");
    }

    system_.accelerations[platform::PointerParameters::pointerAcceleration] = 2.0;
    system_.writesLandAs = 1.04;
    pointer_.setPointerSpeed(1.0);  // within 0.05: confirmed
    system_.accelerations[platform::PointerParameters::pointerAcceleration] = 2.0;
    // The request for 1.0 now reads back as 1.06, which is 0.06 off and outside the tolerance of
    // 0.05. Restoring 2.0 also lands as 1.06, so the rollback cannot be confirmed and its failure
    // is what gets reported.
    system_.writesLandAs = 1.06;
    EXPECT_EQ(codeOf([&] { pointer_.setPointerSpeed(1.0); }), PointerCode::rollbackFailed)
        << "the rollback lands wrong too";
    system_.writesLandAs.reset();

    system_.writesLandAs.reset();
    system_.accelerations[platform::PointerParameters::pointerAcceleration] = 2.0;
    system_.writesLandAs = 1.5;
    pointer_.setPointerSpeed(1.5);
    system_.writesLandAs = 0.5;  // lands wrong, and the rollback to 1.5 lands wrong too
    EXPECT_EQ(codeOf([&] { pointer_.setPointerSpeed(1.0); }), PointerCode::rollbackFailed);
    system_.writesLandAs.reset();

    std::string text;
    // One write is refused, so the error is the write failure itself. A refusal that also hits the
    // rollback is reported as a failed rollback, as the scroll test shows.
    system_.failNextWrite = -536870201;
    EXPECT_EQ(codeOf([&] { pointer_.setPointerSpeed(1.0); }, &text), PointerCode::writeFailed);
    EXPECT_EQ(text, "The pointer setting could not be changed (-536870201).");
    // The previous value is 0.5 because the failed rollback above left the setting there, not at
    // 1.5.
    EXPECT_EQ(pointer_.pointerSpeed(), 0.5) << "the previous value is back";

    // A read-back that fails: the change is rolled back, and the pointer speed says why.
    system_.failReadBack = -536870184;
    // Counted from here because earlier steps have written too. The sequence is: write 2.0, fail
    // to read it back, write 0.5 again.
    const int writes = system_.writes;
    EXPECT_EQ(codeOf([&] { pointer_.setPointerSpeed(2.0); }, &text), PointerCode::readFailed);
    EXPECT_EQ(text, "The pointer setting could not be read (-536870184).");
    EXPECT_EQ(pointer_.pointerSpeed(), 0.5);
    EXPECT_EQ(system_.writes, writes + 2) << "the change and its rollback";

    system_.readFailures[platform::PointerParameters::scrollAcceleration] = -7;
    EXPECT_EQ(codeOf([&] { pointer_.scrollSpeed(); }, &text), PointerCode::readFailed);
    EXPECT_EQ(text, "The pointer setting could not be read (-7).");
    system_.readFailures.clear();

    system_.hidSystem = false;
    EXPECT_EQ(codeOf([&] { pointer_.pointerSpeed(); }), PointerCode::hidSystemUnavailable);
}

TEST_F(PointerTest, ARefusedScrollChangeIsPutBack) {
    system_.accelerations[platform::PointerParameters::scrollAcceleration] = 0.5;
    // This refusal stays in force until cleared, unlike the single failed write used further down,
    // so it meets the change and the rollback alike.
    system_.writeFailures[platform::PointerParameters::scrollAcceleration] = -3;
    EXPECT_EQ(codeOf([&] { pointer_.setScrollSpeed(0.8); }), PointerCode::rollbackFailed)
        << "the rollback's write is refused as well";
    system_.writeFailures.clear();
    // The request for 0.2 lands as 0.9, and so does the attempt to restore 0.5. The setting is
    // left at 0.9, which is why 0.5 is put back by hand before the next case.
    system_.writesLandAs = 0.9;
    EXPECT_EQ(codeOf([&] { pointer_.setScrollSpeed(0.2); }), PointerCode::rollbackFailed);
    system_.writesLandAs.reset();
    system_.accelerations[platform::PointerParameters::scrollAcceleration] = 0.5;
    system_.failReadBack = -7;
    EXPECT_EQ(codeOf([&] { pointer_.setScrollSpeed(0.8); }), PointerCode::readbackMismatch)
        << "the scroll speed names any failed read-back a mismatch";
    EXPECT_EQ(pointer_.scrollSpeed(), 0.5);
    system_.failNextWrite = -3;
    EXPECT_EQ(codeOf([&] { pointer_.setScrollSpeed(0.8); }), PointerCode::writeFailed);
    EXPECT_EQ(pointer_.scrollSpeed(), 0.5);
    pointer_.setScrollSpeed(0.2);
    EXPECT_EQ(pointer_.scrollSpeed(), 0.2);
}

TEST_F(PointerTest, TheTrackpadSwitchIsConfirmedInBothDomains) {
    // The switch checks which queue it is called on and refuses the main queue, so the attempts
    // below go through a thread of their own.
    EXPECT_EQ(codeOf([&] { main_.sync([&] { pointer_.setIgnoresBuiltInTrackpadWhenMouseIsPresent(false); }); }),
              PointerCode::trackpadBackendUnavailable)
        << "never on the main queue";

    std::optional<PointerCode> failure;
    const auto attempt = [&](bool value) {
        // Cleared first so that a failure from an earlier attempt cannot be taken for this one.
        // The worker writes it, and the join makes it readable here without a lock.
        failure.reset();
        std::thread worker([&] {
            try {
                pointer_.setIgnoresBuiltInTrackpadWhenMouseIsPresent(value);
            } catch (const UtilityPointerPreferenceError& error) {
                failure = error.reason();
            }
        });
        worker.join();
    };
    attempt(true);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(pointer_.liveTrackpadIgnoreValue(), true);

    // One of the preference domains holds on to its old value, so the change is never confirmed in
    // both. The polling ends by timeout and the live value stays true.
    system_.domainThatKeepsOldValue = "com.apple.driver.AppleBluetoothMultitouch.trackpad";
    attempt(false);
    EXPECT_EQ(failure, PointerCode::preferenceWriteFailed) << "timed out, then rolled back";
    EXPECT_EQ(pointer_.liveTrackpadIgnoreValue(), true);

    system_.builtInTrackpad = false;
    attempt(false);
    EXPECT_EQ(failure, std::nullopt) << "no trackpad: switching off is nothing to do";
    attempt(true);
    EXPECT_EQ(failure, PointerCode::trackpadBackendUnavailable);

    platform::UnavailablePointerParameters none;
    UtilitySystemPointerPreferences desktop(none, main_, clock_, [this](auto by) { clock_.advance(by); });
    EXPECT_EQ(codeOf([&] { desktop.pointerSpeed(); }), PointerCode::hidSystemUnavailable);
    // Reading the live value reports an absent backend as no value, whereas reading a speed
    // throws.
    EXPECT_EQ(desktop.liveTrackpadIgnoreValue(), std::nullopt);
}

// A setting the session's devices do not have says why, and nothing is written for it; the
// others keep working.
TEST_F(PointerTest, ASettingTheDevicesLackIsUnavailableWithTheSessionsReason) {
    system_.unavailable[platform::PointerParameters::scrollAcceleration] = "No scrolling distance here.";
    // Returns the error text, or a fixed phrase when nothing is thrown, so a comparison fails with
    // readable output in either case.
    const auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const UtilityPointerPreferenceError& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message([&] { pointer_.scrollSpeed(); }), "No scrolling distance here.");
    EXPECT_EQ(message([&] { pointer_.setScrollSpeed(0.5); }), "No scrolling distance here.");
    // The refusal comes before any write, so there is nothing to roll back.
    EXPECT_EQ(system_.writes, 0);
    EXPECT_NO_THROW(pointer_.setPointerSpeed(2.0));

    system_.builtInTrackpad = false;
    system_.unavailable[platform::PointerParameters::trackpadSwitch] = "No touchpad can be switched here.";
    std::string trackpad;
    // Run on another thread because the switch refuses the main queue, and that refusal would hide
    // the reason being checked.
    offMain([&] { trackpad = message([&] { pointer_.setIgnoresBuiltInTrackpadWhenMouseIsPresent(true); }); });
    EXPECT_EQ(trackpad, "No touchpad can be switched here.");

    platform::UnavailablePointerParameters wayland("Only in an X session.");
    UtilitySystemPointerPreferences onWayland(wayland, main_, clock_, [this](auto by) { clock_.advance(by); });
    EXPECT_EQ(message([&] { onWayland.pointerSpeed(); }), "Only in an X session.");
}

// The trackpad switch runs wholly on the work queue that asks for it: the main queue, on the
// GUI thread, is never waited on, so a quit that waits for the work queue while the main queue
// stops cannot hang on it.
TEST(PointerOffTheGuiThread, TheTrackpadSwitchNeverWaitsOnTheMainQueue) {
    platform::SimulatedPointerParameters system;
    platform::ManualClock clock;
    testing::GuiThreadQueue main;
    UtilitySystemPointerPreferences pointer(system, main, clock, [&](auto by) { clock.advance(by); });
    // After the first pass the live value is true, so the second pass has a real change to make.
    for (const bool ignores : {true, false}) {
        std::optional<PointerCode> failure;
        std::thread work([&] {
            try {
                pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(ignores);
            } catch (const UtilityPointerPreferenceError& error) {
                failure = error.reason();
            }
        });
        // The creating thread is blocked here while the switch runs, just as a GUI thread is
        // during a quit that waits for its work queue.
        work.join();
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(system.live, ignores);
    }
}

// The owner's part, end to end over the monitor: profiles stored per mouse survive a restart
// and are applied when that mouse appears and is used.
TEST_F(MouseMonitorTest, StoredProfilesApplyWhenTheirMouseAppears) {
    platform::InMemoryDefaultsStore defaults;
    platform::SimulatedPointerParameters system;
    platform::ManualQueue main("main", clock_);
    UtilitySystemPointerPreferences pointer(system, main, clock_, [this](auto by) { clock_.advance(by); });
    const std::string key = "utility.mouse.profiles.test";
    // The identifier is worked out from a USB description with registry number 10. The mouse later
    // appears over Bluetooth with number 99 and must still match, so with a serial number neither
    // may enter the identifier.
    const auto travel = *UtilityMouseProfileMonitor::device(mouse("Travel", "T-1"));
    {
        nlohmann::json stored;
        stored[travel.id] = UtilityMouseProfile{2.5, 0.75, std::nullopt, std::nullopt}.toJson();
        defaults.setValue(key, stored);
    }
    const auto apply = [&](const UtilityMouseDevice& device) {
        const auto stored = defaults.value(key);
        // A mouse without a stored profile leaves the current speeds alone, and the monitor is not
        // told that a profile was applied.
        if (!stored || !stored->contains(device.id)) return;
        const auto profile = UtilityMouseProfile::fromJson(stored->at(device.id));
        ASSERT_TRUE(profile);
        pointer.setPointerSpeed(profile->pointerSpeed);
        pointer.setScrollSpeed(profile->scrollSpeed);
        monitor_.didApplyProfile(device.id);
    };
    // Replaces the handler set by the fixture, so activations are not recorded in this test.
    monitor_.onDeviceActivated = apply;
    monitor_.start();
    manager_.plug(7, mouse("Office", "O-1"));
    move(7);
    EXPECT_EQ(pointer.pointerSpeed(), 1.0) << "no profile of its own";
    // One second is longer than the 0.3 second hold, so the first movement of the next mouse can
    // take over from this one.
    clock_.advance(std::chrono::seconds(1));
    manager_.plug(8, mouse("Travel", "T-1", "Bluetooth", false, 99));
    move(8);
    EXPECT_EQ(pointer.pointerSpeed(), 2.5);
    EXPECT_EQ(pointer.scrollSpeed(), 0.75);
}

TEST(InputPeripheralsAssembly, PartsRunOnTheBackendsTheyAreGiven) {
    platform::PeripheralBackends backends;
    auto inventory = std::make_unique<platform::SimulatedHidInventory>();
    // The helper's description is turned into a keyboard. It keeps registry number 10, the number
    // under which the repeat values below are stored.
    HidServiceInfo board = mouse("Board", "K-1");
    board.keyboard = true;
    board.mouse = false;
    inventory->set({board});
    auto repeat = std::make_unique<platform::SimulatedKeyRepeat>();
    repeat->set(10, platform::KeyRepeatProperty::keyRepeat, 83'333'333);
    repeat->set(10, platform::KeyRepeatProperty::initialKeyRepeat, 500'000'000);
    // Taken before the move, which leaves the unique pointer empty. The object itself stays where
    // it is, so the raw pointer can still inspect it.
    auto* repeatBackend = repeat.get();
    backends.inventory = std::move(inventory);
    backends.keyRepeat = std::move(repeat);
    backends.keyboards = std::make_unique<platform::SimulatedHidDeviceManager>();
    backends.mice = std::make_unique<platform::SimulatedHidDeviceManager>();
    backends.pressHold = std::make_unique<platform::SimulatedPressHold>();
    backends.pointer = std::make_unique<platform::SimulatedPointerParameters>();
    platform::InMemoryDefaultsStore defaults;
    platform::ManualClock clock;
    platform::ManualQueue main("main", clock);
    platform::ManualQueueFactory queues(clock);
    platform::SimulatedBootSession boot("boot-a");
    // The parts are declared after the backends, store, clock and queues they are given, so they
    // are destroyed before them.
    auto parts =
        assembleInputPeripherals({main, queues, defaults, clock, boot, backends, [&](auto by) { clock.advance(by); }});
    parts.keyboards->setRepeat(parts.keyboards->devices().at(0), 2, 20);
    // The requested 2 is a count of steps of one sixtieth of 1,000,000,000: 2 / 60 gives
    // 33,333,333. The starting value 83,333,333 is 5 such steps.
    EXPECT_EQ(repeatBackend->read(10, platform::KeyRepeatProperty::keyRepeat), 33'333'333);
    // Changing the repeat also writes a journal entry marked with the boot session it was made in.
    EXPECT_EQ(defaults.value(UtilityKeyboardDeviceController::repeatJournalKey)->at("bootIdentifier"), "boot-a");
    EXPECT_EQ(parts.pointer->pointerSpeed(), 1.0);
    parts.aliases->setAlias("Desk", UtilityPeripheralAliasKind::keyboard, parts.keyboards->devices().at(0).id);
    parts.mice->start();
    EXPECT_TRUE(parts.mice->isRunning());
}

}  // namespace
}  // namespace quillmar::utilities::input
