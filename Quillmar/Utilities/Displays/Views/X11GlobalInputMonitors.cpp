/*
 * Reports X input activity on one display as calls of a callback on the Qt main thread. The
 * factory makes and starts one monitor per request, and that monitor's thread only queues events.
 * A flag shared with the queued calls mutes them once the monitor is destroyed.
 */
#include "Quillmar/Utilities/Displays/Views/X11GlobalInputMonitors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <memory>
#include <utility>

#include "platform/display/XInputActivityMonitor.h"

namespace quillmar::utilities::views {

namespace {

class X11GlobalInputMonitor final : public GlobalInputMonitor {
public:
    explicit X11GlobalInputMonitor(const std::string& display) : monitor_(display) {}
    // This body runs before monitor_ is destroyed, so a call still queued finds the flag false.
    // The plain bool needs the destructor to run on the main thread, where it is read.
    ~X11GlobalInputMonitor() override { *alive_ = false; }

    bool start(std::function<void()> input) {
        auto alive = alive_;
        return monitor_.start([alive, input = std::move(input)] {
            // The monitor's own thread: the blackout is touched on the main thread only, and
            // not at all once this monitor was removed.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, input] {
                    if (*alive) input();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::XInputActivityMonitor monitor_;
};

}  // namespace

GlobalInputMonitorFactory x11GlobalInputMonitors(std::string display) {
    return [display = std::move(display)](std::uint32_t, std::function<void()> input,
                                          std::string& reason) -> std::unique_ptr<GlobalInputMonitor> {
        auto monitor = std::make_unique<X11GlobalInputMonitor>(display);
        // A monitor that fails to start is destroyed on return, and null goes back with the reason
        // key.
        if (monitor->start(std::move(input))) return monitor;
        reason = "display.blackout.notice.xinput";
        return nullptr;
    };
}

}  // namespace quillmar::utilities::views
