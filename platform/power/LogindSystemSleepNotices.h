#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/power/LogindSleepNotices.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::platform {

// Sleep and wake as systemd-logind announces them. Made on a thread that runs an event loop
// (the app's main thread), where the handlers are then called; without logind nothing comes.
class LogindSystemSleepNotices final : public SystemSleepNotices {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
    };

    explicit LogindSystemSleepNotices(Options options);

    std::unique_ptr<Observation> observe(Handlers handlers) override;
    bool listening() const;

private:
    SleepNoticeFanOut fanOut_;
    LogindSleepNotices notices_;
};

}  // namespace quillmar::platform
