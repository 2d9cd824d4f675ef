#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::controlcore {

// The daemon's side of the sleep configuration, by signature ("true|50": whether system sleep
// is to be disabled, and the battery cut-off): the one it confirmed, the one being sent, and
// how long a refused one waits before it goes out again (1, 2, 4, 8, 16, then 30 seconds).
// Every send and every superseded send moves the generation on; an answer counts only while
// its generation is current. Times are on the uptime clock. Main queue only.
class SleepDaemonBookkeeping {
public:
    using Duration = platform::Clock::Duration;

    const std::optional<std::string>& lastSignature() const { return lastSignature_; }
    const std::optional<std::string>& inFlightSignature() const { return inFlightSignature_; }
    std::uint64_t generation() const { return generation_; }
    int retryAttempt() const { return retryAttempt_; }
    std::optional<Duration> retryNotBefore() const { return retryNotBefore_; }

    // Follows the signature wanted now: when it is new, an answer still due for another one
    // is dropped and the retry count starts again.
    void track(const std::string& signature);
    // Whether a send of `signature` is due: not confirmed, nothing in flight, no wait pending.
    bool sendIsDue(const std::string& signature, Duration now) const;
    // Starts a send; returns its generation.
    std::uint64_t beginSend(const std::string& signature);
    // Starts a send that supersedes any other and restarts the retry count.
    std::uint64_t beginSupersedingSend(const std::string& signature);
    // Whether the answer of this send is still awaited.
    bool awaits(std::uint64_t generation, const std::string& signature) const;
    void clearInFlight() { inFlightSignature_.reset(); }

    // The daemon confirmed the signature.
    void recordConfirmed(const std::string& signature);
    // The daemon confirmed the signature outside a reconcile send: any send in flight is
    // superseded by it.
    void recordVerified(const std::string& signature);
    // The daemon refused it: the same signature waits longer each time, a new one not at all.
    void recordFailure(const std::string& signature, Duration now);
    // Forgets everything the daemon was told, so the configuration is sent again.
    void forget();

private:
    void restartRetries(const std::string& signature);

    std::optional<std::string> lastSignature_;
    std::optional<std::string> inFlightSignature_;
    std::uint64_t generation_ = 0;
    std::optional<std::string> retrySignature_;
    int retryAttempt_ = 0;
    std::optional<Duration> retryNotBefore_;
};

}  // namespace quillmar::controlcore
