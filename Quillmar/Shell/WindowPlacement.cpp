/*
 * Does the integer geometry for placing a window and turns its frame into a stored record and
 * back. No state is kept here: reading checks each number before it becomes a frame, and the
 * overlap test, centring and fitting work on whatever frames and screens the caller passes.
 */
#include "Quillmar/Shell/WindowPlacement.h"

#include <algorithm>

namespace quillmar::shell {
namespace {

// A stored frame comes from a file the user can edit: only sane sizes are taken.
constexpr int kLargestSide = 100'000;

std::optional<int> field(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer()) return std::nullopt;
    // Read at 64 bits so that the range test comes before the narrowing to int: 100000 passes,
    // 100001 makes the field absent.
    const auto value = found->get<std::int64_t>();
    if (value < -kLargestSide || value > kLargestSide) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

bool WindowPlacement::Rect::intersects(const Rect& other) const {
    if (width <= 0 || height <= 0 || other.width <= 0 || other.height <= 0) return false;
    // The comparisons are strict: a frame ending at x 100 and a screen starting at x 100 only
    // touch, which is no overlap.
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
}

bool WindowPlacement::isFrameVisibleOnAnyScreen(const Rect& frame, const std::vector<Rect>& availableScreens) {
    for (const auto& screen : availableScreens) {
        if (frame.intersects(screen)) return true;
    }
    return false;
}

WindowPlacement::Rect WindowPlacement::centered(const Rect& frame, const Rect& screen) {
    return {.x = screen.x + screen.width / 2 - frame.width / 2,
            .y = screen.y + screen.height / 2 - frame.height / 2,
            .width = frame.width,
            .height = frame.height};
}

WindowPlacement::Rect WindowPlacement::fitted(const Rect& frame, const Rect& screen) {
    Rect fit = frame;
    // The minimum is applied before the screen's limit, so the screen wins: width 800 becomes 960
    // on a 1920 screen but 900 on a 900 one. The size is settled first because the shift below
    // depends on it.
    fit.width = std::min(std::max(kMinimumWidth, frame.width), screen.width);
    fit.height = std::min(std::max(kMinimumHeight, frame.height), screen.height);
    // Off the right or bottom edge it comes back.
    fit.x = std::max(screen.x, std::min(fit.x, screen.x + screen.width - fit.width));
    fit.y = std::max(screen.y, std::min(fit.y, screen.y + screen.height - fit.height));
    return fit;
}

std::optional<WindowPlacement::Rect> WindowPlacement::savedFrame(const platform::DefaultsStore& defaults) {
    const auto record = defaults.dictionary(kFrameKey);
    if (!record) return std::nullopt;
    const auto x = field(*record, "x");
    const auto y = field(*record, "y");
    const auto width = field(*record, "width");
    const auto height = field(*record, "height");
    // One missing or unusable field discards the whole record.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return Rect{.x = *x, .y = *y, .width = *width, .height = *height};
}

bool WindowPlacement::saveFrame(platform::DefaultsStore& defaults, const Rect& frame) {
    return defaults.setValue(kFrameKey,
                             {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}});
}

}  // namespace quillmar::shell
