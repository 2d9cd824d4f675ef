// Cover-all with the X session's global monitor: input faked through XTEST in another client
// ends every cover.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/Views/X11GlobalInputMonitors.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlibForTests.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;
using namespace utilities::views;

// The monitor under test and the client faking the key are separate connections to one private
// Xvfb server, so the key can reach the covers only by way of that server.
TEST(BlackoutX11Test, InputInAnotherClientEndsCoverAll) {
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    TempDir temp;
    XvfbServer server(temp.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ::Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);

    DisplayToolQtScreens screens;
    DisplayToolsNotificationCenter notifications;
    KitTestEnvironment texts;
    DisplayBlackoutWindows windows(screens, texts.environment, x11GlobalInputMonitors(server.display()));
    DisplayBlackoutController blackout(windows, notifications);
    blackout.coverAll();
    ASSERT_FALSE(blackout.coveredDisplays().value().empty());
    EXPECT_FALSE(blackout.monitorNotice().value()) << *blackout.monitorNotice().value();
    for (const std::uint32_t id : blackout.coveredDisplays().value())
        EXPECT_TRUE(windows.cover(id)->notice().isEmpty()) << "the covers stay plain black";

    // XTEST takes keycodes, which depend on the server's keyboard map, so the code is looked up on
    // the same connection.
    const KeyCode code = XKeysymToKeycode(other, XK_space);
    XTestFakeKeyEvent(other, code, xlib::kTrue, 0);
    XTestFakeKeyEvent(other, code, xlib::kFalse, 0);
    // Sends the buffered requests and waits for the server to handle them; the wait below runs Qt
    // events and would not flush this connection.
    XSync(other, xlib::kFalse);
    EXPECT_TRUE(processEventsUntil([&] { return blackout.coveredDisplays().value().empty(); }));
    XCloseDisplay(other);
    // Runs pending deferred deletions now, while the windows, screens and texts declared above
    // still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quillmar::testing
