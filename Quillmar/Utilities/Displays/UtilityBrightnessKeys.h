#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "platform/core/DispatchQueue.h"
#include "platform/display/BrightnessKeys.h"

namespace quillmar::utilities::displays {

// Turns the brightness keys into steps of +1 (up) and -1 (down), each delivered on the main
// queue. Other keys never reach it. start() and stop() reach the display server: they belong
// on a work queue, one at a time.
class UtilityBrightnessKeyObserver {
public:
    UtilityBrightnessKeyObserver(platform::BrightnessKeys& keys, platform::DispatchQueue& mainQueue,
                                 std::function<void(int)> onStep);
    ~UtilityBrightnessKeyObserver();
    UtilityBrightnessKeyObserver(const UtilityBrightnessKeyObserver&) = delete;
    UtilityBrightnessKeyObserver& operator=(const UtilityBrightnessKeyObserver&) = delete;

    // True when the keys are heard (at once when they already are).
    bool start();
    // Stops listening; steps already queued are dropped. Safe to call twice.
    void stop();

private:
    platform::BrightnessKeys& keys_;
    platform::DispatchQueue& mainQueue_;
    std::function<void(int)> onStep_;
    // Shared with the queued deliveries, so that none runs after stop() or the observer's end.
    std::shared_ptr<std::atomic<bool>> listening_;
};

// Merges key steps that arrive while earlier ones are still being written to the monitors: the
// first step hands out a generation to drain with; later ones only add to the pending delta,
// which never exceeds a whole range (16 steps) either way.
class UtilityBrightnessKeyStepCoalescer {
public:
    explicit UtilityBrightnessKeyStepCoalescer(int maximumMagnitude = 16) : maximumMagnitude_(maximumMagnitude) {}

    // The generation to drain with, or nothing when a drain already runs (or the step is 0).
    std::optional<std::uint64_t> enqueue(int delta);
    // The steps to apply next for the drain of `generation`; nothing when the drain should end
    // (no steps left, or a reset since).
    std::optional<int> takePending(std::uint64_t generation);
    void reset();

    int pendingDelta() const;
    // Advanced by every reset: a drain or a result of an older generation is stale.
    std::uint64_t generation() const;

private:
    mutable std::mutex lock_;
    const int maximumMagnitude_;
    std::uint64_t generation_ = 0;
    int pendingDelta_ = 0;
    bool inFlight_ = false;
};

// One display's row as the brightness keys step it.
struct BrightnessKeyTarget {
    std::uint32_t displayID = 0;
    std::optional<BrightnessCalibration> calibration;
};

// One sixteenth of the range per key step.
inline constexpr double brightnessKeyStep = 0.0625;

// Steps every display's brightness by `delta` key steps: reads it, converts it to the normalised
// scale (through its calibration when it has one), adds the steps, clamps and writes it when it
// changed. Built-in panels and monitors without DDC are `unsupported`, other errors `failed`.
std::map<std::uint32_t, BrightnessKeyAdjustment> applyBrightnessKeySteps(UtilityDisplayController& controller,
                                                                         const std::vector<BrightnessKeyTarget>& rows,
                                                                         int delta);

}  // namespace quillmar::utilities::displays
