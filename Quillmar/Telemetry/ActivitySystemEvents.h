#pragma once

#include <functional>
#include <memory>

namespace quillmar::settings {

// What the desktop tells the usage telemetry: that the dashboard window's foreground state may
// have changed (the app became active or inactive, a window was minimised, restored or
// closed), and that the system is about to sleep or woke. Handlers may be called on any thread.
class ActivitySystemEvents {
public:
    struct Handlers {
        std::function<void()> foregroundMayHaveChanged;
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };

    // Ends the observation when destroyed.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~ActivitySystemEvents() = default;

    virtual std::unique_ptr<Observation> observe(Handlers handlers) = 0;
};

}  // namespace quillmar::settings
