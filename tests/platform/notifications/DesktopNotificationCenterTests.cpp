#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include "platform/notifications/DesktopNotificationCenter.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/ServedBus.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

// Without a session bus the request is refused at once, with a reason, and the caller
// never waits for it.
TEST(DesktopNotificationCenter, RefusesWhenThereIsNoSessionBus) {
    TempDir dir;
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    platform::DesktopNotificationCenter center("Quillmar", std::chrono::seconds(2));

    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<std::string>> outcome;
    center.add({"id-1", "Title", "Body", true}, [&](const std::optional<std::string>& error) {
        std::lock_guard lock(mutex);
        outcome = error;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_FALSE((*outcome)->empty());
}

// A notification service that may or may not read markup, keeping each body it is sent.
class FakeNotificationService final : public QDBusVirtualObject {
public:
    explicit FakeNotificationService(QStringList capabilities) : capabilities_(std::move(capabilities)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QVariantList{capabilities_}));
            return true;
        }
        if (message.member() != QStringLiteral("Notify")) return false;
        bodies.push_back(message.arguments().value(4).toString().toStdString());
        const uint replaces = message.arguments().value(1).toUInt();
        replaced.push_back(replaces);
        connection.send(message.createReply(QVariantList{replaces != 0 ? replaces : ++lastID}));
        return true;
    }
    std::vector<std::string> bodies;
    std::vector<uint> replaced;  // the replacement id each request named, 0 for none
    uint lastID = 0;

private:
    QStringList capabilities_;
};

// Posts one request through the centre while the bus is served, and gives the centre's answer.
std::optional<std::string> post(platform::DesktopNotificationCenter& center,
                                const platform::UserNotificationRequest& request) {
    return served([&] {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::optional<std::string>> outcome;
        center.add(request, [&](const std::optional<std::string>& result) {
            std::lock_guard lock(mutex);
            outcome = result;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value(); });
        return outcome.value_or(std::optional<std::string>("no answer"));
    });
}

// A body carries names from outside (a device's own name): a service that reads markup is sent
// it escaped, so it shows exactly those characters; one that does not gets it unchanged.
TEST(DesktopNotificationCenter, BodiesStayPlainTextWhateverTheServiceReads) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    for (const bool markup : {true, false}) {
        ServedBus bus(QStringLiteral("fake-notifications"));
        ASSERT_FALSE(bus.address().empty()) << bus.log();
        FakeNotificationService service(markup ? QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                               : QStringList{QStringLiteral("body")});
        ASSERT_TRUE(bus.serve(QStringLiteral("org.freedesktop.Notifications"),
                              QStringLiteral("/org/freedesktop/Notifications"), &service, false));
        platform::DesktopNotificationCenter center("Quillmar", std::chrono::seconds(5), bus.address());
        const auto error = post(center, {"id", "Low battery", "<b>Mouse</b> & Co 5%", false});
        EXPECT_EQ(error, std::nullopt);
        ASSERT_EQ(service.bodies.size(), 1u);
        EXPECT_EQ(service.bodies[0], markup ? "&lt;b&gt;Mouse&lt;/b&gt; &amp; Co 5%" : "<b>Mouse</b> & Co 5%");
    }
}

// One identifier is one notification on the desktop: a newer low-battery list replaces the one
// still shown rather than stacking beside it; other identifiers stay apart.
TEST(DesktopNotificationCenter, ANewRequestWithAnEarlierIdentifierReplacesItsNotification) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    ServedBus bus(QStringLiteral("fake-notifications"));
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    FakeNotificationService service(QStringList{QStringLiteral("body")});
    ASSERT_TRUE(bus.serve(QStringLiteral("org.freedesktop.Notifications"),
                          QStringLiteral("/org/freedesktop/Notifications"), &service, false));
    platform::DesktopNotificationCenter center("Quillmar", std::chrono::seconds(5), bus.address());
    for (const char* identifier : {"battery", "conflict-1", "battery", "battery", "conflict-2"})
        EXPECT_EQ(post(center, {identifier, "Low battery", "Mouse 5%", false}), std::nullopt) << identifier;
    EXPECT_EQ(service.replaced, (std::vector<uint>{0, 0, 1, 1, 0}));
}

}  // namespace
}  // namespace quillmar::testing
