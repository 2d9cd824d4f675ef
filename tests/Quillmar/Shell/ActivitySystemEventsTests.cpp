// The desktop's notices for the usage telemetry: sleep and wake come from systemd-logind, as
// to every client on the system bus; here logind is a fake on a bus of the test's own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Shell/QtActivitySystemEvents.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"

namespace quillmar::testing {
namespace {

TEST(QtActivitySystemEvents, TellsTheTelemetryOfSleepAndWakeFromLogind) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed (scripts/bootstrap)";
    ServedBus bus(QStringLiteral("activity-events-fake-logind"));
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    ASSERT_TRUE(bus.connection().isConnected());
    FakeLogind logind(bus.connection());
    ASSERT_TRUE(
        bus.serve(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &logind));

    shell::QtActivitySystemEvents events({.systemBusAddress = bus.address()});
    std::vector<std::string> heard;
    auto observation = events.observe({.foregroundMayHaveChanged = {},
                                       .willSleep = [&] { heard.push_back("sleep"); },
                                       .didWake = [&] { heard.push_back("wake"); }});
    // Subscribed off the main thread: what logind says before that is not heard by anyone.
    ASSERT_TRUE(processEventsUntil([&] { return events.hearsSleep(); }));
    logind.announceSleep(true);
    logind.announceSleep(false);
    EXPECT_TRUE(processEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));
}

}  // namespace
}  // namespace quillmar::testing
