/*
 * Computes a contrast ratio from the red, green and blue of two colours.
 */
#include "Quillmar/UIKit/ColorContrast.h"

#include <algorithm>
#include <cmath>

namespace quillmar::uikit {
namespace {

// Undoes the sRGB transfer curve, giving 0 to 1.
double linear(std::uint8_t channel) {
    const double value = channel / 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const Rgba& colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

}  // namespace

double contrastRatio(const Rgba& first, const Rgba& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // Larger over smaller makes the argument order irrelevant; white on black gives 1.05 / 0.05 =
    // 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace quillmar::uikit
