/*
 * Tests the X11 pointer settings and scroll direction against a private X session, looking at the
 * results through a second client connection. The fixture starts the session, connects the probe
 * and finds one pointing device; a test then changes a setting through the product classes and
 * reads the server's state back through the probe. Tests that need libinput behaviour first stamp
 * the device with its properties, while the others exercise the core pointer control and the
 * button map. Several tests also follow the journal file, which lets changed settings be put back
 * by an explicit restore, by the object's destructor or by the next object built on the same path.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/XPointerSettings.h"
#include "tests/platform/x11/XClient.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::platform {
namespace {

// The test's own client on the server: it reads what the product set, and gives the server's
// pointing device the properties a libinput desktop's devices carry, which Xvfb's lack.
class XProbe : public testing::XClient {
public:
    using XClient::XClient;

    // The first enabled slave pointer.
    int pointer() {
        // XIAllDevices is itself 0, so 0 never names a real device and can stand for "none found"
        // here and in the fixture.
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        int found = 0;
        for (int index = 0; index < count && !found; ++index)
            if (devices[index].use == XISlavePointer && devices[index].enabled) found = devices[index].deviceid;
        XIFreeDeviceInfo(devices);
        return found;
    }

    void setFloat(int device, const char* property, float value) {
        // The property holds the raw IEEE bits, so the float is copied bit for bit rather than
        // converted: 1.0f travels as 0x3F800000, not as the integer 1.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        // XInput2 takes 32-bit items packed in four bytes each, unlike the core XChangeProperty,
        // which expects an array of long. That is why the address of a uint32_t can be passed
        // directly.
        XIChangeProperty(display_, device, XInternAtom(display_, property, False),
                         XInternAtom(display_, "FLOAT", False), 32, XIPropModeReplace,
                         reinterpret_cast<unsigned char*>(&bits), 1);
        // Waits until the server has handled the change. The product reads over its own
        // connection, so without the round trip it could look before the property is there.
        XSync(display_, False);
    }
    void setCardinal(int device, const char* property, std::uint32_t value) {
        XIChangeProperty(display_, device, XInternAtom(display_, property, False), XA_CARDINAL, 32, XIPropModeReplace,
                         reinterpret_cast<unsigned char*>(&value), 1);
        XSync(display_, False);
    }
    void setBytes(int device, const char* property, std::vector<unsigned char> values) {
        XIChangeProperty(display_, device, XInternAtom(display_, property, False), XA_INTEGER, 8, XIPropModeReplace,
                         values.data(), static_cast<int>(values.size()));
        XSync(display_, False);
    }

    // Widens every item to 32 bits so that byte and 32-bit properties compare alike. A property
    // the device lacks gives an empty vector. The length of 16 counts four-byte units, so at most
    // 16 items of 32 bits or 64 bytes come back.
    std::vector<std::uint32_t> read(int device, const char* property) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<std::uint32_t> values;
        if (XIGetProperty(display_, device, XInternAtom(display_, property, False), 0, 16, False, AnyPropertyType,
                          &type, &format, &items, &after, &data) == Success &&
            data) {
            for (unsigned long index = 0; index < items; ++index)
                values.push_back(format == 8 ? data[index] : reinterpret_cast<std::uint32_t*>(data)[index]);
        }
        if (data) XFree(data);
        return values;
    }
    // Reverses setFloat by copying the bits back. An absent property reads as 0.
    float readFloat(int device, const char* property) {
        const auto values = read(device, property);
        float value = 0;
        if (!values.empty()) std::memcpy(&value, &values[0], sizeof value);
        return value;
    }

    // The fraction is returned as the server holds it, not reduced, so 25/10 and 5/2 compare as
    // different. The threshold is read only because the call demands a place for it.
    std::pair<int, int> acceleration() {
        int numerator = 0, denominator = 0, threshold = 0;
        XGetPointerControl(display_, &numerator, &denominator, &threshold);
        return {numerator, denominator};
    }
    // Entry i is the logical button that physical button i + 1 sends, so the vertical wheel's
    // buttons 4 and 5 sit at indexes 3 and 4, and the horizontal pair 6 and 7 at 5 and 6. The
    // vector is cut to the count the server returns.
    std::vector<unsigned char> buttonMap() {
        std::vector<unsigned char> map(32);
        map.resize(static_cast<std::size_t>(XGetPointerMapping(display_, map.data(), 32)));
        return map;
    }
};

class XPointerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the skip check comes before the failure check so that a machine
        // unable to run the session skips instead of failing, and the probe needs the desk's
        // display name.
        desk_.emplace();
        if (!desk_->skipReason().empty()) GTEST_SKIP() << desk_->skipReason();
        ASSERT_EQ(desk_->failure(), "");
        probe_.emplace(desk_->display());
        ASSERT_TRUE(probe_->ok());
        device_ = probe_->pointer();
        ASSERT_NE(device_, 0);
    }

    // What a libinput desktop's mouse and touchpad carry, on the server's one pointing device.
    void stampLibinputProperties() {
        // These values are the baseline that later tests expect back after a restore: speed 0,
        // distance 15, both send-events bytes 0 and natural scrolling off.
        probe_->setFloat(device_, XInputPointerParameters::accelProperty, 0.0f);
        probe_->setCardinal(device_, XInputPointerParameters::scrollDistanceProperty, 15);
        // libinput offers tapping on devices that can tap, so this lets the single device pass for
        // a touchpad as well as a mouse.
        probe_->setBytes(device_, XInputPointerParameters::tappingProperty, {1});
        probe_->setBytes(device_, XInputPointerParameters::sendEventsAvailableProperty, {1, 1});
        probe_->setBytes(device_, XInputPointerParameters::sendEventsProperty, {0, 0});
        probe_->setBytes(device_, XInputScrollDirection::naturalScrollingProperty, {0});
    }

    // The fixture does not create the "state" folder, so a successful write also shows that the
    // product makes the missing parent.
    std::filesystem::path journal() const { return folder_.path() / "state/pointer.journal"; }
    const std::string& display() const { return desk_->display(); }

    // Members are destroyed in reverse order, so the probe disconnects before the desk goes, and
    // the folder outlasts both.
    testing::TempDir folder_;
    std::optional<testing::XSessionDesk> desk_;
    std::optional<XProbe> probe_;
    int device_ = 0;
};

TEST_F(XPointerSettingsTest, DevicesWithoutLibinputPropertiesUseTheCorePointerOrSayWhy) {
    XInputPointerParameters pointer(display(), journal());
    ASSERT_TRUE(pointer.reachable());
    // An empty optional means the setting can be used; a value carries the reason why it cannot.
    EXPECT_EQ(pointer.unavailableReason(PointerParameters::pointerAcceleration), std::nullopt);
    const auto scrollReason = pointer.unavailableReason(PointerParameters::scrollAcceleration);
    ASSERT_TRUE(scrollReason);
    EXPECT_NE(scrollReason->find("scrolling distance"), std::string::npos) << *scrollReason;
    EXPECT_TRUE(pointer.unavailableReason(PointerParameters::trackpadSwitch));
    EXPECT_EQ(pointer.liveTrackpadIgnore(), std::nullopt);
    EXPECT_FALSE(pointer.applyTrackpadIgnore(true)) << "no touchpad: never a pretended success";
    double scroll = 0;
    EXPECT_NE(pointer.readAcceleration(PointerParameters::scrollAcceleration, scroll), 0);
    EXPECT_NE(pointer.writeAcceleration(PointerParameters::scrollAcceleration, 0.5), 0);

    const auto before = probe_->acceleration();
    ASSERT_EQ(pointer.writeAcceleration(PointerParameters::pointerAcceleration, 1.5), 0);
    // With speed 1.5 the multiplier is 1 + 1.5 = 2.5, held by the server as 25/10.
    EXPECT_EQ(probe_->acceleration(), (std::pair{25, 10})) << "another client sees 1 + the speed";
    double speed = 0;
    ASSERT_EQ(pointer.readAcceleration(PointerParameters::pointerAcceleration, speed), 0);
    EXPECT_DOUBLE_EQ(speed, 1.5);
    EXPECT_TRUE(std::filesystem::exists(journal()));

    EXPECT_TRUE(pointer.restore());
    EXPECT_EQ(probe_->acceleration(), before);
    EXPECT_FALSE(std::filesystem::exists(journal())) << "nothing left to put back";
}

TEST_F(XPointerSettingsTest, LibinputPropertiesAreSetReadBackAndPutBackWhenTheObjectGoes) {
    stampLibinputProperties();
    {
        // The inner scope matters: the checks after it rely on the destructor putting the values
        // back, with no call to restore().
        XInputPointerParameters pointer(display(), journal());
        for (const char* key : {PointerParameters::pointerAcceleration, PointerParameters::scrollAcceleration,
                                PointerParameters::trackpadSwitch})
            EXPECT_EQ(pointer.unavailableReason(key), std::nullopt) << key;

        ASSERT_EQ(pointer.writeAcceleration(PointerParameters::pointerAcceleration, 3.0), 0);
        // Speed 3.0 lands on 1.0, the top of libinput's range of -1 to 1.
        EXPECT_FLOAT_EQ(probe_->readFloat(device_, XInputPointerParameters::accelProperty), 1.0f);
        ASSERT_EQ(pointer.writeAcceleration(PointerParameters::scrollAcceleration, 1.0), 0);
        // A faster scroll means a shorter distance per notch: speed 1.0 takes the stamped 15 down
        // to 10, and reading 10 back must give 1.0 again.
        EXPECT_EQ(probe_->read(device_, XInputPointerParameters::scrollDistanceProperty),
                  std::vector<std::uint32_t>{10});
        double value = 0;
        ASSERT_EQ(pointer.readAcceleration(PointerParameters::scrollAcceleration, value), 0);
        EXPECT_DOUBLE_EQ(value, 1.0);

        EXPECT_EQ(pointer.liveTrackpadIgnore(), false);
        ASSERT_TRUE(pointer.applyTrackpadIgnore(true));
        // Only the second byte is raised. The first would switch the device off altogether.
        EXPECT_EQ(probe_->read(device_, XInputPointerParameters::sendEventsProperty),
                  (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(pointer.liveTrackpadIgnore(), true);
        EXPECT_EQ(pointer.trackpadPreference("any domain"), true);
        EXPECT_EQ(probe_->acceleration(), (std::pair{2, 1})) << "the core pointer is left alone";
    }
    EXPECT_FLOAT_EQ(probe_->readFloat(device_, XInputPointerParameters::accelProperty), 0.0f);
    EXPECT_EQ(probe_->read(device_, XInputPointerParameters::scrollDistanceProperty), std::vector<std::uint32_t>{15});
    EXPECT_EQ(probe_->read(device_, XInputPointerParameters::sendEventsProperty), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

// A program killed after changing the settings leaves them changed; the next start puts them
// back from the journal before anything else.
TEST_F(XPointerSettingsTest, TheNextStartPutsBackWhatAKilledProgramChanged) {
    stampLibinputProperties();
    const auto coreBefore = probe_->acceleration();
    const auto mapBefore = probe_->buttonMap();
    // Both objects are alive at once in the child, so each gets its own journal and neither
    // overwrites the other's record.
    const auto scrollJournal = folder_.path() / "state/scroll.journal";
    quillmar::testing::ChangingChild child([&](const auto& holding) {
        XInputPointerParameters pointer(display(), journal());
        XInputScrollDirection scroll(display(), scrollJournal);
        // The objects are still alive while holding() runs, so the kill strikes before their
        // destructors could put anything back.
        holding(pointer.writeAcceleration(PointerParameters::pointerAcceleration, 0.0) == 0 &&
                pointer.writeAcceleration(PointerParameters::scrollAcceleration, 0.0) == 0 &&
                pointer.applyTrackpadIgnore(true) && scroll.apply(true, false) == std::nullopt);
    });
    ASSERT_EQ(child.answer(), true) << child.failure();
    child.kill();

    // Confirms that the changes really outlived the child; otherwise the checks after the restart
    // would pass without the journal doing anything. Speed 0.0 gives -1 on the accel property and
    // a scroll distance of 50.
    EXPECT_FLOAT_EQ(probe_->readFloat(device_, XInputPointerParameters::accelProperty), -1.0f) << "left changed";
    EXPECT_EQ(probe_->read(device_, XInputPointerParameters::scrollDistanceProperty), std::vector<std::uint32_t>{50});
    auto swapped = mapBefore;
    std::swap(swapped[3], swapped[4]);
    EXPECT_EQ(probe_->buttonMap(), swapped);

    // Construction alone must do the restoring, since no method is called before the checks.
    XInputPointerParameters nextPointer(display(), journal());
    XInputScrollDirection nextScroll(display(), scrollJournal);
    EXPECT_FLOAT_EQ(probe_->readFloat(device_, XInputPointerParameters::accelProperty), 0.0f);
    EXPECT_EQ(probe_->read(device_, XInputPointerParameters::scrollDistanceProperty), std::vector<std::uint32_t>{15});
    EXPECT_EQ(probe_->read(device_, XInputPointerParameters::sendEventsProperty), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(probe_->buttonMap(), mapBefore);
    EXPECT_EQ(probe_->acceleration(), coreBefore);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(std::filesystem::exists(scrollJournal));
}

TEST_F(XPointerSettingsTest, ScrollDirectionUsesNaturalScrollingOrTheWheelButtons) {
    const auto mapBefore = probe_->buttonMap();
    // The swaps below reach index 6, so the map needs at least seven entries.
    ASSERT_GE(mapBefore.size(), 7u);
    const auto swappedOf = [&](bool vertical, bool horizontal) {
        auto map = mapBefore;
        if (vertical) std::swap(map[3], map[4]);
        if (horizontal) std::swap(map[5], map[6]);
        return map;
    };
    {
        XInputScrollDirection scroll(display(), journal());
        // Without the property: the button map, axis by axis, always from the session's own map.
        EXPECT_EQ(scroll.apply(true, false), std::nullopt);
        EXPECT_EQ(probe_->buttonMap(), swappedOf(true, false));
        EXPECT_EQ(scroll.apply(true, true), std::nullopt);
        EXPECT_EQ(probe_->buttonMap(), swappedOf(true, true));
        EXPECT_EQ(scroll.apply(false, true), std::nullopt);
        // Shows that swaps do not pile up. From a session map of 1 to 7 in order, this gives 1 2 3
        // 4 5 7 6; swapping the horizontal pair on top of the previous call's map would have given
        // 1 2 3 5 4 6 7.
        EXPECT_EQ(probe_->buttonMap(), swappedOf(false, true));
        EXPECT_EQ(scroll.apply(false, false), std::nullopt);
        EXPECT_EQ(probe_->buttonMap(), mapBefore);

        // With it: both axes alike go through the property, and the map stays the session's.
        stampLibinputProperties();
        // The same object is used although the property appeared after it was built, so apply()
        // has to look at the device afresh.
        EXPECT_EQ(scroll.apply(true, true), std::nullopt);
        EXPECT_EQ(probe_->read(device_, XInputScrollDirection::naturalScrollingProperty),
                  std::vector<std::uint32_t>{1});
        EXPECT_EQ(probe_->buttonMap(), mapBefore);
        // One axis only: the property cannot tell them apart, so the map does it.
        EXPECT_EQ(scroll.apply(true, false), std::nullopt);
        EXPECT_EQ(probe_->read(device_, XInputScrollDirection::naturalScrollingProperty), std::vector<std::uint32_t>{1})
            << "left to be put back with the rest";
        EXPECT_EQ(probe_->buttonMap(), swappedOf(true, false));
    }
    // The destructor has to undo both routes, the swapped map and the property left at 1.
    EXPECT_EQ(probe_->buttonMap(), mapBefore);
    EXPECT_EQ(probe_->read(device_, XInputScrollDirection::naturalScrollingProperty), std::vector<std::uint32_t>{0});
}

// What another client receives from the wheel once it is turned round: the devices' notches
// come in through XTest, as a mouse's would.
TEST_F(XPointerSettingsTest, AnotherClientReceivesTheWheelTurnedRound) {
    using Kind = testing::XSessionDesk::Received::Kind;
    // Counts presses only, because a wheel notch arrives as a press and a release. If settle()
    // yields nothing the list is empty, so the comparison fails instead of dereferencing an empty
    // optional.
    const auto pressedButtons = [&] {
        std::vector<unsigned> buttons;
        const auto received = desk_->settle();
        if (!received) return buttons;
        for (const auto& event : *received)
            if (event.kind == Kind::buttonPress && event.button >= 4 && event.button <= 7)
                buttons.push_back(event.button);
        return buttons;
    };
    ASSERT_TRUE(desk_->focusRecorder());
    XInputScrollDirection scroll(display(), journal());
    ASSERT_EQ(scroll.apply(true, false), std::nullopt);
    for (unsigned button : {4u, 5u, 6u, 7u}) desk_->wheel(button);
    // Notches 4 and 5 arrive exchanged while 6 and 7 pass through, since only the vertical axis is
    // turned.
    EXPECT_EQ(pressedButtons(), (std::vector<unsigned>{5, 4, 6, 7}));
    ASSERT_EQ(scroll.apply(false, true), std::nullopt);
    for (unsigned button : {4u, 5u, 6u, 7u}) desk_->wheel(button);
    EXPECT_EQ(pressedButtons(), (std::vector<unsigned>{4, 5, 7, 6}));
    ASSERT_EQ(scroll.apply(false, false), std::nullopt);
    for (unsigned button : {4u, 5u}) desk_->wheel(button);
    EXPECT_EQ(pressedButtons(), (std::vector<unsigned>{4, 5}));
}

TEST_F(XPointerSettingsTest, AJournalThatCannotBeWrittenLeavesTheSettingAlone) {
    // A plain file named "state" blocks creating the folder of that name, so the journal cannot be
    // written whatever permissions the test runs with.
    folder_.write("state", "a file where the journal's folder should be");
    XInputPointerParameters pointer(display(), journal());
    const auto before = probe_->acceleration();
    // The write must be refused before the server is touched: a change without a journal entry
    // could not be undone after a kill.
    EXPECT_NE(pointer.writeAcceleration(PointerParameters::pointerAcceleration, 2.0), 0);
    EXPECT_EQ(probe_->acceleration(), before);
    XInputScrollDirection scroll(display(), journal());
    const auto map = probe_->buttonMap();
    EXPECT_TRUE(scroll.apply(true, true));
    EXPECT_EQ(probe_->buttonMap(), map);
}

// Uses no fixture because it needs no server. Both classes must report failure through their
// return values, as Xlib calls on a display that never opened would bring the process down.
TEST(XPointerSettings, AnUnreachableDisplayIsNoPointerBackendAndNotAnExit) {
    testing::TempDir folder;
    XInputPointerParameters pointer(":9999", folder.path() / "journal");
    EXPECT_FALSE(pointer.reachable());
    double value = 0;
    EXPECT_NE(pointer.readAcceleration(PointerParameters::pointerAcceleration, value), 0);
    XInputScrollDirection scroll(":9999", folder.path() / "journal");
    EXPECT_TRUE(scroll.apply(true, false));
}

}  // namespace
}  // namespace quillmar::platform
