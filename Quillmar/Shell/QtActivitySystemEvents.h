#pragma once

#include <QObject>

#include <memory>
#include <mutex>

#include "Quillmar/Settings/Telemetry/ActivitySystemEvents.h"

namespace quillmar::shell {

// The desktop's notifications for the usage telemetry, from Qt: the application becoming
// active or inactive, and the dashboard window being shown, hidden, minimised, restored or
// closed. Made on the main thread; its filter stays installed for the application's life and
// passes events on only while an observation is held. This system reports no sleep or wake to
// the app, so those two handlers are never called.
class QtActivitySystemEvents final : public QObject, public settings::ActivitySystemEvents {
public:
    QtActivitySystemEvents();
    ~QtActivitySystemEvents() override;

    std::unique_ptr<Observation> observe(Handlers handlers) override;

    // The app's foreground test: active, with the dashboard window shown and not minimised.
    // Main thread only.
    static bool dashboardInForeground();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Held;
    void notify();

    std::mutex lock_;
    std::shared_ptr<Handlers> handlers_;
};

}  // namespace quillmar::shell
