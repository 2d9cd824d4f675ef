#pragma once

#include <functional>
#include <memory>

#include "platform/core/HandlerFanOut.h"

namespace quillmar::platform {

// The system's word that it is about to sleep and that it woke, to whoever observes it. The
// handlers run on the thread that delivers the notices (the app's main thread), so they only
// hand the news on.
class SystemSleepNotices {
public:
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };
    // Held while the handlers should be called; dropping it ends the observation.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~SystemSleepNotices() = default;
    virtual std::unique_ptr<Observation> observe(Handlers handlers) = 0;
};

// Passes the notices it is told of to the observations held at that moment. The logind
// backend and the tests' and the demo's simulation both deliver through it.
class SleepNoticeFanOut : public SystemSleepNotices {
public:
    std::unique_ptr<Observation> observe(Handlers handlers) override;
    // Calls each held observation's handler on the calling thread.
    void announce(bool willSleep);
    std::size_t observations() const;

private:
    HandlerFanOut<Handlers, Observation> handlers_;
};

}  // namespace quillmar::platform
