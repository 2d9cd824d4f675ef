/*
 * Fetches the hardware profile on the fetch queue and publishes it on the main queue. A request
 * goes through beginRefresh() to complete(), which publishes the result and, when that is a
 * placeholder, may have scheduleBoundedRetry() start the cycle again after a delay. The generation
 * counter ties each answer to its request, so clear() can discard one still under way.
 */
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"

#include <chrono>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::controlcore {

HardwareCapabilityStore::HardwareCapabilityStore(platform::DispatchQueue& mainQueue,
                                                 platform::DispatchQueue& fetchQueue, ProfileFetch fetch,
                                                 bool kernelChargeThreshold)
    : mainQueue_(mainQueue),
      fetchQueue_(fetchQueue),
      fetch_(std::move(fetch)),
      kernelChargeThreshold_(kernelChargeThreshold),
      self_(std::make_shared<HardwareCapabilityStore*>(this)) {}

HardwareCapabilityStore::~HardwareCapabilityStore() = default;

// Runs the work at once when already on the main queue and queues it otherwise, so refresh() may
// return before anything has started.
void HardwareCapabilityStore::onMain(std::function<void()> work) {
    if (mainQueue_.isCurrent()) {
        work();
        return;
    }
    std::weak_ptr<HardwareCapabilityStore*> weak = self_;
    mainQueue_.async([weak, work = std::move(work)] {
        if (weak.lock()) work();
    });
}

void HardwareCapabilityStore::refresh() {
    onMain([this] {
        cancelRetry();
        retryState_.attempt = 0;
        beginRefresh(true);
    });
}

void HardwareCapabilityStore::probeAfterExhaustion() {
    onMain([this] {
        if (retryState_.attempt >= retryState_.maximumAttempts && !retryWorkItem_) beginRefresh(false);
    });
}

void HardwareCapabilityStore::clear() {
    cancelRetry();
    retryState_.attempt = 0;
    // Raising the generation makes complete() drop the running fetch, and resetting the in-flight
    // number lets a new one begin at once. With fetch 1 running, clear() moves to 2 and refresh()
    // to 3, so answer 1 no longer matches.
    ++refreshState_.generation;
    refreshState_.inFlightGeneration.reset();
    profile.set(shared::HardwareProfile::placeholder());
    isLoaded.set(false);
}

void HardwareCapabilityStore::cancelRetry() {
    // The delayed block stays queued; it shares this flag and returns without fetching when it
    // finds it set.
    if (retryWorkItem_) *retryWorkItem_ = true;
    retryWorkItem_.reset();
}

void HardwareCapabilityStore::beginRefresh(bool allowsRetryScheduling) {
    // A fetch already running answers this request too, with its own retry flag.
    if (refreshState_.inFlightGeneration) return;
    const std::uint64_t generation = ++refreshState_.generation;
    refreshState_.inFlightGeneration = generation;
    std::weak_ptr<HardwareCapabilityStore*> weak = self_;
    // The job takes copies of the fetch and the threshold flag, so it can finish after the store
    // is gone. The main queue is held by reference and must outlive the job.
    fetchQueue_.async([weak, fetch = fetch_, kernel = kernelChargeThreshold_, &mainQueue = mainQueue_, generation,
                       allowsRetryScheduling] {
        const shared::HardwareProfile fetched = shared::HardwareProfile::daemonProfile(fetch(), kernel);
        mainQueue.async([weak, generation, fetched, allowsRetryScheduling] {
            if (auto self = weak.lock()) (*self)->complete(generation, fetched, allowsRetryScheduling);
        });
    });
}

void HardwareCapabilityStore::complete(std::uint64_t generation, const shared::HardwareProfile& fetched,
                                       bool allowsRetryScheduling) {
    // A clear() or a newer fetch came in between: this answer no longer counts.
    if (generation != refreshState_.generation || refreshState_.inFlightGeneration != generation) return;
    refreshState_.inFlightGeneration.reset();
    // The profile is asked again while it is missing and after every reconnection; the pages
    // that draw it hear only of one that differs.
    profile.setIfChanged(fetched);
    isLoaded.setIfChanged(true);
    if (!fetched.isPlaceholder()) {
        cancelRetry();
        retryState_.attempt = 0;
        // Set last, so an observer of it finds the new profile in place and the store loaded.
        successfulRefreshGeneration.set(generation);
        return;
    }
    if (allowsRetryScheduling) scheduleBoundedRetry();
}

void HardwareCapabilityStore::scheduleBoundedRetry() {
    if (retryWorkItem_) return;
    auto delay = retryState_.nextDelay();
    if (!delay) return;
    auto item = std::make_shared<bool>(false);
    retryWorkItem_ = item;
    std::weak_ptr<HardwareCapabilityStore*> weak = self_;
    mainQueue_.asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(*delay)),
                          [weak, item] {
                              auto self = weak.lock();
                              // The pending item is cleared before the fetch starts, because
                              // scheduleBoundedRetry() returns early while one is held and a
                              // further failure could not schedule the next retry.
                              if (!self || *item) return;
                              (*self)->retryWorkItem_.reset();
                              (*self)->beginRefresh(true);
                          });
}

}  // namespace quillmar::controlcore
