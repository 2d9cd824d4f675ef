// The app's own workbench under the GUI-thread guard: built, activated, its switches turned on
// and off, handed back and put back at the quit as the app does, on the thread that runs the
// window. The waits announce themselves where they are made (a flush, a process, a socket, the
// bus, the display server, and the demo's simulations of them), so a wait on the machine from
// that thread fails here whichever area makes it.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/WorkbenchInputFeatures.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/App/AppWorkbenchFixture.h"
#include "tests/support/SysfsInputDevice.h"

namespace quillmar::testing {
namespace {

using utilities::UtilityBackendFeatureID;
using Model = workbench::UtilityWorkbenchModel;

class AppWorkbenchUnderTheGuard : public ::testing::Test, protected AppWorkbenchFixture {
protected:
    Model& model() { return workbench->pages().model; }
    bool settled() {
        QApplication::processEvents();
        return model().busyFeatureIDs().value().empty();
    }
    // Turns each switch (plain or with settings) that `pick` picks on and off again (off and on for one that is on),
    // waiting for each to settle; returns how many.
    template <class Pick>
    std::size_t switchEach(Pick pick) {
        std::size_t switched = 0;
        for (const auto& feature : model().features()) {
            using Control = workbench::UtilityWorkbenchFeature::Control;
            if ((feature.control != Control::toggle && feature.control != Control::configurableToggle) ||
                !model().drivesFeature(feature.id) || !pick(feature.id))
                continue;
            for (const bool on : {!model().isOn(feature.id), model().isOn(feature.id)}) {
                model().setToggle(on, feature.id);
                EXPECT_TRUE(processEventsUntil([&] { return settled(); })) << utilities::rawValue(feature.id);
            }
            ++switched;
        }
        return switched;
    }
    // A USB keyboard of another maker in the private root's input devices, as the kernel lists it.
    void plugKeyboard() {
        SysfsInputDevice{.number = 5,
                         .name = "Desk Keyboard",
                         .uniq = "KB-1",
                         .phys = "usb-0000:00:14.0-3/input0",
                         .vendor = "046d",
                         .product = "c31c",
                         .ev = "120013",
                         .keys = SysfsInputDevice::keyboardKeys}
            .plugInto(folder.path());
    }
    static bool inputRuntimes(UtilityBackendFeatureID id) {
        return utilities::input::runtimeFeatureIDs().contains(id) ||
               utilities::input::keyboardProfileFeatureIDs().contains(id);
    }
};

TEST_F(AppWorkbenchUnderTheGuard, EveryAreaIsBuiltAndActivatedOffTheGuiThread) {
    ASSERT_FALSE(workbench->built());
    model();
    ASSERT_TRUE(workbench->built());
    workbench->activate();
    EXPECT_TRUE(processEventsUntil([&] { return settled(); }));
    workbench->deactivate();
    EXPECT_TRUE(processEventsUntil([&] { return settled(); }));
}

TEST_F(AppWorkbenchUnderTheGuard, EverySwitchOutsideTheInputRuntimeReachesTheMachineOffTheGuiThread) {
    workbench->activate();
    ASSERT_TRUE(processEventsUntil([&] { return settled(); }));
    EXPECT_GT(switchEach([](UtilityBackendFeatureID id) { return !inputRuntimes(id); }), 6u);
    workbench->deactivate();
    EXPECT_TRUE(processEventsUntil([&] { return settled(); }));
}

// The quit puts the keyboards back (their remapping, the session's input sources, the profiles'
// overrides) and is told on the GUI thread, having waited there for none of it.
TEST_F(AppWorkbenchUnderTheGuard, TheQuitPutsTheKeyboardsBackOffTheGuiThread) {
    std::optional<bool> restored;
    workbench->restoreKeyboards([&](bool answer) { restored = answer; });
    EXPECT_EQ(restored, true) << "a workbench never built changed nothing";
    EXPECT_FALSE(workbench->built());

    restored.reset();
    model();
    workbench->activate();
    ASSERT_TRUE(processEventsUntil([&] { return settled(); }));
    workbench->deactivate();
    bool onGuiThread = false;
    workbench->restoreKeyboards([&](bool answer) {
        onGuiThread = GuiThreadGuard::onGuiThread();
        restored = answer;
    });
    ASSERT_TRUE(processEventsUntil([&] { return restored.has_value(); }));
    EXPECT_TRUE(*restored);
    EXPECT_TRUE(onGuiThread);
}

// A keyboard plugged in: its profile is put in force at activation and again at each switch of
// its row (the key repeat and the restore journal, the key remapping, the input sources), every
// wait on the session off the GUI thread.
TEST_F(AppWorkbenchUnderTheGuard, AKeyboardsProfileIsPutInForceOffTheGuiThread) {
    plugKeyboard();
    workbench->activate();
    ASSERT_TRUE(processEventsUntil([&] {
        return settled() && model().keyboards().selectedKeyboardID().value() &&
               model().keyboards().activeKeyboardDevice();
    }));
    EXPECT_EQ(switchEach([](UtilityBackendFeatureID id) {
                  return utilities::input::keyboardProfileFeatureIDs().contains(id);
              }),
              3u)
        << "the layout, fast switching and the key repeat";
    workbench->deactivate();
    EXPECT_TRUE(processEventsUntil([&] { return settled(); }));
}

// The input runtime's switches (the event tap, the frontmost application, the key remappings,
// the keyboard layouts of a profile's fast switching) reach the session on the runtime's and
// the keyboards' queues; the switch settles when the answer is back on the GUI thread.
TEST_F(AppWorkbenchUnderTheGuard, TheInputRuntimesSwitchesReachTheSessionOffTheGuiThread) {
    workbench->activate();
    ASSERT_TRUE(processEventsUntil([&] { return settled(); }));
    EXPECT_GT(switchEach(inputRuntimes), 6u);
    workbench->deactivate();
    EXPECT_TRUE(processEventsUntil([&] { return settled(); }));
}

}  // namespace
}  // namespace quillmar::testing
