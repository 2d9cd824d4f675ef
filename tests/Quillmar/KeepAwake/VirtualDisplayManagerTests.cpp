// The virtual clamshell display on the simulated displays.
#include <gtest/gtest.h>

#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"

namespace quillmar::testing {
namespace {

class VirtualDisplayManagerTest : public KeepAwakeFixture {
protected:
    // Connects a display that is not built in, to the right of x 1728. Callers that unplug it
    // later need the returned id, since the one passed in is 0.
    platform::DisplayID plugIn(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial,
                               std::string name = "External") {
        return displays.addDisplay({.id = 0,
                                    .builtIn = false,
                                    .vendor = vendor,
                                    .model = model,
                                    .serial = serial,
                                    .screenName = std::move(name),
                                    .frame = {1728, 0, 1920, 1080}});
    }

    // Only the pair of this vendor and the model below marks another app's virtual display. The
    // vendor with a different model still counts as a real monitor, as the case table further down
    // shows.
    static constexpr std::uint32_t kUnkn = 0x756E6B6E;  // "unkn"
    static constexpr std::uint32_t kVirt = 0x76697274;  // "virt"
};

TEST_F(VirtualDisplayManagerTest, StartMakesTheBuiltInsSizeAt60HzAndTurnsMirroringOff) {
    // Mirroring is set up beforehand so that the start has something to turn off; otherwise the
    // empty mirror list below would prove nothing.
    displays.setMirror(2, 1);
    virtualDisplays.startVirtualDisplay();
    ASSERT_TRUE(virtualDisplays.hasDisplay());
    EXPECT_EQ(displays.virtualDisplayCount(), 1u);
    ASSERT_EQ(displays.appliedModes().size(), 1u);
    EXPECT_EQ(displays.appliedModes()[0].width, 3456u);
    EXPECT_EQ(displays.appliedModes()[0].height, 2234u);
    EXPECT_EQ(displays.appliedModes()[0].refreshRate, 60.0);
    EXPECT_TRUE(displays.mirrors().empty());

    const auto online = displays.displays();
    // The display just made is expected last in the list.
    const auto& made = online.back();
    EXPECT_EQ(made.screenName, "Quillmar Virtual Clamshell");
    EXPECT_EQ(made.vendor, 0x5678u);
    EXPECT_EQ(made.model, 0x1234u);
    EXPECT_EQ(made.serial, 1u);
    EXPECT_EQ(virtualDisplays.virtualDisplayIDs(), std::set<platform::DisplayID>{made.id});
    for (const char* line : {"VirtualDisplayManager: Built-in display detected: 3456x2234",
                             "VirtualDisplayManager: Initializing 3456x2234 @ 60Hz (matched to built-in)...",
                             "VirtualDisplayManager: ✅ Virtual Clamshell Active (3456x2234)",
                             "VirtualDisplayManager: ✅ Mirroring disabled — extended mode (session only)"}) {
        EXPECT_TRUE(console.contains(line)) << line;
    }

    // A second start while running only logs a line. The display count stays at one, so no second
    // display is made and the first is not replaced.
    virtualDisplays.startVirtualDisplay();
    EXPECT_EQ(console.count("VirtualDisplayManager: Already running."), 1u);
    EXPECT_EQ(displays.virtualDisplayCount(), 1u);

    virtualDisplays.stopVirtualDisplay();
    EXPECT_FALSE(virtualDisplays.hasDisplay());
    EXPECT_EQ(displays.virtualDisplayCount(), 0u);
    EXPECT_TRUE(virtualDisplays.virtualDisplayIDs().empty());
    EXPECT_EQ(console.count("VirtualDisplayManager: Stopping Virtual Clamshell..."), 1u);
    // Stopping with nothing running is silent, which is why the count of stop lines is still one.
    virtualDisplays.stopVirtualDisplay();
    EXPECT_EQ(console.count("VirtualDisplayManager: Stopping Virtual Clamshell..."), 1u);
}

TEST_F(VirtualDisplayManagerTest, ARealExternalDisplayPreventsTheStart) {
    struct Case {
        std::string name;
        std::uint32_t vendor, model, serial;
        bool prevents;
    };
    // Vendor and model are weighed together. 0x756E6B6E with model 0x1111 blocks the start, the
    // same vendor with 0x76697274 does not, and neither does 0x5678 with 0x1234 and serial 1, the
    // numbers this app gives its own display.
    const Case cases[] = {
        {"a monitor", 0x10AC, 0xA0C4, 12345, true},
        {"vendor unkn with another model", kUnkn, 0x1111, 0, true},
        {"another app's virtual display", kUnkn, kVirt, 0, false},
        {"one with this app's identity", 0x5678, 0x1234, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = plugIn(c.vendor, c.model, c.serial);
        virtualDisplays.startVirtualDisplay();
        EXPECT_EQ(virtualDisplays.hasDisplay(), !c.prevents);
        if (c.prevents) {
            EXPECT_TRUE(
                console.contains("VirtualDisplayManager: Start skipped because a real external display is connected."));
        }
        // Stop comes before unplugging and runs in the blocked cases too, where it does nothing. A
        // display left running would turn the next start into "Already running" and the case would
        // test nothing.
        virtualDisplays.stopVirtualDisplay();
        displays.removeDisplay(id);
    }
}

TEST_F(VirtualDisplayManagerTest, ARunningDisplayIsNotMistakenForAnExternalOne) {
    virtualDisplays.startVirtualDisplay();
    ASSERT_TRUE(virtualDisplays.hasDisplay());
    const auto ids = virtualDisplays.virtualDisplayIDs();
    // With the id known, the display is left out of the search directly. The call after it passes
    // no ids, so the answer rests on the flag and on there being just one other display.
    EXPECT_FALSE(virtualDisplays.hasRealExternalDisplay(ids, true));
    EXPECT_FALSE(virtualDisplays.hasRealExternalDisplay({}, true)) << "one other display is taken as the virtual one";

    // With two, each is looked at: this app's own by its name only once its numbers say nothing.
    plugIn(0, 0, 0, "Quillmar Virtual Clamshell");
    // Now two others are online, so the single-display shortcut no longer applies. The added one
    // has zero for all its numbers and passes by its name.
    EXPECT_FALSE(virtualDisplays.hasRealExternalDisplay({}, true));
    // A monitor with numbers of its own makes the answer true, whether or not the running
    // display's id is passed.
    plugIn(0x10AC, 0xA0C4, 7);
    EXPECT_TRUE(virtualDisplays.hasRealExternalDisplay({}, true));
    EXPECT_TRUE(virtualDisplays.hasRealExternalDisplay(ids, true));
}

TEST_F(VirtualDisplayManagerTest, DisplaysWithoutAnyScreenCountAsReal) {
    displays.removeDisplay(1);
    // Neither display gets a screen name. The external one must still count as real, so a missing
    // screen is no reason to overlook it.
    displays.addDisplay({.id = 0, .builtIn = true});
    displays.addDisplay({.id = 0, .builtIn = false, .vendor = 0x10AC});
    EXPECT_TRUE(virtualDisplays.hasRealExternalDisplay({}, false));
}

TEST_F(VirtualDisplayManagerTest, AnUnreadableListCountsAsNoOtherDisplay) {
    // A real monitor is connected, so the false below comes from the unreadable list alone: a
    // failed query does not hold up a start.
    plugIn(0x10AC, 0xA0C4, 7);
    displays.setListReadable(false);
    EXPECT_FALSE(virtualDisplays.hasRealExternalDisplay({}, false));
}

TEST_F(VirtualDisplayManagerTest, AnUnmeasurableMainDisplayGivesTheDefaultSize) {
    displays.setMainDisplayUnmeasurable(true);
    virtualDisplays.startVirtualDisplay();
    // The default is the same 3456x2234 as the measured size in the first test, so the size alone
    // cannot show which path was taken. The log line does.
    EXPECT_TRUE(console.contains("VirtualDisplayManager: Using default resolution: 3456x2234"));
    ASSERT_EQ(displays.appliedModes().size(), 1u);
    EXPECT_EQ(displays.appliedModes()[0].width, 3456u);
}

TEST_F(VirtualDisplayManagerTest, AFailedStartLeavesNothingBehind) {
    // Here the display is made and then refuses its mode, so the failed start has to drop it
    // again.
    displays.setVirtualDisplayModesRefused(true);
    virtualDisplays.startVirtualDisplay();
    EXPECT_FALSE(virtualDisplays.hasDisplay());
    EXPECT_EQ(displays.virtualDisplayCount(), 0u) << "the display goes with its object";
    EXPECT_TRUE(console.contains("VirtualDisplayManager: ❌ Failed to apply settings."));

    // The refusal is taken back so that the second start fails at an earlier step, the making of
    // the display, and for that reason only. The reason given by the platform is passed on word
    // for word.
    displays.setVirtualDisplayModesRefused(false);
    displays.setVirtualDisplayUnavailable("virtual displays cannot be made in this desktop session");
    virtualDisplays.startVirtualDisplay();
    EXPECT_FALSE(virtualDisplays.hasDisplay());
    EXPECT_TRUE(console.contains("VirtualDisplayManager: ❌ Failed to create CGVirtualDisplay."));
    EXPECT_EQ(virtualDisplays.unavailableReason(), "virtual displays cannot be made in this desktop session");
}

TEST_F(VirtualDisplayManagerTest, AMirroringFailureLeavesTheDisplayRunning) {
    struct Case {
        bool available;
        std::optional<std::string> error;
        std::string line;
    };
    // Two points of failure: the configuration cannot be begun at all, or it ends with an error
    // code, which is put into the log line.
    const Case cases[] = {
        {false, std::nullopt, "VirtualDisplayManager: ⚠️ Could not begin display config"},
        {true, "1001", "VirtualDisplayManager: ⚠️ Failed to disable mirroring (error: 1001)"},
    };
    for (const auto& c : cases) {
        displays.setMirroringConfiguration(c.available, c.error);
        virtualDisplays.startVirtualDisplay();
        EXPECT_TRUE(virtualDisplays.hasDisplay());
        EXPECT_TRUE(console.contains(c.line)) << c.line;
        // Mirroring is only touched by a start that makes a display, so the display of this case
        // must go before the next one.
        virtualDisplays.stopVirtualDisplay();
    }
}

}  // namespace
}  // namespace quillmar::testing
