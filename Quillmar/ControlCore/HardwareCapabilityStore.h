#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/BoundedBackoffState.h"
#include "Quillmar/ControlCore/CoalescingGenerationState.h"
#include "platform/core/DispatchQueue.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::controlcore {

// Holds the daemon's hardware profile for the pages. Fetches run off the main queue, overlap
// is coalesced by generation number, and a failed fetch is retried after 1, 2, 4, 8 and 16
// seconds. All state lives on the main queue.
class HardwareCapabilityStore {
public:
    // One blocking "get_hardware_profile" exchange: the accepted reply or nothing.
    using ProfileFetch = std::function<std::optional<nlohmann::json>()>;

    // `kernelChargeThreshold`: this machine's charge limit is a battery threshold the kernel
    // keeps, which the daemon controls on any processor (see HardwareProfile::daemonProfile).
    HardwareCapabilityStore(platform::DispatchQueue& mainQueue, platform::DispatchQueue& fetchQueue, ProfileFetch fetch,
                            bool kernelChargeThreshold = false);
    ~HardwareCapabilityStore();

    HardwareCapabilityStore(const HardwareCapabilityStore&) = delete;
    HardwareCapabilityStore& operator=(const HardwareCapabilityStore&) = delete;

    base::Published<shared::HardwareProfile> profile{shared::HardwareProfile::placeholder()};
    // True once any fetch has completed, successful or not.
    base::Published<bool> isLoaded{false};
    // The generation of the latest successful fetch; the app re-applies saved settings on
    // each change.
    base::Published<std::uint64_t> successfulRefreshGeneration{0};

    // Starts a fetch with a fresh retry budget. Any thread.
    void refresh();
    // One more fetch without retries, only once the retries are used up and none is pending.
    // Any thread.
    void probeAfterExhaustion();
    // Forgets the profile and invalidates a fetch in flight. Main queue.
    void clear();
    // 0 until a fetch is first started or the store first cleared. Main queue.
    std::uint64_t refreshGeneration() const { return refreshState_.generation; }

private:
    void onMain(std::function<void()> work);
    void beginRefresh(bool allowsRetryScheduling);
    void complete(std::uint64_t generation, const shared::HardwareProfile& fetched, bool allowsRetryScheduling);
    void scheduleBoundedRetry();
    void cancelRetry();

    platform::DispatchQueue& mainQueue_;
    platform::DispatchQueue& fetchQueue_;
    ProfileFetch fetch_;
    bool kernelChargeThreshold_ = false;
    CoalescingGenerationState refreshState_;
    BoundedBackoffState retryState_;
    // The pending retry; setting its flag cancels it.
    std::shared_ptr<bool> retryWorkItem_;
    // Blocks queued for later hold this weakly and do nothing once the store is gone.
    std::shared_ptr<HardwareCapabilityStore*> self_;
};

}  // namespace quillmar::controlcore
