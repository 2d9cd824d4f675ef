#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/FeatureRowModel.h"

namespace quillmar::uikit {

// The rules of the fine-adjustment panel under a feature row: which sections show and when
// they take input, how slider positions map to stored values and shown texts, and which of
// the page's callbacks run, in what order, when the user drags or resets. The panel owns no
// value: it reads and writes the page's bindings through the row's inputs.
class FeatureRowAdjustmentModel {
public:
    explicit FeatureRowAdjustmentModel(FeatureRowModel& row) : row_(row) {}

    const FeatureRowModel& row() const { return row_; }

    // Slider ranges of the three speed-like values.
    static constexpr double kDistanceSliderMin = -1, kDistanceSliderMax = 1;
    static constexpr double kPointerSpeedMin = 0, kPointerSpeedMax = 3, kPointerSpeedMiddle = 1.5;
    static constexpr double kScrollSpeedMin = 0, kScrollSpeedMax = 1, kScrollSpeedMiddle = 0.5;
    static constexpr double kBalanceMin = 0, kBalanceMax = 1, kBalanceCentre = 0.5;

    // The distance track's right half is stretched so that the stored value reaches 2.
    static double distanceSliderPosition(double storedValue);
    static double distanceStoredValue(double sliderPosition);
    // The small bordered buttons that put a slider back in its middle.
    static ButtonLook resetButtonLook(std::string title);
    // "+200", "-100": the stored distance as a percentage.
    static std::string distanceText(double storedValue);
    // "+0.00": the pointer speed around its middle.
    static std::string pointerSpeedText(double storedValue);
    // "+50": the scroll speed around its middle, -100…+100.
    static std::string scrollSpeedText(double storedValue);

    bool showsKeyAssignments() const;
    bool areKeyAssignmentsEnabled() const;
    void setKeyAssignment(std::size_t index, bool isOn);

    bool showsDistance() const;
    bool isDistanceEnabled() const;
    double distanceSliderPosition() const;
    std::string distanceText() const;
    void setDistanceSliderPosition(double position);
    // Dragging started (true) or ended (false).
    void distanceEditingChanged(bool isEditing);
    // The "0" button: stores 0, then tells the page the edit ended.
    void resetDistance();
    std::string distanceLabel() const;
    std::string distanceAccessibleName() const;
    std::string distanceResetHelp() const;

    bool showsBalance() const;
    bool isBalanceEnabled() const;
    double balance() const;
    void setBalance(double value);
    void balanceEditingChanged(bool isEditing);
    // Centres the balance, then tells the page the edit ended.
    void resetBalance();
    std::string balanceLeftLabel() const;
    std::string balanceRightLabel() const;
    std::string balanceAccessibleName() const;
    std::string balanceResetTitle() const;

    // Shown only when both speeds are given.
    bool showsSpeeds() const;
    bool areSpeedsEnabled() const;
    double pointerSpeed() const;
    double scrollSpeed() const;
    std::string pointerSpeedText() const;
    std::string scrollSpeedText() const;
    void setPointerSpeed(double value);
    void setScrollSpeed(double value);
    void speedEditingChanged(bool isEditing);
    std::string pointerSpeedLabel() const;
    std::string pointerSpeedAccessibleName() const;
    std::string scrollSpeedLabel() const;
    std::string scrollSpeedAccessibleName() const;

    // Shown only with both a count and its title.
    bool showsCount() const;
    bool isCountEnabled() const;
    std::int64_t count() const;
    bool canDecrementCount() const;
    bool canIncrementCount() const;
    // One step up (+1) or down (-1) within the range; false when it would leave it.
    bool stepCount(int direction);
    // The count text of the language: its "%s" takes the count, "%%" is "%".
    std::string countText() const;
    std::string countAccessibleValue() const;  // the count as its label says it, in the window's language
    bool showsCountApply() const;
    bool isCountApplyEnabled() const;
    ButtonLook countApplyLook() const;
    // Runs the page's apply action when it is enabled; true when it ran.
    bool applyCount();

private:
    const FeatureRowInputs& inputs() const { return row_.inputs(); }
    // Disabled, busy or greyed out: no section takes input.
    bool isBlocked() const;

    FeatureRowModel& row_;
};

}  // namespace quillmar::uikit
