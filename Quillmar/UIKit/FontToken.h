#pragma once

namespace quillmar::uikit {

// The kit's font at one size and weight. Sizes are in the design's points: one point is one
// device-independent pixel at the desktop's standard text resolution.
struct FontToken {
    enum class Weight { regular, medium, semibold, bold };

    double size = 13;
    Weight weight = Weight::regular;

    // The same weight scaled, for one-line texts that shrink before they are truncated.
    FontToken scaled(double factor) const { return FontToken{.size = size * factor, .weight = weight}; }

    bool operator==(const FontToken&) const = default;
};

}  // namespace quillmar::uikit
