#include "platform/x11/XConnection.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/x11/XEventThread.h"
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

// A toolkit on the main thread finds its own connection gone and calls exit(); the X threads of
// ours find theirs gone while the exit runs, after the static objects are destroyed. Each must
// neither crash nor call exit() a second time (nor reach the toolkit's handler, which would):
// the process ends as the toolkit's exit ends it. Run in a fresh process, where nothing has
// opened a connection yet, so that the check below runs after every static object is gone.
namespace at_exit {

constexpr int kEveryLossTaken = 3;
constexpr int kToolkitHandlerRan = 4;
constexpr int kALossNotTaken = 5;

struct Pending {
    XvfbServer* server = nullptr;
    std::vector<std::promise<void>> go;
    std::vector<std::future<bool>> failedCalls;
    XEventThread* events = nullptr;
    std::atomic<int> toldLost{0};
};
Pending* pending = nullptr;

// What a toolkit's handler does for its own connection, after printing why.
int toolkitHandler(Display*) {
    std::_Exit(kToolkitHandlerRan);
}

// Registered before any connection exists, so it runs after the static objects are destroyed.
void afterTheStaticObjects() {
    pending->server->kill();
    for (auto& go : pending->go) go.set_value();
    bool taken = true;
    for (auto& failed : pending->failedCalls)
        taken = taken && failed.wait_for(std::chrono::seconds(60)) == std::future_status::ready && failed.get();
    // The event thread's own call finds the loss; then it has no connection left to give.
    taken = taken && !pending->events->run([](XConnection* x) { return x && x->call([](Display* d) { XNoOp(d); }); });
    taken = taken && pending->events->run([](XConnection* x) { return x == nullptr; });
    taken = taken && pending->toldLost == 0;
    std::_Exit(taken ? kEveryLossTaken : kALossNotTaken);
}

[[noreturn]] void exitWhileTheServerGoes() {
    XSetIOErrorHandler(&toolkitHandler);
    std::atexit(&afterTheStaticObjects);
    auto* folder = new TempDir;
    pending = new Pending;
    pending->server = new XvfbServer(folder->path() / "xvfb.log");
    if (pending->server->display().empty()) std::_Exit(EXIT_FAILURE);
    const std::string display = pending->server->display();
    for (int i = 0; i < 3; ++i) {
        auto& go = pending->go.emplace_back();
        std::promise<void> opened;
        auto open = opened.get_future();
        std::promise<bool> failed;
        pending->failedCalls.push_back(failed.get_future());
        std::thread([display, go = go.get_future(), opened = std::move(opened), failed = std::move(failed)]() mutable {
            const auto connection = XConnection::open(display);
            opened.set_value();
            go.wait();
            failed.set_value(connection && !connection->call([](Display* d) { XNoOp(d); }) && connection->lost());
        }).detach();
        open.wait();
    }
    pending->events =
        new XEventThread(display, "x-at-exit", {.lost = [] { ++pending->toldLost; }}, XEventThread::Reconnect::never);
    if (!pending->events->run([](XConnection* x) { return x != nullptr; })) std::_Exit(EXIT_FAILURE);
    std::exit(1);
}

}  // namespace at_exit

TEST(XConnectionAtExit, AServerLostWhileTheProcessExitsEndsItOnceAndQuietly) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(at_exit::exitWhileTheServerGoes(), ::testing::ExitedWithCode(at_exit::kEveryLossTaken), "");
}

TEST(XConnectionOpen, AnUnreachableDisplayGivesNoConnection) {
    EXPECT_EQ(XConnection::open(":4095"), nullptr);
}

}  // namespace
}  // namespace quillmar::platform
