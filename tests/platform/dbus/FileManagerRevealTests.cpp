// Showing an item in the file manager: the FileManager1 call against a fake served on a bus
// of the test's own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <memory>

#include "platform/dbus/FileManagerReveal.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"

namespace quillmar::testing {
namespace {

// Stands in for the file manager: it takes the calls made to its path, records the items of each
// ShowItems and answers with an empty reply.
class FakeFileManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False leaves any other call unhandled, and Qt answers it with an error.
        if (message.member() != QStringLiteral("ShowItems")) return false;
        shown.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    std::vector<QStringList> shown;
};

TEST(FileManagerRevealTest, ShowsTheItemAsOneEscapedFileURI) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    ServedBus bus(QStringLiteral("fake-file-manager"));
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    ASSERT_TRUE(bus.connection().isConnected());
    platform::FileManagerReveal reveal({.busAddress = bus.address()});
    // A working bus is not enough: nobody owns the file manager's name yet.
    EXPECT_TRUE(served([&] { return reveal.unavailableReason(); }).has_value());

    FakeFileManager fileManager;
    ASSERT_TRUE(bus.serve(QStringLiteral("org.freedesktop.FileManager1"),
                          QStringLiteral("/org/freedesktop/FileManager1"), &fileManager, false));
    // The same object is asked again, so an earlier "unavailable" must not stick.
    EXPECT_EQ(served([&] { return reveal.unavailableReason(); }), std::nullopt);
    EXPECT_EQ(served([&] { return reveal.reveal("/tmp/a b/#1 100%.txt"); }), std::nullopt);
    ASSERT_EQ(fileManager.shown.size(), 1u);
    // The space becomes %20, # becomes %23 and % becomes %25, while the slashes stay. A bare #
    // would start a fragment and cut the path short.
    EXPECT_EQ(fileManager.shown[0], QStringList{QStringLiteral("file:///tmp/a%20b/%231%20100%25.txt")});
    // A relative path is refused with a reason.
    EXPECT_TRUE(reveal.reveal("relative").has_value());
}

}  // namespace
}  // namespace quillmar::testing
