#include "platform/core/DeviceEvents.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::platform {
namespace {

using namespace std::string_literals;

// The kernel's uevents as they come: a header line and zero-ended fields. Only a device that
// came or went where the fans, sensors and power come from has the devices found again; a
// battery reports its charge moving as "change" several times a minute.
TEST(DeviceEvents, OnlyADeviceThatCameOrWentInTheMachinesSubsystemsCounts) {
    struct Case {
        std::string text;
        bool concerns;
    };
    const Case cases[] = {
        {"add@/devices/platform/thinkpad_hwmon/hwmon/hwmon3\0ACTION=add\0DEVPATH=/devices/platform/thinkpad_hwmon/"
         "hwmon/hwmon3\0SUBSYSTEM=hwmon\0SEQNUM=4411\0"s,
         true},
        {"remove@/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0\0ACTION=remove\0SUBSYSTEM=power_supply\0"s, true},
        {"bind@/devices/platform/applesmc.768\0ACTION=bind\0SUBSYSTEM=platform\0DRIVER=applesmc\0"s, true},
        {"add@/devices/virtual/thermal/thermal_zone0\0ACTION=add\0SUBSYSTEM=thermal\0"s, true},
        {"change@/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0\0ACTION=change\0SUBSYSTEM=power_supply\0"
         "POWER_SUPPLY_CAPACITY=63\0"s,
         false},
        {"add@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=add\0SUBSYSTEM=usb\0"s, false},
        {"add@/devices/platform/x\0SUBSYSTEM=platform\0"s, false},
        {""s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetlinkDeviceEvents::concernsMachine(c.text.data(), c.text.size()), c.concerns) << c.text.c_str();
    }
}

}  // namespace
}  // namespace quillmar::platform
