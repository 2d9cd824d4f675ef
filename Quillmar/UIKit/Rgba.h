#pragma once

#include <cstdint>

namespace quillmar::uikit {

// One resolved colour: 8-bit red, green and blue with an opacity from 0 to 1.
struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    double alpha = 1.0;

    bool operator==(const Rgba&) const = default;
};

}  // namespace quillmar::uikit
