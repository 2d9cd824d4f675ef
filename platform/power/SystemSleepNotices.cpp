/*
 * Keeps the observers' handler pairs in a fan-out; each announcement calls one handler of each
 * pair, for sleep or for waking, and skips one left unset.
 */
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::platform {

std::unique_ptr<SystemSleepNotices::Observation> SleepNoticeFanOut::observe(Handlers handlers) {
    return handlers_.observe(std::move(handlers));
}

void SleepNoticeFanOut::announce(bool willSleep) {
    handlers_.announce([willSleep](const Handlers& handlers) {
        const auto& handler = willSleep ? handlers.willSleep : handlers.didWake;
        if (handler) handler();
    });
}

std::size_t SleepNoticeFanOut::observations() const {
    return handlers_.observations();
}

}  // namespace quillmar::platform
