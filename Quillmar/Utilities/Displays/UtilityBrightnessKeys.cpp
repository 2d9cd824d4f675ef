/*
 * Turns presses of the brightness keys into brightness changes on external monitors. The observer
 * moves key events to the main queue as steps of 1 or -1, the coalescer adds steps up while a slow
 * monitor write is under way, and `applyBrightnessKeySteps` carries a summed step out for a list
 * of displays. The coalescer's caller starts a run when `enqueue` returns a generation and then
 * calls `takePending` with it until that returns nothing.
 */
#include "Quillmar/Utilities/Displays/UtilityBrightnessKeys.h"

#include <algorithm>

namespace quillmar::utilities::displays {

using Case = DisplayControllerError::Case;

UtilityBrightnessKeyObserver::UtilityBrightnessKeyObserver(platform::BrightnessKeys& keys,
                                                           platform::DispatchQueue& mainQueue,
                                                           std::function<void(int)> onStep)
    : keys_(keys), mainQueue_(mainQueue), onStep_(std::move(onStep)) {}

UtilityBrightnessKeyObserver::~UtilityBrightnessKeyObserver() {
    stop();
}

bool UtilityBrightnessKeyObserver::start() {
    if (listening_) return true;
    // Marks one listening period. The observer keeps the flag and deliveries hold it weakly, so a
    // step from before a stop cannot count for a later start.
    auto listening = std::make_shared<std::atomic<bool>>(true);
    // The deliveries hold their own copy of the step handler: the observer may be stopped and
    // go on another thread while one waits on the main queue.
    const bool started = keys_.start([&mainQueue = mainQueue_, onStep = onStep_,
                                      weak = std::weak_ptr<std::atomic<bool>>(listening)](platform::BrightnessKey key) {
        const int step = key == platform::BrightnessKey::up ? 1 : -1;
        mainQueue.async([onStep, weak, step] {
            // Tested when the step runs rather than when the key was pressed, which drops steps
            // still queued at a stop.
            const auto alive = weak.lock();
            if (alive && *alive) onStep(step);
        });
    });
    if (!started) {
        // Undoes whatever a failed start may have left; `listening_` stays empty, so `start` can
        // be tried again.
        keys_.stop();
        return false;
    }
    listening_ = std::move(listening);
    return true;
}

void UtilityBrightnessKeyObserver::stop() {
    if (!listening_) return;
    keys_.stop();
    *listening_ = false;
    listening_.reset();
}

// A returned generation tells the caller to start a run; nothing means there is no step to do or a
// run under way will pick it up.
std::optional<std::uint64_t> UtilityBrightnessKeyStepCoalescer::enqueue(int delta) {
    if (delta == 0) return std::nullopt;
    std::lock_guard lock(lock_);
    const int step = std::clamp(delta, -maximumMagnitude_, maximumMagnitude_);
    // Both the step and the sum are limited. With a limit of 4, a pending 3 plus 2 stays at 4, and
    // a following -1 gives 3.
    pendingDelta_ = std::clamp(pendingDelta_ + step, -maximumMagnitude_, maximumMagnitude_);
    if (inFlight_) return std::nullopt;
    inFlight_ = true;
    return generation_;
}

std::optional<int> UtilityBrightnessKeyStepCoalescer::takePending(std::uint64_t generation) {
    std::lock_guard lock(lock_);
    // A run from before a `reset` stops here without touching the steps or the flag of a newer
    // one.
    if (generation != generation_ || !inFlight_) return std::nullopt;
    // Ends the run, also when ups and downs cancelled out. Clearing the flag under the same lock
    // loses no step: an `enqueue` comes either before and is taken, or after and starts a new run.
    if (pendingDelta_ == 0) {
        inFlight_ = false;
        return std::nullopt;
    }
    const int delta = pendingDelta_;
    pendingDelta_ = 0;
    return delta;
}

void UtilityBrightnessKeyStepCoalescer::reset() {
    std::lock_guard lock(lock_);
    // Makes the generation held by a run under way stale; a write it has already begun is not
    // interrupted.
    ++generation_;
    pendingDelta_ = 0;
    inFlight_ = false;
}

std::uint64_t UtilityBrightnessKeyStepCoalescer::generation() const {
    std::lock_guard lock(lock_);
    return generation_;
}

int UtilityBrightnessKeyStepCoalescer::pendingDelta() const {
    std::lock_guard lock(lock_);
    return pendingDelta_;
}

std::map<std::uint32_t, BrightnessKeyAdjustment> applyBrightnessKeySteps(UtilityDisplayController& controller,
                                                                         const std::vector<BrightnessKeyTarget>& rows,
                                                                         int delta) {
    std::map<std::uint32_t, BrightnessKeyAdjustment> results;
    // Each display has its own try, so one that fails still leaves the others adjusted and gets
    // its own result.
    for (const auto& row : rows) {
        try {
            // Caught below in this same pass and reported as unsupported.
            if (controller.isBuiltInDisplay(row.displayID)) throw DisplayControllerError(Case::builtInDisplay);
            const auto normalizedOf = [&row](const DDCValue& value) {
                // Without a calibration it is the share of the maximum, 50 of 200 being 0.25; a
                // reported maximum of 0 is replaced by 1 to keep the division defined.
                return row.calibration ? row.calibration->normalizedValue(value.current)
                                       : double(value.current) / (value.maximum == 0 ? 1 : value.maximum);
            };
            const DDCValue now = controller.ddc().read(row.displayID, UtilityDisplayController::brightnessCode);
            const double normalized = normalizedOf(now);
            const double next = std::clamp(normalized + delta * brightnessKeyStep, 0.0, 1.0);
            // At either end the clamp gives back exactly 0 or 1, so pressing on at full brightness
            // reports the value without writing to the monitor.
            if (next == normalized) {
                results[row.displayID] = {BrightnessKeyAdjustment::Kind::adjusted, normalized, now.maximum};
                continue;
            }
            // What the monitor took, which rounding to its steps may have moved off the target.
            const DDCValue written = controller.setBrightness(row.displayID, next, row.calibration);
            results[row.displayID] = {BrightnessKeyAdjustment::Kind::adjusted, normalizedOf(written), written.maximum};
        } catch (const DisplayControllerError& error) {
            // These three mean the display cannot be stepped at all; other errors count as a
            // failed attempt.
            const bool cannotStep = error.errorCase() == Case::builtInDisplay ||
                                    error.errorCase() == Case::unsupportedDDC ||
                                    error.errorCase() == Case::displayMissing;
            results[row.displayID] = {
                cannotStep ? BrightnessKeyAdjustment::Kind::unsupported : BrightnessKeyAdjustment::Kind::failed, 0, 0};
        } catch (const std::exception&) {
            results[row.displayID] = {BrightnessKeyAdjustment::Kind::failed, 0, 0};
        }
    }
    return results;
}

}  // namespace quillmar::utilities::displays
