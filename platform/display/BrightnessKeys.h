#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform {

enum class BrightnessKey { up, down };

// The keyboard's two brightness keys, heard passively (nothing is grabbed, other keys are
// never looked at and nothing of any key is kept or logged).
class BrightnessKeys {
public:
    virtual ~BrightnessKeys() = default;
    // Starts listening; each press (auto-repeat included) calls `onKey` on the listener's own
    // thread. False when the keys cannot be heard in this session.
    virtual bool start(std::function<void(BrightnessKey)> onKey) = 0;
    // Stops listening; no call of `onKey` runs after it returns. Safe to call twice.
    virtual void stop() = 0;
};

}  // namespace quillmar::platform
