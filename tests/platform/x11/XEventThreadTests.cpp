/*
 * Tests the thread that owns an X connection, hands its events to handlers and runs work given to
 * it by other threads. Each fixture test starts its own Xvfb server, and a second client changes
 * root-window properties to cause events. The handlers from watchingRoot record what they see in
 * HandlersSeen, on which the test thread waits. Work goes in through run, which waits for the
 * result, or post, which does not. Killing the server shows how a loss is reported and what later
 * work receives.
 */
#include "platform/x11/XEventThread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/FinishesInTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::XvfbServer;

// What the thread's handlers saw, as a test waits for it (the deadline only guards a hang).
struct HandlersSeen {
    // Guards the fields below, which the handlers write on the event thread while the test waits
    // on its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Atom> properties;
    int opened = 0;
    int lost = 0;
    std::thread::id handlerThread;

    // The condition is evaluated with the mutex held, so it may read the fields directly but must
    // not call note, which would lock the mutex again. Gives false if 60 seconds pass first.
    template <class Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return condition(); });
    }
    // The change is made under the same mutex that waitFor checks its condition with, so a wake-up
    // cannot fall between that check and the wait.
    template <class Change>
    void note(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

class XEventThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (server_.display().empty()) GTEST_SKIP() << "Xvfb did not start; see " << (dir_.path() / "xvfb.log");
    }

    // Root-window property changes, as the layers follow the window manager's.
    XEventThread::Handlers watchingRoot() {
        // The handlers keep a pointer to the fixture, so the thread must end before it does; the
        // tests ensure this by making the thread a local of the test body.
        return {.opened =
                    [this](XConnection& x) {
                        seen_.note([&] { ++seen_.opened; });
                        // An event mask belongs to one connection, so it has to be selected each
                        // time a connection is opened. The result of the call tells the thread
                        // whether that worked.
                        return x.call([](Display* d) { XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask); });
                    },
                .event =
                    [this](XConnection&, XEvent& event) {
                        if (event.type != PropertyNotify) return;
                        seen_.note([&] {
                            seen_.properties.push_back(event.xproperty.atom);
                            seen_.handlerThread = std::this_thread::get_id();
                        });
                        // Thrown after the event is recorded, so the test still sees this atom in
                        // the list.
                        if (event.xproperty.atom == XA_CUT_BUFFER1) throw std::runtime_error("a handler that throws");
                    },
                .lost = [this] { seen_.note([&] { ++seen_.lost; }); }};
    }

    // Another client of the same server changes a root-window property.
    void changeRootProperty(Atom property) {
        // XCloseDisplay at the end syncs with the server, so the change has been made when this
        // returns, and two calls in a row produce their events in that order.
        Display* other = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(other, nullptr);
        const unsigned char value = 1;
        XChangeProperty(other, DefaultRootWindow(other), property, XA_STRING, 8, PropModeReplace, &value, 1);
        XCloseDisplay(other);
    }

    // Must stay before server_, whose log lies in this folder: members are built in this order and
    // destroyed in reverse, so the server goes before its folder.
    TempDir dir_;
    XvfbServer server_{dir_.path() / "xvfb.log"};
    HandlersSeen seen_;
};

TEST_F(XEventThreadTest, EventsReachTheHandlerOnTheThreadAndAThrowingHandlerLeavesItRunning) {
    XEventThread thread(server_.display(), "com.quillmar.test-x", watchingRoot());
    std::thread::id workThread;
    // Waits until the connection is there before any property changes, because a change made
    // before the root window is watched would send no event.
    ASSERT_TRUE(thread.run([&](XConnection* x) {
        workThread = std::this_thread::get_id();
        return x != nullptr;
    }));
    EXPECT_NE(workThread, std::this_thread::get_id());

    changeRootProperty(XA_CUT_BUFFER1);  // its handler throws
    changeRootProperty(XA_CUT_BUFFER2);
    // The second atom can arrive only if the thread outlived the exception thrown for the first.
    ASSERT_TRUE(seen_.waitFor([&] { return seen_.properties.size() == 2; }));
    EXPECT_EQ(seen_.properties, (std::vector<Atom>{XA_CUT_BUFFER1, XA_CUT_BUFFER2}));
    EXPECT_EQ(seen_.handlerThread, workThread) << "events and work share the one thread";
    EXPECT_EQ(seen_.opened, 1);
}

TEST_F(XEventThreadTest, RunGivesTheResultOrThrowsWhatTheWorkThrewAndRunsInPlaceOnTheThread) {
    XEventThread thread(server_.display(), "com.quillmar.test-x");
    EXPECT_EQ(thread.run([](XConnection* x) { return x ? 7 : 0; }), 7);
    // The exception crosses from the event thread to the caller of run.
    EXPECT_THROW(thread.run([](XConnection*) -> int { throw std::runtime_error("refused"); }), std::runtime_error);
    // Posted work that throws is dropped; the work after it still runs, in order.
    std::vector<int> order;
    thread.post([&](XConnection*) {
        order.push_back(1);
        throw std::runtime_error("nobody waits for this");
    });
    thread.post([&](XConnection*) { order.push_back(2); });
    // Work that waits on the thread itself would never start if it were queued behind itself.
    testing::finishesInTime("a run from the thread's own work", [&] {
        // The inner run is called on the event thread itself and has to execute at once, inside
        // the outer one.
        EXPECT_TRUE(thread.run([&](XConnection*) { return thread.run([](XConnection* x) { return x != nullptr; }); }));
    });
    // The run above was queued after both posts, so both are done and nothing writes to the vector
    // any more.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(XEventThreadTest, ALostServerIsToldOnceAndLaterWorkGetsNoConnection) {
    XEventThread thread(server_.display(), "com.quillmar.test-x", watchingRoot(), XEventThread::Reconnect::never);
    ASSERT_TRUE(thread.run([](XConnection* x) { return x != nullptr; }));
    server_.kill();
    // The thread is idle here, so it must notice the closed connection by itself.
    ASSERT_TRUE(seen_.waitFor([&] { return seen_.lost == 1; })) << "the loss is found without any work asking";
    testing::finishesInTime("work after the loss", [&] {
        // The work is still run, but with a null pointer, which is what makes the result false.
        // The second run shows that this does not change.
        EXPECT_FALSE(thread.run([](XConnection* x) { return x != nullptr; }));
        EXPECT_FALSE(thread.run([](XConnection* x) { return x != nullptr; }));
    });
    EXPECT_EQ(seen_.lost, 1);
    EXPECT_EQ(seen_.opened, 1) << "nothing is opened again";
}

TEST_F(XEventThreadTest, AThreadThatReconnectsTriesAgainAtTheNextWork) {
    // Leaves out the Reconnect argument, so this covers the default behaviour.
    XEventThread thread(server_.display(), "com.quillmar.test-x", watchingRoot());
    ASSERT_TRUE(thread.run([](XConnection* x) { return x != nullptr; }));
    server_.kill();
    ASSERT_TRUE(seen_.waitFor([&] { return seen_.lost == 1; }));
    // The display is gone for good here: every try fails, none ends the process or hangs.
    testing::finishesInTime("work after the loss",
                            [&] { EXPECT_FALSE(thread.run([](XConnection* x) { return x != nullptr; })); });
}

TEST_F(XEventThreadTest, EndingRunsTheWorkAlreadyHanded) {
    std::atomic<int> ran{0};
    {
        // The inner scope ends the thread before the count is read. Each piece of work adds 1 only
        // if it got a connection, so 20 means that none was dropped and none ran without one.
        XEventThread thread(server_.display(), "com.quillmar.test-x");
        for (int i = 0; i < 20; ++i) thread.post([&](XConnection* x) { ran += x ? 1 : 0; });
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(XEventThreadOpen, AnUnreachableDisplayGivesWorkNoConnection) {
    int opened = 0;
    XEventThread thread(":4095", "com.quillmar.test-x", {.opened = [&](XConnection&) { return ++opened > 0; }});
    EXPECT_FALSE(thread.run([](XConnection* x) { return x != nullptr; }));
    // With no connection to pass, the opened handler is not called, although the work above did
    // run.
    EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace quillmar::platform
