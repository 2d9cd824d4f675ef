#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Quillmar/Telemetry/ActivitySystemEvents.h"
#include "platform/power/LogindSleepNotices.h"

namespace quillmar::shell {

// The desktop's notifications for the usage telemetry: from Qt the application becoming
// active or inactive and the dashboard window being shown, hidden, minimised, restored or
// closed, and from systemd-logind the system going to sleep and waking. Made on the main
// thread; its filter and its sleep notices stay for the application's life and pass events on
// only while an observation is held.
class QtActivitySystemEvents final : public QObject, public settings::ActivitySystemEvents {
public:
    struct Options {
        std::optional<std::string> systemBusAddress{};  // logind's bus, when not the system bus (tests)
    };

    QtActivitySystemEvents();
    explicit QtActivitySystemEvents(Options options);
    ~QtActivitySystemEvents() override;

    std::unique_ptr<Observation> observe(Handlers handlers) override;

    // The app's foreground test: active, with the dashboard window shown and not minimised.
    // Main thread only.
    static bool dashboardInForeground();

    // Whether logind's sleep and wake reach this object yet: the subscription is made off the
    // main thread, a moment after construction, and never without logind.
    bool hearsSleep() const { return sleepNotices_.listening(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Held;
    void notify();
    std::shared_ptr<Handlers> current();

    std::mutex lock_;
    std::shared_ptr<Handlers> handlers_;
    platform::LogindSleepNotices sleepNotices_;
};

}  // namespace quillmar::shell
