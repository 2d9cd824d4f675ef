/*
 * Drives the keyboard lockout through delayed blocks on the main queue. A start reports preparing
 * and schedules beginLockout, which sets the end time, reports active and schedules endCheck,
 * which reports idle through stopKeyboardCleaning. No timer is taken off the queue once posted; it
 * is made to do nothing instead, by changing the token it compares or by raising the start number.
 * Holding the release keys runs a separate timer that ends whatever is in progress.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningLockout.h"

#include <algorithm>
#include <chrono>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"

namespace quillmar::utilities::input {

UtilityKeyboardCleaningLockout::UtilityKeyboardCleaningLockout(Environment environment)
    : environment_(std::move(environment)) {}

void UtilityKeyboardCleaningLockout::startKeyboardCleaning(double countdownSeconds) {
    // An unset mayStart counts as a refusal; throwing before anything is touched keeps a running
    // countdown or lockout going.
    if (!environment_.mayStart || !environment_.mayStart()) throw UtilityInputRuntimeError::eventTapUnavailable();
    const double seconds = std::max(countdownSeconds, 0.0);
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
    // The new number also retires the end check of a lockout still running, while cleaningUntil_
    // stays set, so the keys stay locked until that time passes.
    const std::uint64_t start = ++start_;
    auto token = std::make_shared<bool>(true);
    countdown_ = token;
    report(UtilityKeyboardCleaningState::preparing(
        environment_.clock.now() + std::chrono::duration_cast<platform::Clock::WallTime::duration>(delay)));
    environment_.mainQueue.asyncAfter(delay, [weak = anchor_.weak(), token, start] {
        base::WeakAnchor<UtilityKeyboardCleaningLockout>::with(weak, [&](auto& self) {
            if (self.countdown_ != token) return;  // cancelled, or another start took its place
            self.beginLockout(start);
        });
    });
}

void UtilityKeyboardCleaningLockout::beginLockout(std::uint64_t start) {
    if (environment_.lockoutWillBegin) environment_.lockoutWillBegin();
    cleaningUntil_ = environment_.clock.uptime() + lockoutDuration;
    countdown_.reset();
    report(UtilityKeyboardCleaningState::active(
        environment_.clock.now() + std::chrono::duration_cast<platform::Clock::WallTime::duration>(lockoutDuration)));
    environment_.mainQueue.asyncAfter(lockoutDuration, [weak = anchor_.weak(), start] {
        base::WeakAnchor<UtilityKeyboardCleaningLockout>::with(weak, [&](auto& self) { self.endCheck(start); });
    });
}

void UtilityKeyboardCleaningLockout::endCheck(std::uint64_t start) {
    // A newer start owns whatever is pending now, with an end check of its own.
    if (start != start_) return;
    if (lockoutActive()) return;
    stopKeyboardCleaning();
}

void UtilityKeyboardCleaningLockout::stopKeyboardCleaning() {
    // When an early stop has already cleared everything, the later end check gets false here and
    // idle is not reported twice.
    if (stopSilently()) report(UtilityKeyboardCleaningState::idle());
}

bool UtilityKeyboardCleaningLockout::stopSilently() {
    const bool somethingThere = countdown_ || hold_ || cleaningUntil_;
    countdown_.reset();
    hold_.reset();
    activationStartedAt_.reset();
    cleaningUntil_.reset();
    return somethingThere;
}

void UtilityKeyboardCleaningLockout::beginCleaningActivation() {
    // Key repeats would otherwise keep replacing the token, and the hold could not complete.
    if (activationStartedAt_) return;  // the held Escape repeating
    activationStartedAt_ = environment_.clock.uptime();
    auto token = std::make_shared<bool>(true);
    hold_ = token;
    environment_.mainQueue.asyncAfter(releaseHold, [weak = anchor_.weak(), token] {
        base::WeakAnchor<UtilityKeyboardCleaningLockout>::with(weak, [&](auto& self) {
            if (self.hold_ != token || !self.activationStartedAt_) return;
            self.stopKeyboardCleaning();
        });
    });
}

void UtilityKeyboardCleaningLockout::finishCleaningActivation() {
    // Without its token the pending release timer returns without stopping anything, and the next
    // hold counts its full 1.5 seconds again.
    hold_.reset();
    activationStartedAt_.reset();
}

bool UtilityKeyboardCleaningLockout::lockoutActive() const {
    // The lock lapses by time alone, even before the end check has cleared the field.
    return cleaningUntil_ && *cleaningUntil_ > environment_.clock.uptime();
}

void UtilityKeyboardCleaningLockout::report(const UtilityKeyboardCleaningState& state) {
    if (environment_.report) environment_.report(state);
}

}  // namespace quillmar::utilities::input
