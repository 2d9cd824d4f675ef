/*
 * Keeps simulated pointer and trackpad settings in maps, with switches that make calls fail or
 * store something else. A write can arm a failure for the read that follows it, so callers'
 * read-back checks can be exercised.
 */
#include "platform/input/PointerParameters.h"

#include <utility>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

// The lasting failure of a key is tested first and leaves the one-time code armed for a later
// read. That code is not tied to a key: whichever read gets this far uses it up. On failure
// `value` is left untouched.
int SimulatedPointerParameters::readAcceleration(const std::string& key, double& value) {
    BlockingCall blocking{"pointer settings read", key};
    if (const auto failure = readFailures.find(key); failure != readFailures.end()) return failure->second;
    if (const int code = std::exchange(readBackFailure_, 0); code != 0) return code;
    const auto found = accelerations.find(key);
    if (found == accelerations.end()) return -536870160;
    value = found->second;
    return 0;
}

int SimulatedPointerParameters::writeAcceleration(const std::string& key, double value) {
    BlockingCall blocking{"pointer settings write", key};
    if (const auto failure = writeFailures.find(key); failure != writeFailures.end()) return failure->second;
    if (const int code = std::exchange(failNextWrite, 0); code != 0) return code;
    ++writes;
    // Only an accepted write arms the read-back failure. With failReadBack at 5, this write
    // returns 0, the next read returns 5 and the one after it gives the stored value.
    readBackFailure_ = std::exchange(failReadBack, 0);
    accelerations[key] = writesLandAs.value_or(value);
    return 0;
}

std::optional<bool> SimulatedPointerParameters::trackpadPreference(const std::string& domain) {
    BlockingCall blocking{"trackpad preference read", domain};
    const auto found = domains.find(domain);
    if (found == domains.end()) return std::nullopt;
    return found->second;
}

bool SimulatedPointerParameters::applyTrackpadIgnore(bool ignore) {
    BlockingCall blocking{"trackpad switch"};
    if (!backendAvailable) return false;
    live = ignore;
    // With domainThatKeepsOldValue unset the comparison is true for both names, so both change;
    // naming one leaves its old value, or its absence, in place.
    for (const char* domain :
         {"com.apple.AppleMultitouchTrackpad", "com.apple.driver.AppleBluetoothMultitouch.trackpad"})
        if (domain != domainThatKeepsOldValue) domains[domain] = ignore;
    return true;
}

}  // namespace quillmar::platform
