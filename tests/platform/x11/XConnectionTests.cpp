#include "platform/x11/XConnection.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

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

TEST(XConnectionOpen, AnUnreachableDisplayGivesNoConnection) {
    EXPECT_EQ(XConnection::open(":4095"), nullptr);
}

}  // namespace
}  // namespace quillmar::platform
