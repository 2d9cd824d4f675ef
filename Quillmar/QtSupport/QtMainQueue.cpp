#include "Quillmar/QtSupport/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/core/ConsoleLog.h"

namespace quillmar::qtsupport {
namespace {

QCoreApplication* application(const std::string& label) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) platform::ConsoleLog::standard().log("QtMainQueue", label + ": no event loop; task dropped");
    return app;
}

}  // namespace

QtMainQueue::QtMainQueue(const platform::Clock& clock) : clock_(clock) {}

void QtMainQueue::async(Task task) {
    QCoreApplication* app = application(label_);
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [this, task = std::move(task)] {
            CurrentGuard guard(this, nullptr);
            runGuarded(task);
        },
        Qt::QueuedConnection);
}

void QtMainQueue::asyncAt(platform::Clock::Duration uptimeDeadline, Task task) {
    const auto delay = uptimeDeadline - clock_.uptime();
    if (delay <= platform::Clock::Duration::zero()) {
        async(std::move(task));
        return;
    }
    QCoreApplication* app = application(label_);
    if (!app) return;
    // Rounded up so the task never runs before its deadline.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    auto startTimer = [this, app, milliseconds, task = std::move(task)] {
        QTimer::singleShot(static_cast<int>(std::min<long long>(milliseconds, INT32_MAX)), Qt::PreciseTimer, app,
                           [this, task] {
                               CurrentGuard guard(this, nullptr);
                               runGuarded(task);
                           });
    };
    // The timer must be started on the main thread, where its event loop runs. A repeating
    // tick schedules its next one from the main thread itself: starting the timer at once
    // spares each tick a posted event and the wake-up that comes with it.
    if (QThread::currentThread() == app->thread()) {
        startTimer();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(startTimer), Qt::QueuedConnection);
}

void QtMainQueue::runAndWait(const Task& task) {
    const void* chain = currentChain();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        CurrentGuard guard(this, chain);
        task();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [this, chain, &task] {
            CurrentGuard guard(this, chain);
            task();
        },
        Qt::BlockingQueuedConnection);
}

}  // namespace quillmar::qtsupport
