#include "platform/x11/XConnection.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/FinishesInTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::platform {
namespace {

using testing::TempDir;
using testing::XvfbServer;

class XConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (server_.display().empty()) GTEST_SKIP() << "Xvfb did not start; see " << (dir_.path() / "xvfb.log");
        connection_ = XConnection::open(server_.display());
        ASSERT_NE(connection_, nullptr);
    }

    TempDir dir_;
    XvfbServer server_{dir_.path() / "xvfb.log"};
    std::unique_ptr<XConnection> connection_;
};

// A window id no client created: every request on it is refused with BadWindow.
constexpr Window kNoSuchWindow = 0x1fffff;

TEST_F(XConnectionTest, ARefusedRequestFailsItsCallAndTheProcessGoesOn) {
    int code = 0;
    EXPECT_FALSE(connection_->call([](Display* display) { XMapWindow(display, kNoSuchWindow); }, &code));
    EXPECT_EQ(code, BadWindow);

    // The next call starts clean, and one refused among several requests fails the whole call.
    EXPECT_TRUE(connection_->call([](Display* display) { XNoOp(display); }, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(connection_->call([](Display* display) {
        XNoOp(display);
        XUnmapWindow(display, kNoSuchWindow);
        XNoOp(display);
    }));
}

TEST_F(XConnectionTest, AnErrorRaisedOutsideACallIsNotChargedToTheNextOne) {
    XMapWindow(connection_->display(), kNoSuchWindow);
    EXPECT_TRUE(connection_->call([](Display* display) { XNoOp(display); }));
}

TEST_F(XConnectionTest, ALostServerFailsEveryLaterCallInsteadOfEndingTheProcess) {
    server_.kill();
    EXPECT_FALSE(connection_->call([](Display* display) { XNoOp(display); }));
    EXPECT_TRUE(connection_->lost());
    EXPECT_FALSE(connection_->call([](Display* display) { XNoOp(display); }));
    // A plain request after the loss must not end the process either.
    XSync(connection_->display(), False);
    connection_.reset();
}

// Xlib leaves a connection that found its server gone locked to the thread that found it. Work
// queues are long-lived threads: the next call and the close come from others while the finder
// lives on, and must neither wait for it nor end the process.
TEST_F(XConnectionTest, ALossFoundOnOneThreadFailsTheCallsOfOthersWithoutWaiting) {
    server_.kill();
    std::promise<void> found;
    std::promise<void> finished;
    std::thread finder([&] {
        EXPECT_FALSE(connection_->call([](Display* display) { XNoOp(display); }));
        found.set_value();
        finished.get_future().wait();
    });
    found.get_future().wait();

    testing::finishesInTime("a call after the loss on another thread", [&] {
        EXPECT_TRUE(connection_->lost());
        EXPECT_FALSE(connection_->call([](Display* display) { XNoOp(display); }));
        // Plain requests too, as a caller that has not checked yet makes them.
        XSync(connection_->display(), False);
        connection_.reset();
    });
    finished.set_value();
    finder.join();
}

// A connection may be closed before it has noticed that its server is gone (a capture thread
// that ends on its own while the session goes down): closing it then must not end the process.
TEST_F(XConnectionTest, ClosingAConnectionWhoseServerWentUnnoticedDoesNotEndTheProcess) {
    XNoOp(connection_->display());  // a request left to flush at the close
    server_.kill();
    connection_.reset();
}

TEST(XConnectionOpen, AnUnreachableDisplayGivesNoConnection) {
    EXPECT_EQ(XConnection::open(":4095"), nullptr);
}

}  // namespace
}  // namespace quillmar::platform
