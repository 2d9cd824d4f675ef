/*
 * Passes one logind subscription on to many observers through the fan-out.
 */
#include "platform/power/LogindSystemSleepNotices.h"

namespace quillmar::platform {

// The callbacks capture this and use fanOut_, which is declared before notices_ and so is
// destroyed after it.
LogindSystemSleepNotices::LogindSystemSleepNotices(Options options)
    : notices_({.busAddress = std::move(options.busAddress)},
               {.willSleep = [this] { fanOut_.announce(true); }, .didWake = [this] { fanOut_.announce(false); }}) {}

std::unique_ptr<SystemSleepNotices::Observation> LogindSystemSleepNotices::observe(Handlers handlers) {
    return fanOut_.observe(std::move(handlers));
}

bool LogindSystemSleepNotices::listening() const {
    return notices_.listening();
}

}  // namespace quillmar::platform
