#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillmar/Utilities/Equaliser/EqualizerEngine.h"

namespace quillmar::testing {

// The engine as the controller sees it, scripted by the test: which output is the default,
// whether a start succeeds, what the render side counted. Records what it was told.
class FakeEqualizerEngine final : public utilities::equaliser::EqualizerEngine {
public:
    std::optional<std::string> unsupportedReason() override {
        std::lock_guard lock(mutex_);
        ++capabilityChecks;
        return unsupported;
    }
    utilities::equaliser::EqualizerOutputDevice defaultOutput() override {
        std::unique_lock lock(mutex_);
        auto device = running_ ? runningOn_ : output;
        lock.unlock();
        // What happens on the engine's own queue just after the output was read.
        if (auto then = std::exchange(afterDefaultOutput, nullptr)) then();
        return device;
    }
    bool start(const std::string& expectedOutputUID, std::string* error) override {
        const bool started = startLocked(expectedOutputUID, error);
        // What happens on the engine's own queue just after a start succeeded.
        if (started)
            if (auto then = std::exchange(afterStart, nullptr)) then();
        return started;
    }
    bool startLocked(const std::string& expectedOutputUID, std::string* error) {
        std::lock_guard lock(mutex_);
        starts.push_back(expectedOutputUID);
        if (startFailure) {
            lastError_ = *startFailure;
            *error = *startFailure;
            return false;
        }
        if (expectedOutputUID != output.uid) {
            lastError_ = "Default output changed before EQ startup (OSStatus 0)";
            *error = lastError_;
            return false;
        }
        running_ = true;
        runningOn_ = output;
        lastError_.clear();
        appliedAtStart = bands;
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops;
        running_ = false;
        if (!cleanupFails) lastError_.clear();
    }
    void setBand(int index, float gainDB) override {
        std::lock_guard lock(mutex_);
        bands[index] = gainDB;
    }
    void setOutputGain(float gainDB) override {
        std::lock_guard lock(mutex_);
        outputGain = gainDB;
    }
    void setAutoClipping(bool on) override {
        std::lock_guard lock(mutex_);
        autoClipping = on;
    }
    void setBypass(bool on) override {
        std::lock_guard lock(mutex_);
        bypass = on;
    }
    bool running() override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    bool cleanupPending() override {
        std::lock_guard lock(mutex_);
        return cleanupFails && !running_;
    }
    std::uint64_t clippedFrames() override {
        std::lock_guard lock(mutex_);
        return clipped;
    }
    float effectiveOutputGainDB() override {
        std::lock_guard lock(mutex_);
        return effectiveGain;
    }
    std::uint32_t takeOverloadBands() override {
        std::lock_guard lock(mutex_);
        const auto taken = overload;
        overload = 0;
        return taken;
    }
    std::string lastError() override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

    // The route went away under the engine (the output or its format changed).
    void stopOnItsOwn(const std::string& why) {
        std::lock_guard lock(mutex_);
        running_ = false;
        lastError_ = why;
    }
    bool isRunning() {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // Scripted by the test; read by it once the queues are drained.
    std::optional<std::string> unsupported;
    utilities::equaliser::EqualizerOutputDevice output{"speakers", "Built-in Speakers"};
    std::optional<std::string> startFailure;
    std::function<void()> afterDefaultOutput;
    std::function<void()> afterStart;
    bool cleanupFails = false;
    std::uint64_t clipped = 0;
    std::uint32_t overload = 0;
    float effectiveGain = 0;

    std::vector<std::string> starts;
    int stops = 0;
    int capabilityChecks = 0;
    std::map<int, float> bands;
    std::map<int, float> appliedAtStart;
    float outputGain = 0;
    bool autoClipping = false;
    bool bypass = false;

private:
    std::mutex mutex_;
    bool running_ = false;
    utilities::equaliser::EqualizerOutputDevice runningOn_;
    std::string lastError_;
};

}  // namespace quillmar::testing
