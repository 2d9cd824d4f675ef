#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// The direction the session's wheels scroll in, changed for every pointing device at once where
// the event tap cannot turn scroll events round itself.
class ScrollDirection {
public:
    virtual ~ScrollDirection() = default;
    // Reverses the vertical and horizontal wheel as asked (false, false: the session's own
    // direction again). Nothing on success, else why it could not be done.
    virtual std::optional<std::string> apply(bool vertical, bool horizontal) = 0;
};

// A session where the wheel's direction cannot be changed from outside, saying why.
class UnavailableScrollDirection final : public ScrollDirection {
public:
    explicit UnavailableScrollDirection(std::string reason) : reason_(std::move(reason)) {}
    std::optional<std::string> apply(bool vertical, bool horizontal) override {
        if (!vertical && !horizontal) return std::nullopt;
        return reason_;
    }

private:
    std::string reason_;
};

}  // namespace quillmar::platform
