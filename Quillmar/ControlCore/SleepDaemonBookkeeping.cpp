/*
 * Tracks which configuration the daemon confirmed, which is on its way and when a failed one may
 * go again. A caller goes through track, sendIsDue and beginSend, then checks the answer with
 * awaits. It must clear the in-flight signature before recording the outcome, or no further send
 * falls due.
 */
#include "Quillmar/ControlCore/SleepDaemonBookkeeping.h"

#include <algorithm>
#include <chrono>

namespace quillmar::controlcore {
namespace {

using std::chrono::seconds;

constexpr int kMaxRetryAttempt = 30;
constexpr auto kMaxRetryInterval = seconds(30);

}  // namespace

void SleepDaemonBookkeeping::restartRetries(const std::string& signature) {
    retrySignature_ = signature;
    retryAttempt_ = 0;
    retryNotBefore_.reset();
}

void SleepDaemonBookkeeping::track(const std::string& signature) {
    if (retrySignature_ == signature) return;
    if (inFlightSignature_ && inFlightSignature_ != signature) {
        // The answer to the older configuration no longer matters.
        ++generation_;
        inFlightSignature_.reset();
    }
    restartRetries(signature);
}

bool SleepDaemonBookkeeping::sendIsDue(const std::string& signature, Duration now) const {
    return lastSignature_ != signature && !inFlightSignature_ && (!retryNotBefore_ || *retryNotBefore_ <= now);
}

std::uint64_t SleepDaemonBookkeeping::beginSend(const std::string& signature) {
    inFlightSignature_ = signature;
    return ++generation_;
}

// Adopting the signature for the retries as well lets a later track of the same one return early
// instead of dropping this send.
std::uint64_t SleepDaemonBookkeeping::beginSupersedingSend(const std::string& signature) {
    const std::uint64_t generation = beginSend(signature);
    restartRetries(signature);
    return generation;
}

bool SleepDaemonBookkeeping::awaits(std::uint64_t generation, const std::string& signature) const {
    return generation == generation_ && inFlightSignature_ == signature;
}

void SleepDaemonBookkeeping::recordConfirmed(const std::string& signature) {
    lastSignature_ = signature;
    restartRetries(signature);
}

void SleepDaemonBookkeeping::recordVerified(const std::string& signature) {
    ++generation_;
    inFlightSignature_.reset();
    recordConfirmed(signature);
}

// Attempt 1 waits 1 << 0 = 1 second and attempt 5 waits 16; attempt 6 would give 32 and is cut to
// 30. The capped exponent keeps the shift small however long the failures go on.
void SleepDaemonBookkeeping::recordFailure(const std::string& signature, Duration now) {
    // A failure of a signature not being followed sets no wait, only a fresh count.
    if (retrySignature_ != signature) {
        restartRetries(signature);
        return;
    }
    retryAttempt_ = std::min(retryAttempt_ + 1, kMaxRetryAttempt);
    const int exponent = std::min(std::max(retryAttempt_, 1) - 1, 5);
    const auto delay = std::min<Duration>(seconds(1 << exponent), kMaxRetryInterval);
    retryNotBefore_ = now + delay;
}

void SleepDaemonBookkeeping::forget() {
    ++generation_;
    inFlightSignature_.reset();
    lastSignature_.reset();
    retrySignature_.reset();
    retryAttempt_ = 0;
    retryNotBefore_.reset();
}

}  // namespace quillmar::controlcore
