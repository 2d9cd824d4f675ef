/*
 * Checks how the workbench follows connected keyboards: which one it selects, how that keyboard's
 * stored profile becomes key repeat values and key mappings, and how everything is given back on a
 * switch, a failure or a disconnection. A test plugs simulated keyboards, starts a model, makes a
 * change and settles the queues before looking at the model, the stored profiles, the devices and
 * the journal. Most tests run the queues by hand on one thread; those built on OffMain use real
 * threads to check what the GUI thread is spared. The configuration step is also tested alone, as
 * a table of cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::workbench::keyboard_tests {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using json = nlohmann::json;
using Key = utilities::UtilityLanguageSwitchKey;
using Profile = utilities::input::KeyboardWorkbenchArea::KeyboardProfile;
using Device = utilities::input::KeyboardWorkbenchArea::KeyboardDevice;
using utilities::input::UtilityKeyboardDeviceError;
using utilities::input::UtilityKeyboardDeviceErrorCode;
using utilities::input::UtilityKeyboardMappingTarget;

// Keys of the status texts, not the texts themselves; the checks look them up with en.
constexpr std::string_view kOn = "utility.ui.f4a53b277b";
constexpr std::string_view kOff = "utility.ui.6609ccb10f";
constexpr const char* kRepeat = platform::KeyRepeatProperty::keyRepeat;
constexpr const char* kDelay = platform::KeyRepeatProperty::initialKeyRepeat;
// The vendor that stands for another maker's keyboard here. The vendors 1452 and 76 play Apple's
// in these tests, and the difference decides both the first selection and how the Windows layout
// is applied.
constexpr std::int64_t kLogitech = 0x046d;

platform::HidServiceInfo keyboard(std::uint64_t registry, std::int64_t vendor, std::string serial,
                                  bool builtIn = false) {
    platform::HidServiceInfo info;
    info.registryID = registry;
    info.vendorID = vendor;
    // The product number is the same for all boards, so they are told apart by vendor, serial and
    // registry number.
    info.productID = 50;
    info.product = "Board " + std::to_string(registry);
    info.serialNumber = std::move(serial);
    info.builtIn = builtIn;
    info.keyboard = true;
    return info;
}

// The workbench following the simulated keyboards: a built-in one (service 102) and a USB
// keyboard of another maker (service 101, whose key mapping the tests can make fail).
class WorkbenchKeyboardTest : public testing::WorkbenchModelFixture {
protected:
    WorkbenchKeyboardTest() {
        for (std::uint64_t service : {101, 102}) {
            // The property is in nanoseconds while profiles count sixtieths of a second:
            // 83,333,333 ns times 60 is 5 seconds' worth, hence 5, and 500,000,000 ns gives 30.
            input.keyRepeat.set(service, kRepeat, 83'333'333);  // 5 sixtieths
            input.keyRepeat.set(service, kDelay, 500'000'000);  // 30 sixtieths
        }
        plug(usb);
        plug(builtIn);
    }
    // The inventory is updated before the manager announces the keyboard, so a listing made in
    // answer to the news already contains it. unplug keeps the same order.
    void plug(const platform::HidServiceInfo& info) {
        connected.push_back(info);
        input.inventory.set(connected);
        input.manager.plug(info.registryID, info);
    }
    void unplug(const platform::HidServiceInfo& info) {
        // Compares whole values, so pass the same description the keyboard was plugged in with; a
        // changed copy would stay in the list.
        std::erase(connected, info);
        input.inventory.set(connected);
        input.manager.unplug(info.registryID);
    }
    // Returns the fixture's own model after the first profile has gone in force. Keyboards and
    // stored settings that should count at the start have to be in place before this call.
    UtilityWorkbenchModel& started() {
        auto& m = makeModel();
        m.keyboards().startKeyboardProfiles();
        settle();
        return m;
    }
    // The monitoring starts on the lifecycle queue, the key repeat is read on the read queue,
    // and both come back on the main queue.
    void settle() {
        // The three counts are added rather than joined with a short-circuiting operator, so each
        // pass runs all three queues. It ends when a pass finds no work, since one queue's work
        // can post to another.
        while (lifecycleQueue.runUntilIdle() + readQueue.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }
    // A main queue on a GUI thread of its own and work queues on theirs, for the tests that
    // check what the GUI thread is spared; the controller's news (the fixture's lifecycle queue)
    // is run on the test's thread.
    struct OffMain {
        // With guardFromStart the GUI thread is watched while the model is being made too; without
        // it a test begins the watch itself with startGuarding.
        explicit OffMain(bool guardFromStart) : gui(guardFromStart) {}
        quillmar::testing::GuiThreadQueue gui;
        platform::SerialQueue audio{"audio"}, display{"display"}, read{"read"}, lifecycle{"lifecycle"};
    };
    // A choice made while a profile goes in force takes a few turns of each queue.
    void settle(OffMain& q) {
        // The worker queues run on their own threads, so this waits in bounded passes instead of
        // looking for an idle pass. Each empty sync returns after the work queued ahead of it, and
        // the order within a pass follows a change from the lifecycle queue to the read queue and
        // on to the GUI thread.
        for (int pass = 0; pass < 12; ++pass) {
            q.lifecycle.sync([] {});
            lifecycleQueue.runUntilIdle();
            q.read.sync([] {});
            q.gui.sync([] {});
        }
    }
    std::unique_ptr<UtilityWorkbenchModel> startedOn(OffMain& q) {
        std::unique_ptr<UtilityWorkbenchModel> m;
        // The model is made on the GUI thread and belongs to it: read it through gui.sync, and
        // reset it there as well before the queues go away.
        q.gui.sync([&] {
            m = std::make_unique<UtilityWorkbenchModel>(environmentOn(q.gui, q.audio, q.display, q.read, q.lifecycle));
            m->keyboards().startKeyboardProfiles();
        });
        settle(q);
        return m;
    }
    // Matches a keyboard that has exactly this one service. It reads the fixture's own model, so
    // it works after started but not for a model made by startedOn, whose tests compute the ids
    // themselves.
    std::string idOf(std::uint64_t service) {
        for (const auto& device : model->keyboards().keyboardDevices().value())
            if (device.serviceIDs == std::vector<std::uint64_t>{service}) return device.id;
        ADD_FAILURE() << "no keyboard with service " << service;
        return {};
    }
    // Keeps the journal's order, so back() on the result is the latest line of that action.
    std::vector<utilities::UtilityActivityEvent> linesOf(const std::string& action) {
        std::vector<utilities::UtilityActivityEvent> found;
        for (auto& line : journal())
            if (line.action == action) found.push_back(line);
        return found;
    }

    platform::HidServiceInfo usb = keyboard(101, kLogitech, "USB-1");
    platform::HidServiceInfo builtIn = keyboard(102, 1452, "INTERNAL", true);
    std::vector<platform::HidServiceInfo> connected;
};

// Both keyboards are connected and nothing is stored, so the choice falls on the one that is not
// Apple's and is written to the defaults. Its profile takes the speed and delay found on the
// device, and the three keyboard switches start as off.
TEST_F(WorkbenchKeyboardTest, OnFirstStartTheOtherMakersKeyboardIsSelectedWithTheTemplateAndItsOwnRepeat) {
    auto& m = started();
    const auto usbID = idOf(101);
    EXPECT_EQ(m.keyboards().keyboardDevices().value().size(), 2u);
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), usbID);
    EXPECT_EQ(m.keyboards().activeKeyboardDevice()->id, usbID);
    EXPECT_EQ(defaults.string("utility.keyboard.selected.v1"), usbID);
    const auto profile = m.keyboards().keyboardProfiles().value().at(usbID);
    EXPECT_EQ(profile.repeatSpeed, 5) << "read from the keyboard when none was in force";
    EXPECT_EQ(profile.repeatDelay, 30);
    EXPECT_EQ(profile.sharedSettingsVersion, 1);
    EXPECT_EQ(input.keyboards.loadProfiles(), m.keyboards().keyboardProfiles().value()) << "stored by the controller";
    EXPECT_EQ(m.keyboards().repeatSpeed().value(), 5);
    EXPECT_EQ(m.keyboards().repeatDelay().value(), 30);
    for (const auto id : {F::keyboardWindowsLayout, F::keyboardFastLanguage, F::keyboardRepeat})
        EXPECT_EQ(m.status().value().at(id), en(kOff));
    const auto activations = linesOf("profile-activate");
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].feature, "keyboard-fast-language");
    EXPECT_EQ(activations[0].result, "verified");

    // The same list again, with that keyboard in force, changes nothing.
    m.keyboards().keyboardDevicesChanged(input.keyboards.devices());
    settle();
    // The count stays at 1 because the keyboard in force is unchanged; a second line would mean
    // its profile had been applied again.
    EXPECT_EQ(linesOf("profile-activate").size(), 1u);
}

// The keyboard category's refresh reads the key repeat (the display server's keyboard settings)
// on the read queue: the GUI thread, which runs the main queue, never asks for it.
TEST_F(WorkbenchKeyboardTest, TheKeyRepeatIsReadOffTheGuiThread) {
    // Starting is left unguarded, since only the refresh is under test; the guard comes on just
    // before it.
    OffMain q{false};
    auto& gui = q.gui;
    auto m = startedOn(q);
    ASSERT_TRUE(gui.sync([&] { return m->keyboards().selectedKeyboardID().value().has_value(); }));

    for (std::uint64_t service : {101, 102})
        input.keyRepeat.set(service, kRepeat, 50'000'000);  // 3 sixtieths, changed outside the app
    gui.startGuarding();
    gui.sync([&] { m->keyboards().refreshKeyboardRepeat(); });
    settle(q);  // a read on the read queue, then its result on the main queue
    // 50,000,000 ns is 3 sixtieths, so the new speed shows that the device was read again. The
    // delay was not touched and stays 30.
    EXPECT_EQ(gui.sync([&] { return m->keyboards().repeatSpeed().value(); }), 3);
    EXPECT_EQ(gui.sync([&] { return m->keyboards().repeatDelay().value(); }), 30);
    gui.sync([&] { m.reset(); });
}

// With keyboards plugged in, everything the user does with them (profiles put in force, the
// repeat boost and the Windows layout switched, typing on another keyboard, a keyboard coming
// and going, the end) leaves the GUI thread free: the key repeat, the device
// list and the watch are reached only from the work queues, and no GUI-thread call waits for
// the controller's locks while a worker lists the devices.
TEST_F(WorkbenchKeyboardTest, WithKeyboardsPluggedInTheGuiThreadNeverWaitsForThem) {
    // The input runtime still starts on the GUI thread when the Windows layout's switch turns
    // it on (its key remapping and the frontmost application): a wait the architecture notes
    // list, not the keyboards' own.
    const quillmar::testing::GuiThreadGuard::KnownWaits runtimeStart{
        {"key mapping", "frontmost application read", "input event tap", "application activation watch",
         "input source watch"},
        "the input runtime's start"};
    OffMain q{true};
    auto& gui = q.gui;
    auto m = startedOn(q);
    // The local name hides the fixture's overloads, so the call inside needs this-> to reach the
    // one that takes the queues.
    const auto settle = [&] { this->settle(q); };
    const auto selected = [&] { return gui.sync([&] { return m->keyboards().selectedKeyboardID().value(); }); };
    // Computed from the same vendor, product, serial and registry number the keyboards were
    // plugged in with, because idOf would look into the fixture's model, which this test does not
    // make.
    const auto usbID = utilities::input::keyboardPhysicalID(kLogitech, 50, "USB-1", 0, 101);
    const auto builtInID = utilities::input::keyboardPhysicalID(1452, 50, "INTERNAL", 0, 102);
    ASSERT_EQ(selected(), usbID);

    gui.sync([&] { m->setToggle(true, F::keyboardRepeat); });
    settle();
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 22'222'222) << "the boost is written";
    EXPECT_TRUE(gui.sync([&] { return m->isOn(F::keyboardRepeat); }));
    gui.sync([&] { m->setToggle(true, F::keyboardWindowsLayout); });
    settle();
    EXPECT_EQ(gui.sync([&] { return m->keyboards().configuration().keyboardMappings.size(); }), 1u);

    // The first number is the service that sent the report. Typing alone moves the selection to
    // its keyboard, and the one left behind must get its own repeat values back.
    input.manager.input({102, 7, 4, 11, 1});  // typing on the built-in keyboard
    settle();
    EXPECT_EQ(selected(), builtInID);
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 83'333'333) << "the other keyboard's boost is given back";

    unplug(builtIn);
    settle();
    // The USB keyboard is still connected, yet it does not take over: the selection stays empty
    // until the chosen keyboard returns or another is picked.
    EXPECT_EQ(selected(), std::nullopt);
    plug(builtIn);
    settle();
    EXPECT_EQ(selected(), builtInID) << "it is chosen again when it comes back";

    gui.sync([&] { m->keyboards().selectKeyboardProfile(usbID); });
    settle();
    EXPECT_EQ(selected(), usbID);
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 22'222'222) << "its stored boost is in force again";
    // An edit in a row's editor while the switch's change is still going in force follows it.
    gui.sync([&] {
        m->setToggle(false, F::keyboardRepeat);
        m->keyboards().setFastKey(Key::capsLock, true);
    });
    // Both edits were queued in one GUI turn, before the first could finish. The stored profile
    // has to hold the two together, with the boost off and Caps Lock added; a second edit based on
    // the old profile would bring the boost back.
    settle();
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 83'333'333);
    EXPECT_TRUE(input.keyboards.loadProfiles().at(usbID).fastLanguageKeys.contains(Key::capsLock));
    EXPECT_EQ(input.keyboards.loadProfiles().at(usbID).repeatBoost, false);

    auto combo = keyboard(103, kLogitech, "COMBO");  // a keyboard that also points
    combo.mouse = true;
    input.keyMapping.addService(103);  // the Windows layout still on maps its keys
    plug(combo);
    settle();
    const auto candidates = gui.sync([&] { return m->keyboards().keyboardCandidates().value(); });
    // A keyboard that is also a mouse is held back as a candidate and not selected on arrival;
    // confirming it moves it out of the candidates and into force.
    ASSERT_EQ(candidates.size(), 1u);
    gui.sync([&] { m->keyboards().confirmKeyboard(candidates.front()); });
    settle();
    EXPECT_EQ(selected(), candidates.front().id) << "confirmed, it is offered and chosen";
    EXPECT_TRUE(gui.sync([&] { return m->keyboards().keyboardCandidates().value().empty(); }));

    gui.sync([&] { m->keyboards().stopKeyboardProfiles(); });
    // Lets work already on the queues finish while the model still exists; only then is it
    // destroyed, on its own thread.
    settle();
    gui.sync([&] { m.reset(); });
}

TEST_F(WorkbenchKeyboardTest, OnlyAppleKeyboardsConnectedTheFirstListedIsSelected) {
    // Unplugged before the model is made, so the start sees only the built-in keyboard and has no
    // other maker's to prefer.
    unplug(usb);
    auto& m = started();
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), idOf(102));
}

// Follows one boost through the places it is kept: the device's values, the stored profile, the
// shown speed and delay, and the saved switches. Switching it off must restore what the device had
// before, not some default.
TEST_F(WorkbenchKeyboardTest, TheRepeatBoostIsWrittenToTheKeyboardKeptInItsProfileAndGivenBack) {
    auto& m = started();
    const auto usbID = idOf(101);
    m.setToggle(true, F::keyboardRepeat);
    settle();

    EXPECT_TRUE(m.isOn(F::keyboardRepeat));
    EXPECT_EQ(m.status().value().at(F::keyboardRepeat), en(kOn));
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 22'222'222) << "four thirds of a sixtieth";
    EXPECT_EQ(input.keyRepeat.read(101, kDelay), 250'000'000);
    EXPECT_EQ(input.keyRepeat.read(102, kRepeat), 83'333'333) << "only the selected keyboard";
    EXPECT_EQ(input.keyboards.loadProfiles().at(usbID).repeatBoost, true);
    // 22,222,222 ns is about 1.33 sixtieths and is shown as the whole number 1; the delay of
    // 250,000,000 ns is exactly 15.
    EXPECT_EQ(m.keyboards().repeatSpeed().value(), 1) << "read back from the keyboard";
    EXPECT_EQ(m.keyboards().repeatDelay().value(), 15);
    EXPECT_EQ(defaults.value("utility.workbench.toggles.v1")->value("keyboard-repeat", false), true);

    m.setToggle(false, F::keyboardRepeat);
    settle();
    EXPECT_FALSE(m.isOn(F::keyboardRepeat));
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 83'333'333) << "the keyboard's own values come back";
    EXPECT_EQ(input.keyboards.loadProfiles().at(usbID).repeatBoost, false);
}

TEST_F(WorkbenchKeyboardTest, AFailedStepRollsTheProfileBackAndShowsTheErrorOnEveryKeyboardFeature) {
    auto& m = started();
    const auto usbID = idOf(101);
    // The state every failed case has to come back to. Both cases run on the same model, so the
    // second also starts from what the first rollback left.
    const auto before = input.keyboards.loadProfiles();

    // One way for a profile change to fail: the phase the journal should name, the switch that
    // sets it off, and how to cause and lift the fault. An empty text means the exact message is
    // not compared, only that all keyboard features show the same one.
    struct Case {
        const char* phase;
        F feature;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        std::string text;
    };
    const std::vector<Case> cases{
        {"repeat-apply", F::keyboardRepeat, [&] { input.keyRepeat.setRefuseWrites(true); },
         [&] { input.keyRepeat.setRefuseWrites(false); },
         UtilityKeyboardDeviceError::description(UtilityKeyboardDeviceErrorCode::writeFailed)},
        // The Windows layout of a keyboard of another maker is a key mapping of its service.
        {"runtime", F::keyboardWindowsLayout, [&] { input.keyMapping.setWriteFails(101, true); },
         [&] { input.keyMapping.setWriteFails(101, false); }, ""},
    };
    for (const auto& c : cases) {
        c.breakIt();
        m.setToggle(true, c.feature);
        settle();
        // Lifted only after settling, so the rollback itself has to work while the fault is still
        // there.
        c.mendIt();

        EXPECT_FALSE(m.isOn(c.feature)) << c.phase;
        const auto shown = m.status().value().at(c.feature);
        if (!c.text.empty()) {
            EXPECT_EQ(shown, c.text);
        }
        // A profile goes in force as a whole, so its failure is reported on all of its features
        // and not just on the one that was switched.
        for (const auto id : utilities::input::keyboardProfileFeatureIDs()) {
            EXPECT_EQ(m.statusErrors().value().at(id), shown) << c.phase << " " << utilities::rawValue(id);
        }
        EXPECT_EQ(input.keyboards.loadProfiles(), before) << c.phase << ": the stored profiles stay";
        EXPECT_EQ(m.keyboards().keyboardProfiles().value(), before);
        EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), usbID);
        EXPECT_EQ(m.keyboards().configuration().keyboardMappings, std::vector<UtilityKeyboardMappingTarget>{})
            << c.phase << ": the previous configuration is registered again";
        EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 83'333'333) << c.phase;
        // The start has already written a verified line, so the failure is the last one and not
        // the first.
        const auto failed = linesOf("profile-activate").back();
        EXPECT_EQ(failed.result, "failed");
        EXPECT_EQ(failed.details.at("phase"), c.phase);
    }

    // Mended, the same switch goes through.
    m.setToggle(true, F::keyboardWindowsLayout);
    settle();
    // An assertion, not an expectation, because the next lines index the first mapping. The
    // service that refused the write before is now the one mapped.
    ASSERT_EQ(m.keyboards().configuration().keyboardMappings.size(), 1u);
    EXPECT_TRUE(m.keyboards().configuration().keyboardMappings[0].windowsLayout);
    EXPECT_EQ(m.keyboards().configuration().keyboardMappings[0].serviceIDs, std::vector<std::uint64_t>{101});
    EXPECT_TRUE(input.keyboards.loadProfiles().at(usbID).windowsLayout);
}

TEST_F(WorkbenchKeyboardTest, TheSelectedKeyboardGoingAwayWaitsForItAndItsProfileComesBackWithIt) {
    auto& m = started();
    const auto usbID = idOf(101);
    m.setToggle(true, F::keyboardRepeat);
    settle();
    // Makes sure the boost was in force at first; otherwise finding it after the return would
    // prove little.
    ASSERT_EQ(input.keyRepeat.read(101, kRepeat), 22'222'222);

    unplug(usb);
    settle();
    // The selection is cleared while the keyboard's id moves to disconnectedKeyboardID, and the
    // stored choice is left alone. That is how its return can be told from the arrival of a new
    // keyboard, although the built-in one is connected all along.
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), std::nullopt);
    EXPECT_EQ(m.keyboards().disconnectedKeyboardID(), usbID);
    EXPECT_FALSE(m.keyboards().activeKeyboardDevice());
    EXPECT_EQ(m.keyboards().configuration().keyboardMappings, std::vector<UtilityKeyboardMappingTarget>{});
    EXPECT_EQ(defaults.string("utility.keyboard.selected.v1"), usbID) << "the stored choice stays";
    EXPECT_EQ(m.keyboards().keyboardDevices().value().size(), 1u);

    // The same vendor, serial and service give the same id, so the keyboard is recognised without
    // a new choice.
    plug(usb);
    settle();
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), usbID);
    EXPECT_FALSE(m.keyboards().disconnectedKeyboardID());
    EXPECT_EQ(input.keyRepeat.read(101, kRepeat), 22'222'222) << "its stored boost is in force again";
    EXPECT_TRUE(m.isOn(F::keyboardRepeat));
}

// Selecting by typing needs to know which keyboard was used, not which key. The test therefore
// allows the monitor's lines a fixed set of detail names and then looks through the whole journal
// for names that would carry a key.
TEST_F(WorkbenchKeyboardTest, TypingOnAnotherKeyboardSelectsItAndTheJournalNeverHoldsAKey) {
    auto& m = started();
    input.manager.input({102, 7, 4, 11, 1});  // a key on the built-in keyboard
    settle();
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), idOf(102));

    const auto diagnostics = linesOf("activity-monitor");
    // Without this an empty journal would let the loops below pass with nothing looked at.
    ASSERT_FALSE(diagnostics.empty());
    for (const auto& line : diagnostics) {
        EXPECT_EQ(line.feature, "keyboard-profile");
        for (const auto& [key, value] : line.details)
            EXPECT_TRUE(key == "listen_access" || key == "open_result" || key == "keyboard_count" ||
                        key == "hid_device_count" || key == "matched_keyboard_count")
                << key;
    }
    for (const auto& line : journal())
        for (const auto& [key, value] : line.details) {
            EXPECT_EQ(key.find("usage"), std::string::npos) << key;
            EXPECT_EQ(key.find("cookie"), std::string::npos) << key;
        }
}

TEST_F(WorkbenchKeyboardTest, TheStoredSelectionAndProfileComeBackAndEditsChangeOnlyThatProfile) {
    // The profile has to be stored before the model starts, and idOf needs a started model, so the
    // id is computed here.
    const auto builtInID = utilities::input::keyboardPhysicalID(1452, 50, "INTERNAL", 0, 102);
    Profile stored;
    stored.fastLanguageKeys = {Key::rightCommand};
    // repeatBoost is left unset, as in a profile from before that field; a speed of 1 is enough
    // for it to count as boosted, and loading it fills the field in.
    stored.repeatSpeed = 1;
    stored.repeatDelay = 10;  // an older profile: boosted by its values alone
    input.keyboards.saveProfiles({{builtInID, stored}});
    defaults.setValue("utility.keyboard.selected.v1", builtInID);

    auto& m = started();
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), builtInID) << "the stored choice wins over another maker's";
    EXPECT_TRUE(m.isOn(F::keyboardRepeat));
    EXPECT_EQ(input.keyRepeat.read(102, kRepeat), 22'222'222);
    EXPECT_EQ(m.keyboards().fastLanguageKeys().value(), std::set<Key>{Key::rightCommand});
    EXPECT_TRUE(m.keyboards().fastKey(Key::rightCommand));
    EXPECT_EQ(m.keyboards().keyboardProfiles().value().at(builtInID).repeatBoost, true) << "migrated";

    m.keyboards().setFastKey(Key::capsLock, true);
    settle();
    m.keyboards().setMacFunctionKeys(true);
    settle();
    const auto edited = input.keyboards.loadProfiles().at(builtInID);
    // The new key joins the stored one instead of replacing it, and the second edit keeps what the
    // first one wrote.
    EXPECT_EQ(edited.fastLanguageKeys, (std::set<Key>{Key::capsLock, Key::rightCommand}));
    EXPECT_EQ(edited.macFunctionKeys, true);
    EXPECT_TRUE(m.keyboards().macFunctionKeys());
    EXPECT_FALSE(input.keyboards.loadProfiles().contains(idOf(101))) << "no other keyboard got a profile";

    // Selecting the keyboard already in force does nothing; another one is put in force.
    const auto activations = linesOf("profile-activate").size();
    // Neither the keyboard in force nor an unknown id may start an activation, so the count of
    // journal lines is the same after both calls.
    m.keyboards().selectKeyboardProfile(builtInID);
    settle();
    m.keyboards().selectKeyboardProfile("no such keyboard");
    settle();
    EXPECT_EQ(linesOf("profile-activate").size(), activations);
    m.keyboards().selectKeyboardProfile(idOf(101));
    settle();
    EXPECT_EQ(m.keyboards().selectedKeyboardID().value(), idOf(101));
    EXPECT_EQ(input.keyRepeat.read(102, kRepeat), 83'333'333) << "the last keyboard's boost is given back";
}

// A profile belongs to a keyboard, so with none connected the switches fall back to off and
// nothing is stored that a later keyboard could pick up.
TEST_F(WorkbenchKeyboardTest, WithNoKeyboardTheProfileSwitchesChangeNothing) {
    unplug(usb);
    unplug(builtIn);
    auto& m = started();
    m.setToggle(true, F::keyboardRepeat);
    settle();
    m.setToggle(true, F::keyboardWindowsLayout);
    settle();
    EXPECT_FALSE(m.isOn(F::keyboardRepeat));
    EXPECT_FALSE(m.isOn(F::keyboardWindowsLayout));
    EXPECT_TRUE(input.keyboards.loadProfiles().empty());
}

// Calls configureActiveKeyboard directly, with no model or queues, and compares the fields it
// sets. Caps Lock goes into a key mapping of the keyboard's services while the other language keys
// stay in fastLanguageKeys, and the Windows layout is mapped only for another maker's keyboard.
TEST(WorkbenchKeyboardConfiguration, ThePutInForceKeyboardSetsOnlyItsOwnFieldsOfTheConfiguration) {
    const auto device = [](std::string id, bool isBuiltIn, std::int64_t vendor, std::vector<std::uint64_t> services) {
        Device made;
        made.id = std::move(id);
        made.isBuiltIn = isBuiltIn;
        made.vendorID = vendor;
        made.serviceIDs = std::move(services);
        return made;
    };
    const auto builtIn = device("b", true, 1452, {7});
    const auto apple = device("a", false, 76, {8});
    const auto other = device("o", false, kLogitech, {9, 10});
    using Target = UtilityKeyboardMappingTarget;
    Profile capsAndCommand;
    capsAndCommand.fastLanguageSwitch = true;
    capsAndCommand.fastLanguageKeys = {Key::capsLock, Key::rightCommand};
    // Same keys with switching off: right Command stays listed, but the Caps Lock mapping has to
    // disappear.
    Profile notSwitching = capsAndCommand;
    notSwitching.fastLanguageSwitch = false;
    Profile windows;
    windows.windowsLayout = true;
    Profile windowsAndCaps = windows;
    windowsAndCaps.fastLanguageSwitch = true;
    windowsAndCaps.fastLanguageKeys = {Key::capsLock};
    windowsAndCaps.macFunctionKeys = true;

    // The inputs, then the expected fields. In a Target the services come first, then the mapped
    // language keys, then whether the Windows layout and the Mac function keys apply. For the
    // first case {capsLock, rightCommand} splits into keys {rightCommand} and a mapping of service
    // 7 with {capsLock}.
    struct Case {
        const char* what;
        std::optional<Device> device;
        std::optional<Profile> profile;
        std::set<Key> keys;
        std::optional<Key> switchKey;
        bool fast;
        std::vector<UtilityKeyboardMappingTarget> mappings;
    };
    const std::vector<Case> cases{
        {"caps lock and right command",
         builtIn,
         capsAndCommand,
         {Key::rightCommand},
         Key::rightCommand,
         true,
         {Target{{7}, {Key::capsLock}, false, false}}},
        {"not switching", builtIn, notSwitching, {Key::rightCommand}, Key::rightCommand, false, {}},
        {"an Apple keyboard with the Windows layout", apple, windows, {}, std::nullopt, false, {}},
        {"an Apple keyboard switching with caps lock",
         apple,
         windowsAndCaps,
         {},
         std::nullopt,
         true,
         {Target{{8}, {Key::capsLock}, false, false}}},
        {"another maker's keyboard",
         other,
         windowsAndCaps,
         {},
         std::nullopt,
         true,
         {Target{{9, 10}, {Key::capsLock}, true, true}}},
        {"another maker's, Windows layout only",
         other,
         windows,
         {},
         std::nullopt,
         false,
         {Target{{9, 10}, {}, true, false}}},
        {"no profile", other, std::nullopt, {}, std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        utilities::input::KeyboardWorkbenchArea::RuntimeConfiguration configuration;
        // Filled with values beforehand, so that a field the call clears can be told from one it
        // leaves alone: the first two and the input sources must be overwritten, mouseNavigation
        // must survive.
        configuration.appLanguage = configuration.homeEnd = true;
        configuration.mouseNavigation = true;
        configuration.fastInputSourceIDs = std::set<std::string>{"left over"};
        utilities::input::KeyboardWorkbenchArea::configureActiveKeyboard(configuration, c.device, c.profile);
        EXPECT_EQ(configuration.fastLanguageKeys, c.keys) << c.what;
        EXPECT_EQ(configuration.languageSwitchKey, c.switchKey) << c.what;
        EXPECT_EQ(configuration.fastLanguageSwitch, c.fast) << c.what;
        EXPECT_EQ(configuration.keyboardMappings, c.mappings) << c.what;
        EXPECT_FALSE(configuration.appLanguage || configuration.homeEnd) << c.what << ": never from a profile";
        EXPECT_TRUE(configuration.mouseNavigation) << c.what << ": not a keyboard field";
        // None of these profiles names input sources, so the left-over set has to be gone in each
        // case, with or without a profile.
        EXPECT_EQ(configuration.fastInputSourceIDs, c.profile ? c.profile->fastInputSourceIDs : std::nullopt) << c.what;
    }
}

// An X session names its sources after the keymap's layouts: fast switching takes them as they
// are, and Caps Lock can then be the language key of the keyboard of another maker.
TEST_F(WorkbenchKeyboardTest, FastSwitchingGoesOnWithTheSessionsOwnSourcesAndCapsLockCanSwitch) {
    // Installed before the start, so that they are there when the switch is turned on; no source
    // has been chosen in the profile.
    input.sources.install({"xkb:us", "English (US)", true, true, true});
    input.sources.install({"xkb:de", "German", true, true, true});
    auto& m = started();
    m.setToggle(true, F::keyboardFastLanguage);
    settle();
    EXPECT_TRUE(m.isOn(F::keyboardFastLanguage));
    EXPECT_FALSE(m.statusErrors().value().contains(F::keyboardFastLanguage));
    // With nothing chosen before, switching on takes both session sources and raises no error for
    // their unfamiliar ids.
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (std::set<std::string>{"xkb:de", "xkb:us"}));

    m.keyboards().setFastKey(Key::capsLock, true);
    settle();
    // Caps Lock alone is mapped on service 101; the two flags stay false because neither the
    // Windows layout nor the Mac function keys were switched on.
    EXPECT_EQ(m.keyboards().configuration().keyboardMappings,
              (std::vector<UtilityKeyboardMappingTarget>{{{101}, {Key::capsLock}, false, false}}));
    EXPECT_TRUE(input.keyboards.loadProfiles().at(idOf(101)).fastLanguageSwitch);
}

}  // namespace
}  // namespace quillmar::workbench::keyboard_tests
