#include "Quillmar/Utilities/Displays/DisplayAdjustmentWalkthrough.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace quillmar::utilities::displays {

namespace {

constexpr std::array<std::string_view, 5> kStepNames = {"intro", "black", "white", "gamma", "neutral"};

std::string oneDecimal(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

DisplayAdjustmentWalkthrough::DisplayAdjustmentWalkthrough(Translate translate) : translate_(std::move(translate)) {}

std::string_view DisplayAdjustmentWalkthrough::stepName(int step) {
    return kStepNames.at(static_cast<std::size_t>(std::clamp(step, 0, kLastStep)));
}

bool DisplayAdjustmentWalkthrough::advance() {
    if (step_ >= kLastStep) return false;
    ++step_;
    return true;
}

void DisplayAdjustmentWalkthrough::previous() {
    step_ = std::max(step_ - 1, 0);
}

void DisplayAdjustmentWalkthrough::startOver() {
    step_ = 0;
    selectedGamma_.reset();
}

void DisplayAdjustmentWalkthrough::selectGamma(int tag) {
    if (tag < 0 || tag > 4) return;
    selectedGamma_ = tag;
}

std::string DisplayAdjustmentWalkthrough::heading() const {
    const std::string title = tr("display.adjust." + std::string(stepName(step_)) + ".title");
    if (step_ == 0) return title;
    return std::to_string(step_) + " / 4 · " + title;
}

std::string DisplayAdjustmentWalkthrough::explanation() const {
    return tr("display.adjust." + std::string(stepName(step_)) + ".body");
}

std::string DisplayAdjustmentWalkthrough::subtitle() const {
    return tr("display.adjust.click") + "\n" + tr(step_ == 3 ? "display.adjust.gamma.caution" : "display.adjust.scope");
}

std::string DisplayAdjustmentWalkthrough::nextTitle() const {
    if (step_ == 0) return tr("display.adjust.start");
    if (step_ == kLastStep) return tr("display.adjust.done");
    return tr("display.adjust.next");
}

AdjustmentLayout DisplayAdjustmentWalkthrough::layout(double w, double h, const std::array<double, 4>& fittedWidths) {
    AdjustmentLayout result;
    const double margin = std::max(32.0, std::min(0.06 * w, 80.0));
    const double text = w - 2 * margin;
    const double midX = w / 2;
    result.heading = {margin, h - 90, text, 44};
    result.explanation = {margin, h - 200, text, 100};
    result.subtitle = {margin, 104, text, 60};
    std::array<double, 4> widths{};
    double row = 36;
    for (std::size_t i = 0; i < 4; ++i) {
        widths[i] = std::max(fittedWidths[i] + 12, 90.0);
        row += widths[i];
    }
    double x = midX - row / 2;
    for (std::size_t i = 0; i < 4; ++i) {
        result.buttons[i] = {x, 35, widths[i], 34};
        x += widths[i] + 12;
    }
    for (std::size_t i = 0; i < 5; ++i) result.gammaButtons[i] = {midX - 220 + 90.0 * i, 178, 80, 30};
    return result;
}

PatternRect DisplayAdjustmentWalkthrough::testArea(double w, double h) {
    return {0.08 * w, 235, 0.84 * w, std::max(h - 475, 40.0)};
}

std::vector<AdjustmentPatch> DisplayAdjustmentWalkthrough::patches(int step, double w, double h) {
    std::vector<int> values;
    if (step == 1)
        values.assign(DisplayAdjustmentPattern::blackLevels.begin(), DisplayAdjustmentPattern::blackLevels.end());
    if (step == 2)
        values.assign(DisplayAdjustmentPattern::whiteLevels.begin(), DisplayAdjustmentPattern::whiteLevels.end());
    if (step == 0 || step == 4)
        for (int v = 0; v <= 255; v += 17) values.push_back(v);
    std::vector<AdjustmentPatch> result;
    if (values.empty()) return result;
    const PatternRect area = testArea(w, h);
    const double slot = area.width / static_cast<double>(values.size());
    const double gap = (step == 1 || step == 2) ? 12 : 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        AdjustmentPatch patch;
        patch.rect = {area.x + slot * static_cast<double>(i) + gap / 2, area.y, slot - gap, area.height};
        patch.gray = values[i] / 255.0;
        if (gap > 0) {
            patch.label = std::to_string(values[i]);
            patch.labelX = patch.rect.x + patch.rect.width / 2 - 12;
            patch.labelY = area.y - 28;
        }
        result.push_back(std::move(patch));
    }
    return result;
}

std::vector<GammaPatch> DisplayAdjustmentWalkthrough::gammaPatches(double w, double h, double scale) {
    const double f = scale > 0 ? scale : 1;
    const PatternRect area = testArea(w, h);
    const double pw = std::floor(f * (area.width - 64) / 5) / f;
    const double pitch = pw + 16;
    const double hw = std::floor(f * pw * 0.5) / f;
    const double ph = std::floor(f * area.height) / f;
    std::vector<GammaPatch> result;
    for (std::size_t i = 0; i < DisplayAdjustmentPattern::gammaOptions.size(); ++i) {
        const double gamma = DisplayAdjustmentPattern::gammaOptions[i];
        const double x = std::round(f * (area.x + pitch * static_cast<double>(i))) / f;
        GammaPatch patch;
        patch.rect = {x, area.y, pw, ph};
        patch.gray = std::pow(2.0, -1.0 / gamma);
        patch.halfWidth = hw;
        patch.lineRows = static_cast<int>(f * ph);
        patch.rowHeight = 1 / f;
        patch.label = oneDecimal(gamma);
        patch.labelX = x + pw / 2 - 15;
        patch.labelY = area.y - 26;
        result.push_back(std::move(patch));
    }
    return result;
}

}  // namespace quillmar::utilities::displays
