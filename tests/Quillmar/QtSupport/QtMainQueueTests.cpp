#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "Quillmar/QtSupport/QtMainQueue.h"

namespace quillmar::testing {
namespace {

TEST(QtMainQueue, RunsPostedWorkOnTheEventLoopThread) {
    int argc = 1;
    char name[] = "app_controlcore_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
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

}  // namespace
}  // namespace quillmar::testing
