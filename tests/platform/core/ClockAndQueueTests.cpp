#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/core/SerialQueue.h"

using namespace quillmar::platform;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInSubmissionOrderOneAtATime) {
    SerialQueue queue("com.quillmar.test.order");
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    auto copy = queue.sync([&] { return seen; });
    ASSERT_EQ(copy.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(copy[i], i);
    EXPECT_FALSE(overlapped);
}

namespace {

std::size_t threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace

// A queue given no work holds no thread (an app keeps many such queues for its whole life);
// one given a delayed task or a sync call behind other work still runs it, and going away
// runs what is due.
TEST(SerialQueue, StartsItsThreadWithItsFirstTask) {
    const auto before = threadsOfThisProcess();
    std::vector<std::unique_ptr<SerialQueue>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<SerialQueue>("com.quillmar.test.idle"));
    EXPECT_LT(threadsOfThisProcess(), before + idle.size());
    // Sync on an idle queue runs on the caller's thread and needs no worker either.
    EXPECT_EQ(idle.front()->sync([] { return 7; }), 7);
    idle.clear();

    std::promise<void> delayedRan;
    SerialQueue delayed("com.quillmar.test.delayed");
    delayed.asyncAfter(5ms, [&] { delayedRan.set_value(); });
    delayedRan.get_future().wait();

    std::atomic<bool> dueRan{false};
    {
        SerialQueue dropped("com.quillmar.test.dropped");
        dropped.async([&] { dueRan = true; });
    }
    EXPECT_TRUE(dueRan);
}

// Sync callers on many threads, some finding the queue idle and some not, beside async work:
// still one task at a time, each caller's tasks in its own order.
TEST(SerialQueue, SyncFromManyThreadsNeverOverlapsOtherTasks) {
    SerialQueue queue("com.quillmar.test.mixed");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    int total = 0;  // only ever touched by the queue's tasks
    auto task = [&] {
        if (running.fetch_add(1) != 0) overlapped = true;
        ++total;
        running.fetch_sub(1);
    };
    std::vector<std::thread> callers;
    std::atomic<int> outOfOrder{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                int seenAsync = -1;
                queue.async([&, i] {
                    task();
                    seenAsync = i;
                });
                // Queued after the async task from the same thread, so it runs after it.
                queue.sync([&, i] {
                    task();
                    if (seenAsync != i) ++outOfOrder;
                });
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(queue.sync([&] { return total; }), 8 * 300 * 2);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(outOfOrder, 0);
}

TEST(SerialQueue, SyncReturnsValueAndPropagatesExceptions) {
    SerialQueue queue("com.quillmar.test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue keeps working after a task threw.
    EXPECT_EQ(queue.sync([] { return std::string("alive"); }), "alive");
}

TEST(SerialQueue, SyncOntoItselfIsDetectedNotADeadlock) {
    SerialQueue queue("com.quillmar.test.self");
    auto outcome = queue.sync([&] {
        try {
            queue.sync([] {});
            return std::string("no error");
        } catch (const SyncOnSelfError&) {
            return std::string("detected");
        }
    });
    EXPECT_EQ(outcome, "detected");
}

TEST(SerialQueue, SyncCycleThroughAnotherQueueIsDetected) {
    SerialQueue a("com.quillmar.test.a");
    SerialQueue b("com.quillmar.test.b");
    auto outcome = a.sync([&] {
        return b.sync([&] {
            try {
                a.sync([] {});
                return false;
            } catch (const SyncOnSelfError&) {
                return true;
            }
        });
    });
    EXPECT_TRUE(outcome);
    // A plain nested sync onto a different queue is fine.
    EXPECT_EQ(a.sync([&] { return b.sync([] { return 7; }); }), 7);
}

TEST(SerialQueue, AsyncAfterRunsLaterTasksAfterEarlierOnes) {
    ManualClock clock;
    SerialQueue queue("com.quillmar.test.after", clock);
    std::promise<std::vector<int>> done;
    auto order = std::make_shared<std::vector<int>>();
    queue.asyncAfter(30ms, [&, order] {
        order->push_back(2);
        done.set_value(*order);
    });
    queue.async([order] { order->push_back(1); });
    // Until its clock reaches the delay, the later task waits however long the machine takes.
    EXPECT_EQ(queue.sync([order] { return *order; }), (std::vector<int>{1}));
    clock.advance(30ms);
    queue.async([] {});  // wakes the worker to look at the clock again
    EXPECT_EQ(done.get_future().get(), (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DestructionRunsDueWorkAndDropsDelayedWork) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("com.quillmar.test.drain");
        for (int i = 0; i < 10; ++i) queue.async([&] { ran++; });
        queue.asyncAfter(1h, [&] { ran += 100; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(ManualQueue, AdvanceRunsDelayedTasksAtTheirDueTimeInOrder) {
    ManualClock clock;
    ManualQueue queue("com.quillmar.test.manual", clock);
    std::vector<std::pair<int, double>> seen;
    const double start = clock.uptimeSeconds();
    queue.asyncAfter(3s, [&] { seen.push_back({3, clock.uptimeSeconds() - start}); });
    queue.asyncAfter(1s, [&] {
        seen.push_back({1, clock.uptimeSeconds() - start});
        queue.asyncAfter(1s, [&] { seen.push_back({2, clock.uptimeSeconds() - start}); });
    });
    EXPECT_EQ(queue.runUntilIdle(), 0u);
    EXPECT_EQ(queue.advance(2500ms), 2u);
    EXPECT_EQ(queue.advance(1s), 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<int, double>{1, 1.0}));
    EXPECT_EQ(seen[1], (std::pair<int, double>{2, 2.0}));
    EXPECT_EQ(seen[2], (std::pair<int, double>{3, 3.0}));
    EXPECT_DOUBLE_EQ(clock.uptimeSeconds() - start, 3.5);
}

TEST(ManualQueue, SyncRunsEarlierWorkFirstAndDetectsSelf) {
    ManualClock clock;
    ManualQueue queue("com.quillmar.test.manualsync", clock);
    std::vector<int> seen;
    queue.async([&] { seen.push_back(1); });
    queue.sync([&] { seen.push_back(2); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    queue.async([&] { EXPECT_THROW(queue.sync([] {}), SyncOnSelfError); });
    queue.runUntilIdle();
}

// A hand-run queue for timers, and the ticks their handlers count.
struct TimerQueueFixture : ::testing::Test {
    ManualClock clock;
    ManualQueue queue{"com.quillmar.test.timer", clock};
    int ticks = 0;
};

// With a one-second timer that counts its ticks.
struct TimerFixture : TimerQueueFixture {
    RepeatingTimer timer{queue, 1s, [this] { ++ticks; }};
};

TEST_F(TimerFixture, TicksEveryIntervalUntilStopped) {
    timer.start();
    queue.advance(3500ms);
    EXPECT_EQ(ticks, 3);
    timer.stop();
    queue.advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerFixture, RestartDropsTheOldScheduleInsteadOfDoublingTicks) {
    timer.start();
    queue.advance(500ms);
    timer.start();  // restart while running
    timer.stop();
    timer.start(0s);  // and again, firing at once
    queue.advance(2100ms);
    // One immediate tick plus two interval ticks; a leaked old schedule would add more.
    EXPECT_EQ(ticks, 3);
}

TEST_F(TimerQueueFixture, HandlerCanStopItsOwnTimer) {
    RepeatingTimer* self = nullptr;
    RepeatingTimer once(queue, 1s, [&] {
        ++ticks;
        self->stop();
    });
    self = &once;
    once.start();
    queue.advance(5s);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(TimerFixture, SetIntervalTakesEffectFromTheNextTick) {
    timer.start();
    queue.advance(1s);
    EXPECT_EQ(ticks, 1);
    timer.setInterval(5s);
    queue.advance(1s);  // the tick queued before the change still comes
    EXPECT_EQ(ticks, 2);
    queue.advance(4s);
    EXPECT_EQ(ticks, 2);
    queue.advance(1s);
    EXPECT_EQ(ticks, 3);
}

TEST_F(TimerQueueFixture, DestroyedTimerNeverFires) {
    {
        RepeatingTimer timer(queue, 1s, [&] { ++ticks; });
        timer.start();
    }
    queue.advance(5s);
    EXPECT_EQ(ticks, 0);
}

TEST(RepeatingTimer, RunsOnARealQueue) {
    SerialQueue queue("com.quillmar.test.realtimer");
    std::promise<void> thirdTick;
    std::atomic<int> ticks{0};
    RepeatingTimer timer(queue, 5ms, [&] {
        if (++ticks == 3) thirdTick.set_value();
    });
    timer.start();
    thirdTick.get_future().wait();
    queue.sync([&] { timer.stop(); });
    int after = ticks.load();
    queue.sync([] {});
    EXPECT_EQ(ticks.load(), after);
}

TEST(ManualClock, AdvancesUptimeAndWallTogether) {
    ManualClock clock;
    auto wall = clock.now();
    auto up = clock.uptime();
    clock.advance(90s);
    EXPECT_EQ(clock.now() - wall, 90s);
    EXPECT_EQ(clock.uptime() - up, 90s);
    clock.setNow(wall - 1h);  // the user moved the date back
    EXPECT_EQ(clock.uptime() - up, 90s);
}

// A test runs every queue the code under test asked for, including ones made while running.
TEST(ManualQueueFactory, RunsEveryQueueItMadeUntilAllAreIdle) {
    ManualClock clock;
    ManualQueueFactory factory(clock);
    auto first = factory.makeQueue("com.quillmar.test.first");
    std::unique_ptr<DispatchQueue> second;
    std::vector<std::string> ran;
    first->async([&] {
        ran.push_back("first");
        second = factory.makeQueue("com.quillmar.test.second");
        second->async([&] {
            ran.push_back("second");
            first->async([&] { ran.push_back("first again"); });
        });
    });
    EXPECT_EQ(factory.runUntilIdle(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "first again"}));

    second.reset();  // a queue that went is no longer run
    EXPECT_EQ(factory.labels(), std::vector<std::string>{"com.quillmar.test.first"});
}

TEST(SerialQueueFactory, MakesQueuesThatRunOnTheirOwnThread) {
    SerialQueueFactory factory;
    auto queue = factory.makeQueue("com.quillmar.test.made");
    EXPECT_EQ(queue->label(), "com.quillmar.test.made");
    std::promise<bool> current;
    queue->async([&] { current.set_value(queue->isCurrent()); });
    EXPECT_TRUE(current.get_future().get());
}
