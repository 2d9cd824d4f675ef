/*
 * Keeps one current path and a list of started monitors behind a lock, and hands each change to
 * those monitors through their own queues. Starting a monitor registers it and queues the current
 * path for it; setting a path stores it and queues it for each registered monitor. Queued blocks
 * hold a monitor's handler and cancelled flag through shared ownership, so they can run after the
 * monitor itself is gone.
 */
#include "platform/network/SimulatedNetworkPaths.h"

#include <algorithm>

namespace quillmar::platform::network {

struct SimulatedNetworkPaths::State {
    mutable std::mutex mutex;
    NetworkPath path;
    std::vector<Monitor*> started;
};

class SimulatedNetworkPaths::Monitor final : public NetworkPathMonitor {
public:
    explicit Monitor(std::shared_ptr<State> state) : state_(std::move(state)), shared_(std::make_shared<Shared>()) {}
    ~Monitor() override { cancel(); }

    void setPathUpdateHandler(Handler handler) override {
        std::lock_guard lock(shared_->mutex);
        shared_->handler = std::move(handler);
    }

    void start(DispatchQueue& queue) override {
        std::lock_guard lock(state_->mutex);
        if (queue_ || shared_->cancelled) return;
        queue_ = &queue;
        state_->started.push_back(this);
        // Registering and queueing the first path happen under one lock, so a concurrent change is
        // either already in this path or delivered right after it.
        deliver(state_->path);
    }

    void cancel() override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->cancelled = true;
            shared_->handler = nullptr;
        }
        std::lock_guard lock(state_->mutex);
        // The list holds raw pointers, so a monitor must leave it before it is destroyed; the
        // destructor cancels for this reason.
        std::erase(state_->started, this);
    }

    // Under the state's lock.
    void deliver(const NetworkPath& path) {
        queue_->async([shared = shared_, path] {
            Handler handler;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->cancelled) return;
                // The handler is copied and called outside the lock, so it may itself cancel the
                // monitor or set another handler without deadlock.
                handler = shared->handler;
            }
            if (handler) handler(path);
        });
    }

private:
    struct Shared {
        std::mutex mutex;
        Handler handler;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<Shared> shared_;
    DispatchQueue* queue_ = nullptr;
};

SimulatedNetworkPaths::SimulatedNetworkPaths(NetworkPath initial) : state_(std::make_shared<State>()) {
    state_->path = std::move(initial);
}

std::unique_ptr<NetworkPathMonitor> SimulatedNetworkPaths::makeMonitor() {
    return std::make_unique<Monitor>(state_);
}

void SimulatedNetworkPaths::setPath(NetworkPath path) {
    std::lock_guard lock(state_->mutex);
    state_->path = std::move(path);
    for (auto* monitor : state_->started) monitor->deliver(state_->path);
}

NetworkPath SimulatedNetworkPaths::path() const {
    std::lock_guard lock(state_->mutex);
    return state_->path;
}

std::size_t SimulatedNetworkPaths::activeMonitors() const {
    std::lock_guard lock(state_->mutex);
    return state_->started.size();
}

}  // namespace quillmar::platform::network
