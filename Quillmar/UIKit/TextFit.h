#pragma once

namespace quillmar::uikit {

// How a text copes with too little room.
struct TextFit {
    // At most this many lines, the last one truncated with an ellipsis; 0 wraps without limit.
    int maxLines = 0;
    // A one-line text first shrinks down to this fraction of its size, then truncates.
    double minimumScale = 1.0;

    bool operator==(const TextFit&) const = default;

    static TextFit wrapping() { return TextFit{}; }
    static TextFit lines(int count) { return TextFit{.maxLines = count}; }
    static TextFit oneLine(double minimumScale = 1.0) { return TextFit{.maxLines = 1, .minimumScale = minimumScale}; }
};

}  // namespace quillmar::uikit
