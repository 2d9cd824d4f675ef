#include "platform/power/SystemSleepNotices.h"

#include <algorithm>

namespace quillmar::platform {

class SleepNoticeFanOut::Held final : public Observation {
public:
    Held(std::weak_ptr<Shared> shared, std::shared_ptr<Handlers> handlers)
        : shared_(std::move(shared)), handlers_(std::move(handlers)) {}
    ~Held() override {
        if (auto shared = shared_.lock()) {
            std::lock_guard lock(shared->mutex);
            std::erase(shared->handlers, handlers_);
        }
    }

private:
    std::weak_ptr<Shared> shared_;
    std::shared_ptr<Handlers> handlers_;
};

std::unique_ptr<SystemSleepNotices::Observation> SleepNoticeFanOut::observe(Handlers handlers) {
    auto held = std::make_shared<Handlers>(std::move(handlers));
    {
        std::lock_guard lock(shared_->mutex);
        shared_->handlers.push_back(held);
    }
    return std::make_unique<Held>(shared_, held);
}

void SleepNoticeFanOut::announce(bool willSleep) {
    std::vector<std::shared_ptr<Handlers>> current;
    {
        std::lock_guard lock(shared_->mutex);
        current = shared_->handlers;
    }
    for (const auto& handlers : current) {
        const auto& handler = willSleep ? handlers->willSleep : handlers->didWake;
        if (handler) handler();
    }
}

std::size_t SleepNoticeFanOut::observations() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->handlers.size();
}

}  // namespace quillmar::platform
