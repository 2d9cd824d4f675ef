#pragma once

#include <functional>
#include <string>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Pointer/UtilityPointerPreferences.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/input/PointerParameters.h"

namespace quillmar::utilities::input {

enum class UtilityPointerPreferenceErrorCode {
    readFailed,
    writeFailed,
    hidSystemUnavailable,
    readbackMismatch,
    rollbackFailed,
    preferenceWriteFailed,
    trackpadBackendUnavailable
};

class UtilityPointerPreferenceError final : public UtilityError {
public:
    explicit UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode code, int result = 0);
    // The system's own reason why the setting cannot be reached here.
    UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode code, int result, std::string text);
    UtilityPointerPreferenceErrorCode reason() const { return reason_; }
    int result() const { return result_; }

private:
    UtilityPointerPreferenceErrorCode reason_;
    int result_;
};

// The session's pointer speed, scroll speed and trackpad switch. Every change is read back and,
// when it does not hold, the previous value is put back, so a failed change never stays half
// applied. A speed out of range is refused before anything is touched, as the file manager
// helpers' "invalidValue".
class UtilitySystemPointerPreferences final : public UtilityPointerPreferences {
public:
    static constexpr double tolerance = 0.05;
    static constexpr const char* trackpadDomains[] = {"com.apple.AppleMultitouchTrackpad",
                                                      "com.apple.driver.AppleBluetoothMultitouch.trackpad"};

    // The trackpad switch waits for its confirmation, so it is refused on `mainQueue`; `pause`
    // waits between checks of the switch (the tests' pause advances their clock).
    UtilitySystemPointerPreferences(platform::PointerParameters& parameters, platform::DispatchQueue& mainQueue,
                                    const platform::Clock& clock, std::function<void(platform::Clock::Duration)> pause);

    double pointerSpeed() override;
    double scrollSpeed() override;
    std::optional<std::string> scrollSpeedUnavailable() override;
    void setPointerSpeed(double value) override;
    void setScrollSpeed(double value) override;
    std::optional<bool> liveTrackpadIgnoreValue() override;
    void setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) override;

private:
    double read(const std::string& key);
    void requireAvailable(const std::string& key);
    void applyTrackpadIgnore(bool value);

    platform::PointerParameters& parameters_;
    platform::DispatchQueue& mainQueue_;
    const platform::Clock& clock_;
    std::function<void(platform::Clock::Duration)> pause_;
};

}  // namespace quillmar::utilities::input
