/*
 * Reads and changes the session's pointer speed, scroll speed and trackpad switch through one
 * shared PointerParameters object. A speed change runs as range check, read of the old value,
 * write and read-back; when that fails, the old value is written again and read back as well. The
 * trackpad switch works the same way but polls until the live value and the stored preferences
 * agree. Failures found here leave as UtilityPointerPreferenceError, apart from a speed out of
 * range, and rollbackFailed marks a change whose undo could not be confirmed.
 */
#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"

#include <cmath>

namespace quillmar::utilities::input {
namespace {

using PointerCode = UtilityPointerPreferenceErrorCode;

// Only the read and write failures put the result number in their text; for the other codes it is
// dropped here and stays reachable through result().
std::string pointerErrorText(PointerCode code, int result) {
    switch (code) {
        case PointerCode::readFailed:
            return "The pointer setting could not be read (" + std::to_string(result) + ").";
        case PointerCode::writeFailed:
            return "The pointer setting could not be changed (" + std::to_string(result) + ").";
        case PointerCode::hidSystemUnavailable:
            return "The X input service is unavailable.";
        case PointerCode::readbackMismatch:
            return "The input device did not confirm the pointer setting.";
        case PointerCode::rollbackFailed:
            return "The input device could not confirm restoration of the previous pointer setting.";
        case PointerCode::preferenceWriteFailed:
            return "The trackpad did not confirm its setting.";
        case PointerCode::trackpadBackendUnavailable:
            return "이 시스템에서는 트랙패드 전환을 지원하지 않습니다.";
    }
    // Reached only by a value outside the enum, since each enumerator returns above; a new
    // enumerator needs its own case or its error will have no text.
    return {};
}

void checkRange(double value, double maximum, const char* message) {
    if (!(value >= 0 && value <= maximum)) throw UtilityError("UtilityInputFinderError", 0, message);
}

}  // namespace

// The base class gets the enumerator's position as its number, from 0 for readFailed to 6 for
// trackpadBackendUnavailable, so reordering the enum changes the numbers callers see.
UtilityPointerPreferenceError::UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode code, int result)
    : UtilityError("UtilityPointerPreferenceError", static_cast<long>(code), pointerErrorText(code, result)),
      reason_(code),
      result_(result) {}

UtilityPointerPreferenceError::UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode code, int result,
                                                             std::string text)
    : UtilityError("UtilityPointerPreferenceError", static_cast<long>(code), std::move(text)),
      reason_(code),
      result_(result) {}

// The three platform objects are held by reference and must outlive this one. `pause` must hold a
// callable: an empty one would throw std::bad_function_call at the first unconfirmed check of the
// switch.
UtilitySystemPointerPreferences::UtilitySystemPointerPreferences(platform::PointerParameters& parameters,
                                                                 platform::DispatchQueue& mainQueue,
                                                                 const platform::Clock& clock,
                                                                 std::function<void(platform::Clock::Duration)> pause)
    : parameters_(parameters), mainQueue_(mainQueue), clock_(clock), pause_(std::move(pause)) {}

// Returns quietly when the key has no reason against it; otherwise that reason becomes the error's
// text.
void UtilitySystemPointerPreferences::requireAvailable(const std::string& key) {
    if (auto reason = parameters_.unavailableReason(key))
        throw UtilityPointerPreferenceError(PointerCode::hidSystemUnavailable, 0, std::move(*reason));
}

// A failed connection still asks for the key's own reason first, so the caller gets the specific
// text when there is one and the general hidSystemUnavailable text otherwise. After a successful
// connection the key is checked again, because a session that answers may still lack this setting.
double UtilitySystemPointerPreferences::read(const std::string& key) {
    if (!parameters_.connect()) {
        requireAvailable(key);
        throw UtilityPointerPreferenceError(PointerCode::hidSystemUnavailable);
    }
    requireAvailable(key);
    double value = 0;
    if (const int result = parameters_.readAcceleration(key, value); result != 0)
        throw UtilityPointerPreferenceError(PointerCode::readFailed, result);
    return value;
}

double UtilitySystemPointerPreferences::pointerSpeed() {
    return read(platform::PointerParameters::pointerAcceleration);
}

double UtilitySystemPointerPreferences::scrollSpeed() {
    return read(platform::PointerParameters::scrollAcceleration);
}

std::optional<std::string> UtilitySystemPointerPreferences::scrollSpeedUnavailable() {
    // A session that does not answer has the setting as far as anyone knows: reading it says so.
    if (!parameters_.connect()) return std::nullopt;
    return parameters_.unavailableReason(platform::PointerParameters::scrollAcceleration);
}

void UtilitySystemPointerPreferences::setPointerSpeed(double value) {
    checkRange(value, 3, "Pointer speed must be between 0 and 3.");
    const std::string key = platform::PointerParameters::pointerAcceleration;
    // Taken before the write because it is the rollback value; if this read throws, nothing has
    // been changed yet.
    const double previous = read(key);
    // The first failure is kept here rather than thrown at once, so that the old value can be put
    // back before the caller hears of it.
    std::optional<UtilityPointerPreferenceError> pending;
    if (const int written = parameters_.writeAcceleration(key, value); written != 0) {
        pending.emplace(PointerCode::writeFailed, written);
    } else {
        double readBack = 0;
        // The comparison allows for a value that comes back slightly altered: after writing 1.50,
        // a read-back of 1.46 passes (0.04 off) and 1.40 does not (0.10 off).
        if (const int result = parameters_.readAcceleration(key, readBack); result != 0)
            pending.emplace(PointerCode::readFailed, result);
        else if (std::abs(readBack - value) > tolerance)
            pending.emplace(PointerCode::readbackMismatch);
    }
    if (!pending) return;
    double restored = 0;
    // The order matters: a failed write skips the read-back, and the original error is thrown only
    // once the old value is seen in place again.
    if (parameters_.writeAcceleration(key, previous) == 0 && parameters_.readAcceleration(key, restored) == 0 &&
        std::abs(restored - previous) <= tolerance)
        throw *pending;
    throw UtilityPointerPreferenceError(PointerCode::rollbackFailed);
}

void UtilitySystemPointerPreferences::setScrollSpeed(double value) {
    checkRange(value, 1, "Scroll speed must be between 0 and 1.");
    const std::string key = platform::PointerParameters::scrollAcceleration;
    const double previous = read(key);
    const int written = parameters_.writeAcceleration(key, value);
    double readBack = 0;
    // Read back even after a failed write, unlike in setPointerSpeed; success needs the write, the
    // read and the comparison all to hold.
    const int readResult = parameters_.readAcceleration(key, readBack);
    if (written == 0 && readResult == 0 && std::abs(readBack - value) <= tolerance) return;
    double restored = 0;
    if (parameters_.writeAcceleration(key, previous) == 0 && parameters_.readAcceleration(key, restored) == 0 &&
        std::abs(restored - previous) <= tolerance) {
        // A write error takes precedence. Anything else, a failed read-back included, is reported
        // as readbackMismatch without the read's result number.
        if (written != 0) throw UtilityPointerPreferenceError(PointerCode::writeFailed, written);
        throw UtilityPointerPreferenceError(PointerCode::readbackMismatch);
    }
    throw UtilityPointerPreferenceError(PointerCode::rollbackFailed);
}

std::optional<bool> UtilitySystemPointerPreferences::liveTrackpadIgnoreValue() {
    return parameters_.liveTrackpadIgnore();
}

void UtilitySystemPointerPreferences::applyTrackpadIgnore(bool value) {
    // On the caller's work queue: a wait on the main queue from here would hang the quit, which
    // waits for that queue's work while the main queue stops.
    if (!parameters_.applyTrackpadIgnore(value))
        throw UtilityPointerPreferenceError(PointerCode::trackpadBackendUnavailable);
    const auto start = clock_.uptime();
    // Checks first and pauses afterwards, so a switch that holds at once returns without waiting.
    // If each pause took exactly 20 ms and the checks no time, there would be 50 checks, at 0 to
    // 980 ms, before the error at 1000 ms.
    for (;;) {
        // An absent live value never equals `value`, so it counts as unconfirmed. Each pass starts
        // afresh: the live value and every listed domain must agree within the same pass.
        bool confirmed = parameters_.liveTrackpadIgnore() == value;
        for (const char* domain : trackpadDomains)
            confirmed = confirmed && parameters_.trackpadPreference(domain) == value;
        if (confirmed) return;
        pause_(std::chrono::milliseconds(20));
        if (clock_.uptime() >= start + std::chrono::seconds(1))
            throw UtilityPointerPreferenceError(PointerCode::preferenceWriteFailed);
    }
}

void UtilitySystemPointerPreferences::setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) {
    if (mainQueue_.isCurrent()) throw UtilityPointerPreferenceError(PointerCode::trackpadBackendUnavailable);
    // Kept for the rollback below. Without a live value there is nothing to go back to, so
    // switching off counts as done and switching on is refused.
    const auto current = parameters_.liveTrackpadIgnore();
    if (!current) {
        if (!ignores) return;
        if (auto reason = parameters_.unavailableReason(platform::PointerParameters::trackpadSwitch))
            throw UtilityPointerPreferenceError(PointerCode::trackpadBackendUnavailable, 0, std::move(*reason));
        throw UtilityPointerPreferenceError(PointerCode::trackpadBackendUnavailable);
    }
    try {
        applyTrackpadIgnore(ignores);
    } catch (const UtilityPointerPreferenceError& error) {
        // A refused switch goes straight to the caller; only a switch that was accepted but not
        // confirmed in time is put back.
        if (error.reason() == PointerCode::trackpadBackendUnavailable) throw;
        try {
            applyTrackpadIgnore(*current);
        } catch (const UtilityPointerPreferenceError&) {
            throw UtilityPointerPreferenceError(PointerCode::rollbackFailed);
        }
        // Rethrows the first error, preferenceWriteFailed, now that the previous value has been
        // confirmed. The restore has its own wait of about a second, so a failing call can take
        // about two.
        throw;
    }
}

}  // namespace quillmar::utilities::input
