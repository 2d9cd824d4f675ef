/*
 * Holds the values the display controls work on, by display id: brightness, volume and three
 * calibration points as fractions of the hardware maximum. The synchronize methods fill them from
 * the display rows and the stored calibrations, and the getters fall back to the caller's value or
 * a default draft where nothing is held. Editing one calibration point holds it against its
 * neighbours.
 */
#include "Quillmar/Utilities/Displays/Views/WorkbenchDisplayDrafts.h"

#include <algorithm>
#include <cmath>

namespace quillmar::utilities::views::presentation {

std::string_view calibrationFieldKey(CalibrationField field) {
    switch (field) {
        case CalibrationField::minimum:
            return "utility.ui.01eebd5349";
        case CalibrationField::midpoint:
            return "utility.ui.541d1ddb95";
        case CalibrationField::maximum:
            return "utility.ui.ee3b70e7b0";
    }
    return {};
}

double calibrationFieldValue(const UtilityCalibrationDraft& draft, CalibrationField field) {
    switch (field) {
        case CalibrationField::minimum:
            return draft.minimum;
        case CalibrationField::midpoint:
            return draft.midpoint;
        case CalibrationField::maximum:
            return draft.maximum;
    }
    return 0;
}

std::string percentText(double fraction) {
    const double percent = fraction * 100;
    // A value off by a rounding error from a whole percentage still shows it (0.29 is 29%).
    const double nearest = std::round(percent);
    // Anything further than 1e-9 from a whole percentage is cut, not rounded: 0.456 shows 45%, and
    // 0.999 shows 99%, so 100% does not appear early.
    const double shown = std::abs(percent - nearest) < 1e-9 ? nearest : std::trunc(percent);
    return std::to_string(static_cast<long long>(shown)) + "%";
}

void UtilityDisplayDrafts::synchronizeDisplayDrafts(const std::vector<UtilityDisplayRow>& rows) {
    // A row without a reading leaves the earlier draft in place, as does a display missing from
    // the rows.
    for (const auto& row : rows) {
        if (row.brightness) brightness_[row.id] = *row.brightness;
        if (row.volume) volume_[row.id] = *row.volume;
    }
}

void UtilityDisplayDrafts::synchronizeCalibrationDrafts(
    const std::vector<UtilityDisplayRow>& rows,
    const std::map<std::string, utilities::displays::BrightnessCalibration>& stored) {
    for (const auto& row : rows) {
        // An existing draft, with any edits in it, is kept until the hardware maximum changes.
        // With 100 recorded, a row that says 100 is skipped, while one that says 255 or has no
        // maximum rebuilds the draft. If nothing is recorded, a maximum that turns up counts as a
        // change.
        if (calibration_.contains(row.id)) {
            const auto recorded = calibrationHardwareMaximums_.find(row.id);
            const bool changed = recorded != calibrationHardwareMaximums_.end()
                                     ? row.brightnessMaximum != recorded->second
                                     : row.brightnessMaximum.has_value();
            if (!changed) continue;
        }
        UtilityCalibrationDraft draft;
        // The maximum is the divisor below, so zero is ruled out along with a missing one; the
        // draft then keeps its defaults.
        if (row.calibrationKey && row.brightnessMaximum && *row.brightnessMaximum != 0) {
            if (const auto found = stored.find(*row.calibrationKey); found != stored.end()) {
                const double maximum = *row.brightnessMaximum;
                // With a maximum of 200, a stored 50 becomes 0.25, and a stored 250 would give
                // 1.25 and is held at 1.0.
                const auto fraction = [maximum](std::uint16_t value) { return std::min(value / maximum, 1.0); };
                draft = {.minimum = fraction(found->second.minimum),
                         .midpoint = fraction(found->second.midpoint),
                         .maximum = fraction(found->second.maximum)};
            }
        }
        calibration_[row.id] = draft;
        // Records the maximum this draft was built for, which the next call compares against.
        // Erasing it when there is none lets its return trigger a rebuild.
        if (row.brightnessMaximum)
            calibrationHardwareMaximums_[row.id] = *row.brightnessMaximum;
        else
            calibrationHardwareMaximums_.erase(row.id);
    }
}

double UtilityDisplayDrafts::brightness(std::uint32_t id, double fallback) const {
    const auto found = brightness_.find(id);
    return found == brightness_.end() ? fallback : found->second;
}

double UtilityDisplayDrafts::volume(std::uint32_t id, double fallback) const {
    const auto found = volume_.find(id);
    return found == volume_.end() ? fallback : found->second;
}

UtilityCalibrationDraft UtilityDisplayDrafts::calibration(std::uint32_t id) const {
    const auto found = calibration_.find(id);
    return found == calibration_.end() ? UtilityCalibrationDraft{} : found->second;
}

// The edited point stops at its neighbour and never pushes it. From 0.1, 0.5 and 0.9, a minimum of
// 0.7 becomes 0.5, a midpoint of 0.95 becomes 0.9 and a maximum of 0.3 becomes 0.5.
void UtilityDisplayDrafts::setCalibration(std::uint32_t id, CalibrationField field, double value) {
    auto draft = calibration(id);
    switch (field) {
        case CalibrationField::minimum:
            draft.minimum = std::min(value, draft.midpoint);
            break;
        case CalibrationField::midpoint:
            draft.midpoint = std::min(std::max(value, draft.minimum), draft.maximum);
            break;
        case CalibrationField::maximum:
            draft.maximum = std::max(value, draft.midpoint);
            break;
    }
    calibration_[id] = draft;
}

}  // namespace quillmar::utilities::views::presentation
