// The equaliser controller hearing sleep and wake from logind (a fake, on a bus of the test's
// own): the route stops before the sleep and comes back after the wake.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/power/LogindSystemSleepNotices.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualizerControllerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"

namespace quillmar::testing {
namespace {

// Runs the real logind listener against a fake logind on a private bus and checks that the
// equaliser's engine follows it. An announcement travels over the bus to the notices and from
// there to the controller, whose reaction waits on the fixture's queues until drain runs it. The
// order of steps matters: the fake is served before the notices connect, the controller exists
// before the test's own observer, and each announcement is heard before the drain that acts on it.
TEST(EqualizerSleepDBus, LogindsSleepStopsTheRouteAndItsWakeRestartsIt) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed (scripts/bootstrap installs it)";
    ServedBus bus(QStringLiteral("fake-logind"));
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    FakeLogind logind(bus.connection());
    ASSERT_TRUE(
        bus.serve(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &logind));

    platform::LogindSystemSleepNotices notices({.busAddress = bus.address()});
    // The bus does not keep signals for late listeners, so an announcement made before this point
    // could be lost.
    ASSERT_TRUE(eventually([&] { return notices.listening(); }));
    EqualizerControllerFixture fixture;
    fixture.controller = std::make_unique<EqualizerControllerFixture::Controller>(
        utilities::equaliser::EqualizerControllerEnvironment{fixture.mainQueue,
                                                             fixture.audioQueue,
                                                             fixture.defaults,
                                                             fixture.clock,
                                                             shippedEqualizerTexts(),
                                                             fixture.language,
                                                             fixture.engine,
                                                             {},
                                                             &notices},
        EqualizerControllerFixture::Controller::Options{.monitor = true, .runtimeAllowed = true});
    fixture.drain();
    fixture.controller->setEnabled(true);
    fixture.drain();
    ASSERT_TRUE(fixture.engine.isRunning());

    // The test hears the notices after the controller does, so once it has heard one, the
    // controller's reaction is on its queue.
    bool asleep = false, awake = false;
    auto heard = notices.observe({.willSleep = [&] { asleep = true; }, .didWake = [&] { awake = true; }});
    // The flag is taken by reference, so each try sees what the observer has set in the meantime.
    // Qt gets up to 10 ms a try to deliver pending events.
    const auto hear = [&](const bool& flag) {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return flag;
        });
    };
    logind.announceSleep(true);
    ASSERT_TRUE(hear(asleep));
    fixture.drain();
    EXPECT_FALSE(fixture.engine.isRunning());
    EXPECT_EQ(fixture.state().status, fixture.text("utility.ui.f9840440ac"));

    logind.announceSleep(false);
    ASSERT_TRUE(hear(awake));
    fixture.drain();
    EXPECT_TRUE(fixture.engine.isRunning());
    // One start came from setEnabled and one from the wake.
    EXPECT_EQ(fixture.engine.starts.size(), 2u);
    // The controller refers to the fixture's queues and engine and to notices, so it goes while
    // they all still exist.
    fixture.controller.reset();
}

}  // namespace
}  // namespace quillmar::testing
