/*
 * Sends real signals to this process and checks what SignalSource makes of them: a task on a
 * SerialQueue, the earlier disposition put back on destruction, and a plain error for a broken
 * pipe.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>

#include "platform/core/SerialQueue.h"
#include "platform/core/SignalSource.h"

using namespace quillmar::platform;

TEST(SignalSource, DeliversTheSignalAsATaskOnTheChosenQueue) {
    SerialQueue queue("com.quillmar.test.signals");
    std::promise<std::pair<int, bool>> delivered;
    SignalSource source({SIGUSR1, SIGUSR2}, queue, [&](int signal) {
        delivered.set_value({signal, queue.isCurrent()});
    });
    ::kill(::getpid(), SIGUSR2);
    // Blocks until the handler has run, so a signal that is lost shows as a hang.
    auto [signal, onQueue] = delivered.get_future().get();
    EXPECT_EQ(signal, SIGUSR2);
    EXPECT_TRUE(onQueue);
}

TEST(SignalSource, RestoresThePreviousDispositionWhenDestroyed) {
    SerialQueue queue("com.quillmar.test.signals2");
    struct sigaction before {};
    ::sigaction(SIGUSR1, nullptr, &before);
    {
        SignalSource source({SIGUSR1}, queue, [](int) {});
    }
    struct sigaction after {};
    ::sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(SignalSource, IgnoringSigpipeTurnsABrokenPipeIntoAnError) {
    SignalSource::ignoreSigpipe();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With the read end closed, this write would raise SIGPIPE and end the test program were the
    // signal not ignored.
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}
