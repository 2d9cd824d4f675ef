// The session's services over D-Bus: the logind and screen saver backends against fakes on a
// bus of the test's own, and, where the machine has logind on its system bus, a real lock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <future>
#include <memory>

#include "platform/dbus/DBusService.h"
#include "platform/display/ScreenSaverDisplaySleepInhibitor.h"
#include "platform/power/LogindClamshellState.h"
#include "platform/power/LogindPowerAssertions.h"
#include "platform/power/LogindScreenLock.h"
#include "platform/power/LogindSleepNotices.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using platform::PowerAssertionResult;
using platform::PowerAssertionType;

// Gives each test its own bus, separate from the desktop's, with no service on it at first. A test
// calls serveLogind or serveScreenSaver for the fakes it wants, then hands address to the
// backends, which connect to the bus as they would to a real one. The fakes stay reachable as
// plain objects, so a test can set what they answer and look at what they were asked.
class PrivateBusTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use address and bus_
    // without checking them. The check for dbus-daemon comes first because the bus cannot start
    // without it.
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
        bus_ = std::make_unique<ServedBus>(QStringLiteral("fake-session-services"));
        ASSERT_FALSE(bus_->address().empty()) << bus_->log();
        address = bus_->address();
        ASSERT_TRUE(bus_->connection().isConnected()) << bus_->connection().lastError().message().toStdString();
    }

    // The fake is made on the bus's connection and then put under logind's well-known name and
    // path. serve gets a bare pointer while the fixture keeps ownership, so the fake has to stay
    // in its member for as long as backends may call it.
    void serveLogind() {
        logind = std::make_unique<FakeLogind>(bus_->connection());
        ASSERT_TRUE(bus_->serve(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                logind.get()));
    }

    void serveScreenSaver() {
        screenSaver = std::make_unique<FakeScreenSaver>(bus_->connection());
        ASSERT_TRUE(bus_->serve(QStringLiteral("org.freedesktop.ScreenSaver"),
                                QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver.get(), false));
    }

    // Declared before the fakes so that it is destroyed after them: they are built on its
    // connection.
    std::unique_ptr<ServedBus> bus_;
    std::string address;
    std::unique_ptr<FakeLogind> logind;
    std::unique_ptr<FakeScreenSaver> screenSaver;
};

// Follows the number of locks through the test: two creates give 2, the first release leaves 1,
// the repeated release changes nothing, and destroying the backend ends the last one.
TEST_F(PrivateBusTest, SleepAndIdleAreLogindLocksThatLastWhileHeld) {
    serveLogind();
    serveScreenSaver();
    platform::ScreenSaverDisplaySleepInhibitor display({.busAddress = address});
    // Held by pointer so that the test can destroy the backend half-way with reset. It takes
    // display by reference, so display is declared first and outlives it.
    auto assertions = std::make_unique<platform::LogindPowerAssertions>(
        platform::LogindPowerAssertions::Options{.busAddress = address}, display);

    const auto system = served([&] { return assertions->create(PowerAssertionType::preventSystemSleep, "Keep"); });
    const auto idle =
        served([&] { return assertions->create(PowerAssertionType::preventUserIdleSystemSleep, "Idle"); });
    ASSERT_TRUE(system.created()) << system.error;
    ASSERT_TRUE(idle.created()) << idle.error;
    EXPECT_NE(system.id, idle.id);
    // A copy taken at this moment, in the order of the requests: the sleep lock is entry 0 and the
    // idle lock entry 1. Later checks have to ask the fake again.
    auto held = logind->heldLocks();
    ASSERT_EQ(held.size(), 2u);
    // Sleep and the lid switch share one lock, their names joined by a colon, which is why two
    // assertions make two locks and not three.
    EXPECT_EQ(held[0].what, "sleep:handle-lid-switch");
    EXPECT_EQ(held[0].who, "Quillmar");
    EXPECT_EQ(held[0].why, "Keep");
    EXPECT_EQ(held[0].mode, "block");
    EXPECT_EQ(held[1].what, "idle");

    // The fake shares the test's process: its own copy of a lock's descriptor, inside the reply
    // it sent, is let go by the bus connection's thread in its own time.
    const auto locksBecome = [&](std::size_t count) {
        return eventually(
            [&] {
                // No event loop runs in a test by itself, so events queued for this thread would
                // wait for ever. Each poll handles them for at most about 10 ms and then looks at
                // the count again.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return logind->heldLocks().size() == count;
            },
            20s);
    };
    assertions->release(system.id);
    ASSERT_TRUE(locksBecome(1)) << "closing the descriptor ends the lock";
    EXPECT_EQ(logind->heldLocks()[0].what, "idle");
    assertions->release(system.id);  // twice: nothing
    // The idle assertion was never released by its id, so the count can reach 0 only if the
    // backend lets go of it when destroyed.
    assertions.reset();
    EXPECT_TRUE(locksBecome(0)) << "nothing outlives the backend";
}

TEST_F(PrivateBusTest, WithoutTheLidSwitchRightSleepAloneIsHeld) {
    serveLogind();
    // Set before the create below, whose request is the one to be refused. The assertion must
    // still succeed, holding "sleep" alone, and the refused attempt must leave no second lock
    // behind.
    logind->refuseLidSwitch = true;
    platform::ScreenSaverDisplaySleepInhibitor display({.busAddress = address});
    platform::LogindPowerAssertions assertions({.busAddress = address}, display);
    const auto system = served([&] { return assertions.create(PowerAssertionType::preventSystemSleep, "Keep"); });
    ASSERT_TRUE(system.created()) << system.error;
    const auto held = logind->heldLocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, "sleep");
}

// logind is served too, though no lock is expected there: its empty list then shows that this type
// goes to the screen saver instead, not that logind was out of reach.
TEST_F(PrivateBusTest, DisplaySleepIsHeldOffByTheScreenSaver) {
    serveLogind();
    serveScreenSaver();
    platform::ScreenSaverDisplaySleepInhibitor display({.busAddress = address});
    platform::LogindPowerAssertions assertions({.busAddress = address}, display);
    const auto stay = served([&] { return assertions.create(PowerAssertionType::noDisplaySleep, "Stay Awake"); });
    ASSERT_TRUE(stay.created()) << stay.error;
    ASSERT_EQ(screenSaver->inhibitions.size(), 1u);
    EXPECT_EQ(screenSaver->inhibitions.begin()->second, "Stay Awake");
    EXPECT_TRUE(logind->heldLocks().empty());
    // The check that follows does not poll, so the release must have reached the fake by the time
    // served returns. The 0 is just a value to return and is dropped.
    served([&] {
        assertions.release(stay.id);
        return 0;
    });
    EXPECT_TRUE(screenSaver->inhibitions.empty());
}

TEST_F(PrivateBusTest, TheLidIsReadFromLogind) {
    serveLogind();
    platform::LogindClamshellState lid({.busAddress = address});
    // The answer is an optional, so comparing it with false also rules out "unknown", which would
    // be nullopt.
    EXPECT_EQ(served([&] { return lid.readClamshellClosed(); }), false);
    logind->lidClosed = true;
    // The same object is asked again after the fake's lid changed, so an answer remembered from
    // the first read would fail here.
    EXPECT_EQ(served([&] { return lid.readClamshellClosed(); }), true);
    EXPECT_EQ(served([&] { return lid.unavailableReason(); }), std::nullopt);
}

TEST_F(PrivateBusTest, TheProcessSessionIsLockedThroughLogind) {
    serveLogind();
    platform::LogindScreenLock lock({.busAddress = address});
    const auto locked = served([&] { return lock.lockScreenImmediately(); });
    EXPECT_TRUE(locked.locked()) << locked.error;
    EXPECT_EQ(logind->sessionLocks, 1);

    // The count of locks stays at 1 below: without a session the request must end as unavailable,
    // with a reason, and must not lock anything.
    logind->hasSession = false;
    const auto outside = served([&] { return lock.lockScreenImmediately(); });
    EXPECT_EQ(outside.status, platform::ScreenLock::Result::Status::unavailable);
    EXPECT_NE(outside.error.find("no login session to lock"), std::string::npos) << outside.error;
    EXPECT_EQ(logind->sessionLocks, 1);
}

// An accepted lock is not a lock: where no screen locker runs, logind takes the request and
// nothing locks. The session is locked once the locker says so, through logind's LockedHint or
// as the desktop's screen saver.
TEST_F(PrivateBusTest, TheSessionCountsAsLockedOnlyOnceItsLockScreenIsUp) {
    serveLogind();
    serveScreenSaver();
    // logind is normally on the system bus and the screen saver on the session bus, hence two
    // addresses. Here both fakes sit on the one private bus, so both get the same address.
    platform::LogindScreenLock lock({.busAddress = address, .sessionBusAddress = address});
    EXPECT_TRUE(served([&] { return lock.lockScreenImmediately(); }).locked());
    EXPECT_EQ(served([&] { return lock.isLocked(); }), std::optional<bool>(false));
    logind->lockedHint = true;
    EXPECT_EQ(served([&] { return lock.isLocked(); }), std::optional<bool>(true));
    // Taken back so that the screen saver is the only one left saying "locked". Over the test,
    // hint and screen saver go from no/no (not locked) to yes/no (locked) to no/yes (locked):
    // either is enough.
    logind->lockedHint = false;
    screenSaver->active = true;
    EXPECT_EQ(served([&] { return lock.isLocked(); }), std::optional<bool>(true));
}

TEST_F(PrivateBusTest, LogindsSleepNoticesReachTheirHandlers) {
    serveLogind();
    // Declared before notices, whose handlers write to it through a reference, so that it is still
    // there until notices is gone.
    std::vector<std::string> heard;
    platform::LogindSleepNotices notices({.busAddress = address}, {.willSleep = [&] { heard.push_back("sleep"); },
                                                                   .didWake = [&] { heard.push_back("wake"); }});
    // Subscribed on a thread of its own: the test waits for it, as nothing else waits.
    ASSERT_TRUE(eventually([&] { return notices.listening(); }));
    // True announces that sleep is coming and false that it is over. D-Bus does not keep signals
    // for later subscribers, so sending these before the subscription stands would lose them.
    logind->announceSleep(true);
    logind->announceSleep(false);
    EXPECT_TRUE(eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return heard.size() == 2;
        },
        20s));
    EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));
}

// The bus runs but neither fake is served, so what fails is the missing service and not the
// connection. The two types in the loop cover both: system sleep needs logind, display sleep the
// screen saver.
TEST_F(PrivateBusTest, WithoutTheServicesEveryBackendSaysUnavailable) {
    platform::ScreenSaverDisplaySleepInhibitor display({.busAddress = address});
    platform::LogindPowerAssertions assertions({.busAddress = address}, display);
    platform::LogindClamshellState lid({.busAddress = address});
    platform::LogindScreenLock lock({.busAddress = address, .sessionBusAddress = address});

    for (auto type : {PowerAssertionType::preventSystemSleep, PowerAssertionType::noDisplaySleep}) {
        const auto result = served([&] { return assertions.create(type, "Keep"); });
        EXPECT_EQ(result.status, PowerAssertionResult::Status::unavailable);
        EXPECT_NE(result.error.find("is not running"), std::string::npos) << result.error;
        EXPECT_TRUE(served([&] { return assertions.unavailableReason(type); }).has_value());
    }
    EXPECT_EQ(served([&] { return lid.readClamshellClosed(); }), std::nullopt);
    EXPECT_EQ(served([&] { return lock.lockScreenImmediately(); }).status,
              platform::ScreenLock::Result::Status::unavailable);
    EXPECT_EQ(served([&] { return lock.isLocked(); }), std::nullopt) << "nothing can tell";
}

TEST(SessionServicesWithoutABus, NoBusMeansUnavailableAtOnce) {
    TempDir dir;
    // The folder exists but nothing listens at this path, so connecting fails. With no fake to
    // answer, the calls below are made directly, without served.
    const std::string nowhere = "unix:path=" + (dir / "no-bus").string();
    platform::LogindClamshellState lid({.busAddress = nowhere});
    const auto reason = lid.unavailableReason();
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("no system bus"), std::string::npos) << *reason;
    EXPECT_EQ(lid.readClamshellClosed(), std::nullopt);
}

// The one test that touches the machine: a real inhibitor lock, taken and released at once.
// A bus that goes away and comes back is reached again, not at every call but once a wait has
// passed that doubles while it stays away; meanwhile the service says it is tried again.
TEST(DBusServiceReconnects, ABusThatComesBackIsReachedAgainAfterTheWait) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    TempDir dir;
    // Both daemons use this same path, so the address the service was given at the start leads to
    // the second one as well.
    const auto socket = dir.path() / "bus";
    auto bus = std::make_unique<PrivateBus>(socket, dir.path() / "bus-1.log");
    ASSERT_FALSE(bus->address().empty()) << bus->log();
    // Stands still until advanced, so the wait is crossed without real time passing. The service
    // keeps a pointer to it, so it is declared first.
    platform::ManualClock clock;
    platform::DBusService service({.address = bus->address(),
                                   .service = QStringLiteral("org.freedesktop.DBus"),
                                   .clock = &clock,
                                   .reconnectFirst = 1s,
                                   .reconnectMaximum = 8s});
    ASSERT_EQ(service.unavailableReason(), std::nullopt);

    bus.reset();
    // The first use that finds the bus gone tries at once; that fails, and the next try waits 1 s.
    ASSERT_TRUE(eventually([&] {
        // The loss may take a moment to be noticed, and until then there may be no reason at all.
        // However often this polls, the clock does not move, so no further try falls due and the
        // wait stays at 1 s.
        const auto reason = service.unavailableReason();
        return reason && reason->find("trying again in 1 s") != std::string::npos;
    })) << service.unavailableReason().value_or("");

    bus = std::make_unique<PrivateBus>(socket, dir.path() / "bus-2.log");
    ASSERT_FALSE(bus->address().empty()) << bus->log();
    // The new bus already answers, but the clock still stands where the failed try left it, so the
    // service must not have tried again.
    EXPECT_NE(service.unavailableReason(), std::nullopt) << "not before the wait is over";
    // Exactly the length of the wait: a try is due once 1 s has passed, not only after more than
    // that.
    clock.advance(1s);
    EXPECT_EQ(service.unavailableReason(), std::nullopt);
    EXPECT_EQ(service
                  .call(QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                        QStringLiteral("GetId"))
                  .type(),
              QDBusMessage::ReplyMessage);
}

TEST(LogindOnTheSystemBus, TakesAndReleasesARealInhibitorLock) {
    platform::DBusService logind(
        {.bus = platform::DBusService::Bus::system, .service = QStringLiteral("org.freedesktop.login1")});
    if (auto reason = logind.unavailableReason()) GTEST_SKIP() << "no logind here: " << *reason;

    // Asks logind itself for its list of inhibitors and counts this test's own, so the result does
    // not rest on what the backend says of itself. An error reply, or one without arguments,
    // counts as 0.
    const auto listed = [&] {
        const QDBusMessage reply =
            logind.call(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                        QStringLiteral("ListInhibitors"));
        std::size_t count = 0;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return count;
        const QDBusArgument entries = reply.arguments().first().value<QDBusArgument>();
        entries.beginArray();
        while (!entries.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            entries.beginStructure();
            // The fields are read in the order they were sent, so all six are taken out although
            // two are compared.
            entries >> what >> who >> why >> mode >> uid >> pid;
            entries.endStructure();
            // The reason is matched as well as the name, so a lock held by a running Quillmar for
            // another reason is not counted. It must stay the same text as the one given to create
            // below.
            if (who == QStringLiteral("Quillmar") && why == QStringLiteral("Quillmar integration test")) ++count;
        }
        entries.endArray();
        return count;
    };

    platform::ScreenSaverDisplaySleepInhibitor display({});
    platform::LogindPowerAssertions assertions({}, display);
    const auto idle = assertions.create(PowerAssertionType::preventUserIdleSystemSleep, "Quillmar integration test");
    // Whether a user may take this lock is up to the machine's policy, so a refusal skips the
    // test, while any other failure fails it.
    if (idle.status == PowerAssertionResult::Status::refused) GTEST_SKIP() << "logind refused: " << idle.error;
    ASSERT_TRUE(idle.created()) << idle.error;
    EXPECT_EQ(listed(), 1u);
    assertions.release(idle.id);
    // logind ends a lock when it sees the descriptor closed, which happens in its own time, so the
    // list is polled for up to 10 s. Taking the lock needs no such wait, as logind has already
    // answered by then.
    EXPECT_TRUE(eventually([&] { return listed() == 0; }, 10s)) << "logind still lists the lock";
}

}  // namespace
}  // namespace quillmar::testing
