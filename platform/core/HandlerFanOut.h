#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmar::platform {

// Handlers that many register and that are told together. A registration lasts as long as the
// `Observation` it returns, which may outlive the fan-out; an announcement tells a copy of the
// list taken under the lock, so a handler may end its own or another registration meanwhile.
// `Observation` is the observed interface's token type (a class with a virtual destructor).
template <class Handler, class Observation>
class HandlerFanOut {
public:
    std::unique_ptr<Observation> observe(Handler handler) {
        auto held = std::make_shared<Handler>(std::move(handler));
        {
            std::lock_guard lock(shared_->mutex);
            shared_->handlers.push_back(held);
        }
        return std::make_unique<Held>(shared_, std::move(held));
    }

    // Calls `tell(handler)` for each handler registered at this moment, on the calling thread.
    template <class Tell>
    void announce(Tell tell) const {
        std::vector<std::shared_ptr<Handler>> current;
        {
            std::lock_guard lock(shared_->mutex);
            current = shared_->handlers;
        }
        for (const auto& handler : current) tell(*handler);
    }

    std::size_t observations() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->handlers.size();
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Handler>> handlers;
    };

    class Held final : public Observation {
    public:
        Held(std::weak_ptr<Shared> shared, std::shared_ptr<Handler> handler)
            : shared_(std::move(shared)), handler_(std::move(handler)) {}
        ~Held() override {
            if (auto shared = shared_.lock()) {
                std::lock_guard lock(shared->mutex);
                std::erase(shared->handlers, handler_);
            }
        }

    private:
        std::weak_ptr<Shared> shared_;
        std::shared_ptr<Handler> handler_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quillmar::platform
