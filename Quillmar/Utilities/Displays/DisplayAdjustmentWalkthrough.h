#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Displays/DisplayPatternController.h"

namespace quillmar::utilities::displays {

// The values the gamma walkthrough shows.
struct DisplayAdjustmentPattern {
    static constexpr std::array<double, 5> gammaOptions = {1.8, 2.0, 2.2, 2.4, 2.6};
    static constexpr std::array<int, 8> blackLevels = {0, 2, 4, 8, 12, 16, 24, 32};
    static constexpr std::array<int, 8> whiteLevels = {223, 231, 239, 243, 247, 251, 253, 255};
};

// A gray patch of the walkthrough, in the canvas's coordinates (origin at the bottom left).
struct AdjustmentPatch {
    PatternRect rect;
    double gray = 0;                   // 0 to 1
    std::optional<std::string> label;  // the value written under it
    double labelX = 0;                 // the label's drawing origin
    double labelY = 0;
};

// The gamma step's patch: the solid gray on the right, lines of one device pixel on the left.
struct GammaPatch {
    PatternRect rect;
    double gray = 0;
    double halfWidth = 0;
    int lineRows = 0;      // device-pixel rows of alternating black (even) and white (odd)
    double rowHeight = 0;  // one device pixel, in points
    std::string label;
    double labelX = 0;
    double labelY = 0;
};

struct AdjustmentLayout {
    PatternRect heading;
    PatternRect explanation;
    PatternRect subtitle;
    std::array<PatternRect, 4> buttons;  // exit, restart, back, next
    std::array<PatternRect, 5> gammaButtons;
};

// The five-step black, white, gamma and neutral check: its step, the texts each step shows, where
// everything goes and what the test images are made of. The walkthrough changes no display
// setting; the gamma picked only marks its button.
class DisplayAdjustmentWalkthrough {
public:
    using Translate = std::function<std::string(std::string_view)>;
    static constexpr int kLastStep = 4;

    explicit DisplayAdjustmentWalkthrough(Translate translate);

    int step() const { return step_; }
    std::optional<int> selectedGamma() const { return selectedGamma_; }

    // False on the last step: the walkthrough ends instead.
    bool advance();
    void previous();
    void startOver();
    void selectGamma(int tag);

    std::string heading() const;
    std::string explanation() const;
    std::string subtitle() const;
    std::string nextTitle() const;
    std::string tr(std::string_view key) const { return translate_(key); }
    bool backEnabled() const { return step_ > 0; }
    bool gammaButtonsVisible() const { return step_ == 3; }
    // Step 2 is the white one: light appearance, white background, black text.
    bool lightStep() const { return step_ == 2; }

    static std::string_view stepName(int step);
    // `fittedWidths` are the buttons' own widths (exit, restart, back, next).
    static AdjustmentLayout layout(double width, double height, const std::array<double, 4>& fittedWidths);
    static PatternRect testArea(double width, double height);
    // Steps 0, 1, 2 and 4.
    static std::vector<AdjustmentPatch> patches(int step, double width, double height);
    // Step 3, snapped to the device pixels of a backing scale factor.
    static std::vector<GammaPatch> gammaPatches(double width, double height, double scale);

private:
    Translate translate_;
    int step_ = 0;
    std::optional<int> selectedGamma_;
};

}  // namespace quillmar::utilities::displays
