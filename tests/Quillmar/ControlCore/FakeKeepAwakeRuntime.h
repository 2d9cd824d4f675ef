/*
 * Replaces the real keep-awake runtime with fields that a test sets beforehand or reads
 * afterwards. Calls from the code under test change those fields or bump counters, and queries
 * answer from them. Only the automation permission check is asynchronous: its answer arrives
 * through the main queue.
 */
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::testing {

// The keep-awake runtime as plain state: what is held, what runs, what was asked for.
class FakeKeepAwakeRuntime final : public controlcore::KeepAwakeRuntime {
public:
    // Only a reference is kept, so the queue must outlive this object.
    explicit FakeKeepAwakeRuntime(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

    void start(std::int64_t mode) override {
        keepingAwake = true;
        this->mode = mode;
        ++startCalls;
    }
    void stop(LidOpenMonitor lidOpenMonitor) override {
        keepingAwake = false;
        // Stopping also takes down the virtual display, while the last mode stays readable.
        virtualDisplay = false;
        lastStopPreservedLidMonitor = lidOpenMonitor == LidOpenMonitor::preserve;
        ++stopCalls;
    }
    void preventDisplaySleep(bool prevent) override { displaySleepPrevented = prevent; }
    void updateLidOpenLockMonitoring(bool enabled) override { lidOpenLockMonitoring = enabled; }
    bool readClamshellClosed() override {
        ++lidReads;
        return lidClosed;
    }
    void checkSystemEventsAutomationPermission(std::function<void(bool)> completion) override {
        ++automationChecks;
        const bool granted = automationGranted;
        // The answer is fixed at the time of the call but delivered when the queue runs, so
        // changing automationGranted in between does not affect a pending check.
        mainQueue_.async([completion = std::move(completion), granted] { completion(granted); });
    }
    bool hasVirtualDisplay() override { return virtualDisplay; }
    std::set<std::uint32_t> virtualDisplayIDs() override {
        // One fixed ID stands for the single virtual display; without it the set is empty.
        return virtualDisplay ? std::set<std::uint32_t>{7} : std::set<std::uint32_t>{};
    }
    // With an external display present this leaves no virtual display, even if one was running
    // before.
    void startVirtualDisplay() override { virtualDisplay = !externalDisplay; }
    void stopVirtualDisplay(PreferenceMonitor) override { virtualDisplay = false; }
    bool hasRealExternalDisplay(const std::set<std::uint32_t>&, bool) override { return externalDisplay; }
    void releaseShield(const std::string& reason) override { shieldReleases.push_back(reason); }

    // Set by tests.
    bool lidClosed = false;
    bool externalDisplay = false;
    bool automationGranted = false;

    // Observed.
    bool keepingAwake = false;
    // Stays at -1 until the first start().
    std::int64_t mode = -1;
    int startCalls = 0;
    int lidReads = 0;
    int stopCalls = 0;
    bool lastStopPreservedLidMonitor = false;
    bool displaySleepPrevented = false;
    bool lidOpenLockMonitoring = false;
    bool virtualDisplay = false;
    int automationChecks = 0;
    std::vector<std::string> shieldReleases;

private:
    platform::DispatchQueue& mainQueue_;
};

}  // namespace quillmar::testing
