/*
 * Keeps a session lock in memory, with each method under one mutex. A request is counted first,
 * then turned away as unavailable or as refused, in that order; only an accepted one adds to the
 * lock count and can set the locked flag.
 */
#include "platform/power/SimulatedScreenLock.h"

namespace quillmar::platform {

ScreenLock::Result SimulatedScreenLock::lockScreenImmediately() {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (unavailable_) return {.status = Result::Status::unavailable, .error = *unavailable_};
    if (refused_) return {.status = Result::Status::refused, .error = *refused_};
    ++locks_;
    // With the lock screen held back, an accepted request still counts as a lock but leaves the
    // flag as it was; showLockScreen can set it later. Once true it stays true.
    locked_ = locked_ || lockScreenShown_;
    return {.status = Result::Status::locked};
}

std::optional<bool> SimulatedScreenLock::isLocked() {
    std::lock_guard lock(mutex_);
    return locked_;
}

void SimulatedScreenLock::setLockScreenShown(bool shown) {
    std::lock_guard lock(mutex_);
    lockScreenShown_ = shown;
}

void SimulatedScreenLock::showLockScreen() {
    std::lock_guard lock(mutex_);
    locked_ = true;
}

std::optional<std::string> SimulatedScreenLock::unavailableReason() {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

void SimulatedScreenLock::setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
}

void SimulatedScreenLock::setRefused(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(error);
}

int SimulatedScreenLock::lockCount() const {
    std::lock_guard lock(mutex_);
    return locks_;
}

int SimulatedScreenLock::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace quillmar::platform
