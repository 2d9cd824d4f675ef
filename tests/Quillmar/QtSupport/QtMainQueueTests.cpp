#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <thread>
#include <vector>

#include "Quillmar/QtSupport/QtMainQueue.h"

namespace quillmar::testing {
namespace {

class QtMainQueueTest : public ::testing::Test {
protected:
    int argc_ = 1;
    char name_[16] = "app_qtsupport";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app{argc_, argv_};
};

TEST_F(QtMainQueueTest, RunsPostedWorkOnTheEventLoopThread) {
    qtsupport::QtMainQueue queue;

    std::vector<int> order;
    bool ranOnMainThread = false;
    bool wasCurrent = false;
    std::thread worker([&] {
        queue.async([&] {
            order.push_back(1);
            ranOnMainThread = QThread::currentThread() == app.thread();
            wasCurrent = queue.isCurrent();
        });
        queue.async([&] { order.push_back(2); });
        // sync from another thread waits for the event loop to run it.
        const int answer = queue.sync([&] { return QThread::currentThread() == app.thread() ? 42 : 0; });
        EXPECT_EQ(answer, 42);
        queue.async([&] { app.quit(); });
    });
    app.exec();
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ranOnMainThread);
    EXPECT_TRUE(wasCurrent);
    // On the main thread itself, sync runs at once.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

// Deadlines set from the main thread itself (a repeating tick re-arming) and from a worker
// both hold: each task runs on the main thread, not before its deadline, and the tasks of one
// thread in deadline order.
TEST_F(QtMainQueueTest, DeadlinesFromEitherThreadRunInOrderAndNeverEarly) {
    platform::SystemClock clock;
    qtsupport::QtMainQueue queue(clock);

    struct Ran {
        int id;
        bool early;
        bool onMain;
    };
    std::vector<Ran> ran;
    const auto task = [&](int id, platform::Clock::Duration deadline) {
        return [&, id, deadline] {
            ran.push_back({id, clock.uptime() < deadline, QThread::currentThread() == app.thread()});
            if (ran.size() == 4) app.quit();
        };
    };
    using std::chrono::milliseconds;
    const auto start = clock.uptime();
    queue.async([&] {
        queue.asyncAt(start + milliseconds(60), task(3, start + milliseconds(60)));
        queue.asyncAt(start + milliseconds(20), task(1, start + milliseconds(20)));
    });
    std::thread worker([&] {
        queue.asyncAt(start + milliseconds(40), task(2, start + milliseconds(40)));
        queue.asyncAt(start + milliseconds(80), task(4, start + milliseconds(80)));
    });
    app.exec();
    worker.join();
    ASSERT_EQ(ran.size(), 4u);
    const auto position = [&](int id) {
        return std::find_if(ran.begin(), ran.end(), [id](const Ran& entry) { return entry.id == id; }) - ran.begin();
    };
    EXPECT_LT(position(1), position(3));
    EXPECT_LT(position(2), position(4));
    for (const Ran& entry : ran) {
        EXPECT_FALSE(entry.early) << "task " << entry.id;
        EXPECT_TRUE(entry.onMain) << "task " << entry.id;
    }
}

}  // namespace
}  // namespace quillmar::testing
