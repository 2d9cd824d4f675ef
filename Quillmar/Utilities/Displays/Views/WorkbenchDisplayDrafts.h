#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayRow.h"

// What the display sections of the detail sheet keep while it is open, without Qt: the slider
// values the user moves before applying them, and the calibration being edited per display.
namespace quillmar::utilities::views::presentation {

using workbench::UtilityCalibrationDraft;
using workbench::UtilityDisplayRow;

enum class CalibrationField { minimum, midpoint, maximum };
inline constexpr CalibrationField kCalibrationFields[] = {CalibrationField::minimum, CalibrationField::midpoint,
                                                          CalibrationField::maximum};
std::string_view calibrationFieldKey(CalibrationField field);
double calibrationFieldValue(const UtilityCalibrationDraft& draft, CalibrationField field);

// What live peek's settings button explains in place of a privacy pane this desktop lacks.
inline constexpr std::string_view screenCaptureExplanationKey = "utility.views.screen_capture";

// A fraction as a whole percentage, cut toward zero: 0.579 shows "57%".
std::string percentText(double fraction);

// The drafts, keyed by display id. Only the synchronisations fill them; the sliders write them
// and nothing reaches a display until its apply or save button is pressed.
class UtilityDisplayDrafts {
public:
    // Takes every known brightness and volume again; drafts of displays that went, or whose
    // value became unknown, stay.
    void synchronizeDisplayDrafts(const std::vector<UtilityDisplayRow>& rows);
    // Builds a calibration draft for each display that has none, and rebuilds it when the
    // display's hardware maximum changed since; a draft being edited is kept otherwise.
    void synchronizeCalibrationDrafts(const std::vector<UtilityDisplayRow>& rows,
                                      const std::map<std::string, utilities::displays::BrightnessCalibration>& stored);

    double brightness(std::uint32_t id, double fallback) const;
    double volume(std::uint32_t id, double fallback) const;
    void setBrightness(std::uint32_t id, double value) { brightness_[id] = value; }
    void setVolume(std::uint32_t id, double value) { volume_[id] = value; }

    // The display's draft, or the default one (0, 0.5, 1).
    UtilityCalibrationDraft calibration(std::uint32_t id) const;
    // Moves one field; it stops at its neighbours so minimum <= midpoint <= maximum holds.
    void setCalibration(std::uint32_t id, CalibrationField field, double value);

private:
    std::map<std::uint32_t, double> brightness_;
    std::map<std::uint32_t, double> volume_;
    std::map<std::uint32_t, UtilityCalibrationDraft> calibration_;
    std::map<std::uint32_t, std::uint16_t> calibrationHardwareMaximums_;
};

}  // namespace quillmar::utilities::views::presentation
