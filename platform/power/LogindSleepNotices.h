#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmar::platform {

// The system's word that it is about to sleep and that it woke, as systemd-logind tells every
// client on the system bus: its manager's PrepareForSleep signal, true before the sleep and
// false after it. Delivered on the thread that made the object, which runs an event loop (the
// app's main thread). The bus is reached and the signal subscribed on a thread of the object's
// own, so making it never waits on the bus; `listening` turns true once the subscription is in
// place, and stays false without logind or a system bus, when nothing comes.
class LogindSleepNotices {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
    };
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };

    LogindSleepNotices(Options options, Handlers handlers);
    ~LogindSleepNotices();
    LogindSleepNotices(const LogindSleepNotices&) = delete;
    LogindSleepNotices& operator=(const LogindSleepNotices&) = delete;

    bool listening() const;

private:
    class Receiver;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace quillmar::platform
