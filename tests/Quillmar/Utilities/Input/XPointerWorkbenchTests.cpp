#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"
#include "platform/input/XPointerSettings.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using platform::XInputPointerParameters;

// The workbench's mice over the real pointer settings of an X session of the test's own, whose
// pointing device carries libinput's properties or not, read back by a second client.
class XPointerWorkbenchTest : public testing::WorkbenchModelFixture {
protected:
    void SetUp() override {
        if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
        ASSERT_EQ(desk.failure(), "");
        onlooker = XOpenDisplay(desk.display().c_str());
        ASSERT_NE(onlooker, nullptr);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(onlooker, XIAllDevices, &count);
        for (int index = 0; index < count && !device; ++index)
            if (devices[index].use == XISlavePointer && devices[index].enabled) device = devices[index].deviceid;
        XIFreeDeviceInfo(devices);
        ASSERT_NE(device, 0);
    }
    void TearDown() override {
        model.reset();
        system.reset();
        parameters.reset();
        if (onlooker) XCloseDisplay(onlooker);
    }

    // What a libinput desktop's mouse carries: its speed in the middle, 15 pixels a notch.
    void stampLibinputProperties() {
        const float middle = 0.0f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &middle, sizeof bits);
        XIChangeProperty(onlooker, device, XInternAtom(onlooker, XInputPointerParameters::accelProperty, False),
                         XInternAtom(onlooker, "FLOAT", False), 32, XIPropModeReplace,
                         reinterpret_cast<unsigned char*>(&bits), 1);
        std::uint32_t distance = 15;
        XIChangeProperty(onlooker, device,
                         XInternAtom(onlooker, XInputPointerParameters::scrollDistanceProperty, False), XA_CARDINAL, 32,
                         XIPropModeReplace, reinterpret_cast<unsigned char*>(&distance), 1);
        XSync(onlooker, False);
    }
    std::optional<std::uint32_t> property(const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::uint32_t> value;
        if (XIGetProperty(onlooker, device, XInternAtom(onlooker, name, False), 0, 1, False, AnyPropertyType, &type,
                          &format, &items, &after, &data) == Success &&
            data && items == 1)
            value = *reinterpret_cast<std::uint32_t*>(data);
        if (data) XFree(data);
        return value;
    }
    std::pair<int, int> coreAcceleration() {
        int numerator = 0, denominator = 0, threshold = 0;
        XGetPointerControl(onlooker, &numerator, &denominator, &threshold);
        return {numerator, denominator};
    }

    // The model over the session's pointer settings, one mouse plugged and listed.
    UtilityWorkbenchModel& started() {
        parameters = std::make_unique<XInputPointerParameters>(desk.display(), temp.path() / "pointer.journal");
        system = std::make_unique<utilities::input::UtilitySystemPointerPreferences>(
            *parameters, mainQueue, clock, [this](platform::Clock::Duration pause) { clock.advance(pause); });
        realPointer = system.get();
        auto& m = makeModel();
        m.pointer().startMouseProfiles();
        plugMouse(1, "Desk Mouse");
        runAll();
        return m;
    }
    void runAll() {
        for (int round = 0; round < 6; ++round) {
            lifecycleQueue.runUntilIdle();
            readQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }
    std::string deskMouse() { return model->pointer().mouseDevices().value().at(0).id; }

    quillmar::testing::XSessionDesk desk;
    Display* onlooker = nullptr;
    int device = 0;
    std::unique_ptr<XInputPointerParameters> parameters;
    std::unique_ptr<utilities::input::UtilitySystemPointerPreferences> system;
};

// Choosing a mouse on a libinput desktop writes nothing: its device keeps its speed and its 15
// pixels a notch.
TEST_F(XPointerWorkbenchTest, ChoosingAMouseWritesNothing) {
    stampLibinputProperties();
    const auto speed = property(XInputPointerParameters::accelProperty);
    auto& m = started();
    m.pointer().selectMouseProfile(deskMouse());
    runAll();
    EXPECT_EQ(m.pointer().selectedMouseID().value(), deskMouse());
    EXPECT_FALSE(m.statusErrors().value().contains(F::mousePointer));
    EXPECT_EQ(property(XInputPointerParameters::scrollDistanceProperty), 15u);
    EXPECT_EQ(property(XInputPointerParameters::accelProperty), speed);
    EXPECT_DOUBLE_EQ(m.pointer().scrollSpeed().value(), (50.0 - 15.0) / 40.0) << "the device's own, shown";
}

// A pointer without libinput's properties (no scrolling distance, no acceleration): a mouse is
// chosen all the same, its pointer speed goes to the core pointer's acceleration, and only the
// scroll speed is left out.
TEST_F(XPointerWorkbenchTest, WithoutLibinputsPropertiesAMouseIsChosenAndOnlyTheScrollSpeedIsLeftOut) {
    ASSERT_FALSE(property(XInputPointerParameters::scrollDistanceProperty));
    auto& m = started();
    const auto before = coreAcceleration();
    m.pointer().selectMouseProfile(deskMouse());
    runAll();
    ASSERT_EQ(m.pointer().selectedMouseID().value(), deskMouse()) << "the mouse is chosen";
    EXPECT_FALSE(m.statusErrors().value().contains(F::mousePointer));
    EXPECT_EQ(m.status().value().at(F::mousePointer), testing::en("utility.pointer.scroll_unavailable"));
    EXPECT_EQ(coreAcceleration(), before) << "choosing writes nothing";

    // The pointer speed moved on its slider reaches the core pointer.
    m.pointer().setPointerSpeed(2.5);
    m.pointer().applySelectedMouseSpeeds();
    runAll();
    EXPECT_FALSE(m.statusErrors().value().contains(F::mousePointer));
    const auto [numerator, denominator] = coreAcceleration();
    EXPECT_DOUBLE_EQ(static_cast<double>(numerator) / denominator, 3.5);
}

}  // namespace
}  // namespace quillmar::workbench
