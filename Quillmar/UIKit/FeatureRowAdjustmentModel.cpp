/*
 * Turns drags, clicks and steps from the adjustment panel into writes on the bindings in the row's
 * inputs, and turns the bound numbers back into slider positions and signed texts. A slider's
 * setter first checks that its section is enabled, then makes the number finite, clamps it and
 * writes it. Reading a position clamps as well but writes nothing back, so a stored number out of
 * range shows at the end of the track and stays as it is. Nothing is cached here, so the caller
 * has to read again after a write to show its outcome.
 */
#include "Quillmar/UIKit/FeatureRowAdjustmentModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DSFeatureActionButtonModel.h"

namespace quillmar::uikit {
namespace {

// A signed number with `decimals` places. A value that rounds to zero shows "+0" (or
// "+0.00"), never "-0" for a knob a hair left of the middle.
std::string signedText(double value, int decimals) {
    // NaN and infinity would print as words such as "+nan", so they are shown as zero.
    if (!std::isfinite(value)) value = 0;
    const double scale = std::pow(10.0, decimals);
    // Tests for zero at the shown precision: -0.004 with two places scales to 0.4, which rounds to
    // 0, so the text is "+0.00"; -0.3 with no places gives "+0".
    if (std::round(std::fabs(value) * scale) == 0) value = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

// Must run before std::clamp, which lets NaN through because its comparisons with NaN are false.
// Infinity also takes the fallback instead of landing on an end of the range.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

// The page may leave a callback unset, and calling an empty std::function throws
// std::bad_function_call.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

void call(const std::function<void(bool)>& callback, bool value) {
    if (callback) callback(value);
}

}  // namespace

// Inverse of distanceStoredValue: a stored 2 sits at 1 and a stored 1 at 0.5, while -1 stays at
// -1. Change the two together, or a refresh would move the handle away from where the user left
// it.
double FeatureRowAdjustmentModel::distanceSliderPosition(double storedValue) {
    return storedValue > 0 ? storedValue * 0.5 : storedValue;
}

// Only the positive half is doubled: position 0.75 stores 1.5, position -0.75 stores -0.75.
double FeatureRowAdjustmentModel::distanceStoredValue(double sliderPosition) {
    return sliderPosition > 0 ? sliderPosition * 2 : sliderPosition;
}

std::string FeatureRowAdjustmentModel::distanceText(double storedValue) {
    return signedText(storedValue * 100, 0);
}

// The offset is in stored units, so a stored 3 reads "+1.50" and a stored 0 reads "-1.50".
std::string FeatureRowAdjustmentModel::pointerSpeedText(double storedValue) {
    return signedText(storedValue - kPointerSpeedMiddle, 2);
}

// Half the range is 0.5, so a factor of 200 makes each end 100: a stored 0.75 gives 0.25 * 200,
// shown as "+50".
std::string FeatureRowAdjustmentModel::scrollSpeedText(double storedValue) {
    return signedText((storedValue - kScrollSpeedMiddle) * 200, 0);
}

// Shared by the distance and balance resets, so that both look alike and differ only in their
// title.
ButtonLook FeatureRowAdjustmentModel::resetButtonLook(std::string title) {
    return ButtonLook{.title = std::move(title),
                      .titleFont = FontToken{.size = 12},
                      .content = DS::textPri(),
                      .fill = DS::interactiveSurface(),
                      .outline = DS::widgetBorder(),
                      .cornerRadius = 5,
                      .horizontalPadding = 8,
                      .verticalPadding = 3,
                      .disabledOpacity = 0.45};
}

// Read afresh on each call. The setters depend on it too, so input that arrives after the row
// became busy is dropped even if the panel has not been refreshed yet.
bool FeatureRowAdjustmentModel::isBlocked() const {
    return inputs().isDisabled || inputs().isBusy || row_.isDesktopGreyOut();
}

// Key assignments ----------------------------------------------------------------------------

bool FeatureRowAdjustmentModel::showsKeyAssignments() const {
    return !inputs().keyAssignments.empty();
}

bool FeatureRowAdjustmentModel::areKeyAssignmentsEnabled() const {
    return !isBlocked();
}

void FeatureRowAdjustmentModel::setKeyAssignment(std::size_t index, bool isOn) {
    // The index was fixed when the check box was built, so it is checked against the present list
    // before use.
    if (!areKeyAssignmentsEnabled() || index >= inputs().keyAssignments.size()) return;
    inputs().keyAssignments[index].isOn.write(isOn);
}

// Distance -----------------------------------------------------------------------------------

bool FeatureRowAdjustmentModel::showsDistance() const {
    return inputs().distanceAdjustment.has_value();
}

bool FeatureRowAdjustmentModel::isDistanceEnabled() const {
    // Needs the feature to be switched on as well, unlike the key assignments, balance and speeds,
    // which can be set while it is off.
    return showsDistance() && !isBlocked() && row_.isOn();
}

double FeatureRowAdjustmentModel::distanceSliderPosition() const {
    if (!showsDistance()) return 0;
    // Maps to the track first and clamps after, since the limits are in slider units: a stored 3
    // becomes 1.5 and shows at 1.
    const double position = distanceSliderPosition(finiteOr(inputs().distanceAdjustment->value(), 0));
    return std::clamp(position, kDistanceSliderMin, kDistanceSliderMax);
}

std::string FeatureRowAdjustmentModel::distanceText() const {
    // Built from the stored value and not from the clamped position, so a stored 3 reads "+300"
    // while the handle rests at the end.
    return showsDistance() ? distanceText(inputs().distanceAdjustment->value()) : std::string();
}

void FeatureRowAdjustmentModel::setDistanceSliderPosition(double position) {
    if (!isDistanceEnabled()) return;
    // The clamp is applied to the position, before the conversion, which keeps the stored result
    // between -1 and 2.
    const double clamped = std::clamp(finiteOr(position, 0), kDistanceSliderMin, kDistanceSliderMax);
    inputs().distanceAdjustment->write(distanceStoredValue(clamped));
}

void FeatureRowAdjustmentModel::distanceEditingChanged(bool isEditing) {
    // At the end of a drag the distance callback runs before the one for mouse editing; at the
    // start only the latter runs. Neither depends on the section being enabled, so a drag that was
    // announced can still be ended after the row becomes blocked.
    if (!isEditing) call(inputs().onDistanceEditingEnded);
    call(inputs().onMouseEditingChanged, isEditing);
}

void FeatureRowAdjustmentModel::resetDistance() {
    if (!isDistanceEnabled()) return;
    inputs().distanceAdjustment->write(0);
    // A click on reset has no drag around it, so the end is reported here by hand;
    // onMouseEditingChanged is not involved.
    call(inputs().onDistanceEditingEnded);
}

std::string FeatureRowAdjustmentModel::distanceLabel() const {
    // Translated on each call, like the other labels here, so a refresh after a language change is
    // enough to show the new text.
    return row_.environment().tr("ui.shared.45b689e682");
}

std::string FeatureRowAdjustmentModel::distanceAccessibleName() const {
    return row_.environment().tr("ui.shared.f78bac7428");
}

std::string FeatureRowAdjustmentModel::distanceResetHelp() const {
    return row_.environment().tr("ui.shared.4151bb4f0f");
}

// Balance ------------------------------------------------------------------------------------

bool FeatureRowAdjustmentModel::showsBalance() const {
    return inputs().audioBalance.has_value();
}

bool FeatureRowAdjustmentModel::isBalanceEnabled() const {
    return showsBalance() && inputs().audioBalanceAvailable && !isBlocked();
}

double FeatureRowAdjustmentModel::balance() const {
    if (!showsBalance()) return kBalanceCentre;
    // A non-finite balance reads as the centre rather than as one side.
    return std::clamp(finiteOr(inputs().audioBalance->value(), kBalanceCentre), kBalanceMin, kBalanceMax);
}

void FeatureRowAdjustmentModel::setBalance(double value) {
    if (!isBalanceEnabled()) return;
    inputs().audioBalance->write(std::clamp(finiteOr(value, kBalanceCentre), kBalanceMin, kBalanceMax));
}

void FeatureRowAdjustmentModel::balanceEditingChanged(bool isEditing) {
    call(inputs().onBalanceEditingChanged, isEditing);
}

void FeatureRowAdjustmentModel::resetBalance() {
    if (!isBalanceEnabled()) return;
    inputs().audioBalance->write(kBalanceCentre);
    // Sends false without a true before it, so the page's callback must accept an end that had no
    // start.
    call(inputs().onBalanceEditingChanged, false);
}

std::string FeatureRowAdjustmentModel::balanceLeftLabel() const {
    return row_.environment().tr("ui.shared.dc0103c11a");
}

std::string FeatureRowAdjustmentModel::balanceRightLabel() const {
    return row_.environment().tr("ui.shared.f594aa6a15");
}

std::string FeatureRowAdjustmentModel::balanceAccessibleName() const {
    return row_.environment().tr("ui.shared.7142ba9200");
}

std::string FeatureRowAdjustmentModel::balanceResetTitle() const {
    return row_.environment().tr("ui.shared.d41ad4fcb4");
}

// Speeds -------------------------------------------------------------------------------------

bool FeatureRowAdjustmentModel::showsSpeeds() const {
    // With only one of the two given, the whole section is left out; this check also guards the
    // optionals that the speed methods dereference.
    return inputs().pointerSpeed.has_value() && inputs().scrollSpeed.has_value();
}

bool FeatureRowAdjustmentModel::areSpeedsEnabled() const {
    return showsSpeeds() && !isBlocked();
}

double FeatureRowAdjustmentModel::pointerSpeed() const {
    if (!showsSpeeds()) return kPointerSpeedMiddle;
    // The fallback is the middle of the range, so an unusable stored number shows as a neutral
    // speed and not as the slowest.
    return std::clamp(finiteOr(inputs().pointerSpeed->value(), kPointerSpeedMiddle), kPointerSpeedMin,
                      kPointerSpeedMax);
}

double FeatureRowAdjustmentModel::scrollSpeed() const {
    if (!showsSpeeds()) return kScrollSpeedMiddle;
    return std::clamp(finiteOr(inputs().scrollSpeed->value(), kScrollSpeedMiddle), kScrollSpeedMin, kScrollSpeedMax);
}

std::string FeatureRowAdjustmentModel::pointerSpeedText() const {
    return showsSpeeds() ? pointerSpeedText(inputs().pointerSpeed->value()) : std::string();
}

std::string FeatureRowAdjustmentModel::scrollSpeedText() const {
    return showsSpeeds() ? scrollSpeedText(inputs().scrollSpeed->value()) : std::string();
}

void FeatureRowAdjustmentModel::setPointerSpeed(double value) {
    if (!areSpeedsEnabled()) return;
    inputs().pointerSpeed->write(std::clamp(finiteOr(value, kPointerSpeedMiddle), kPointerSpeedMin, kPointerSpeedMax));
}

void FeatureRowAdjustmentModel::setScrollSpeed(double value) {
    if (!areSpeedsEnabled()) return;
    inputs().scrollSpeed->write(std::clamp(finiteOr(value, kScrollSpeedMiddle), kScrollSpeedMin, kScrollSpeedMax));
}

void FeatureRowAdjustmentModel::speedEditingChanged(bool isEditing) {
    // Both speed sliders report here, so the page is not told which of them was dragged. The order
    // is that of distanceEditingChanged: the specific callback first, then the mouse one.
    if (!isEditing) call(inputs().onSpeedEditingEnded);
    call(inputs().onMouseEditingChanged, isEditing);
}

std::string FeatureRowAdjustmentModel::pointerSpeedLabel() const {
    return row_.environment().tr("ui.shared.67fa71ea6e");
}

std::string FeatureRowAdjustmentModel::pointerSpeedAccessibleName() const {
    return row_.environment().tr("ui.shared.e5c214e3a4");
}

std::string FeatureRowAdjustmentModel::scrollSpeedLabel() const {
    return row_.environment().tr("ui.shared.d23d5a9242");
}

std::string FeatureRowAdjustmentModel::scrollSpeedAccessibleName() const {
    return row_.environment().tr("ui.shared.933fff4698");
}

// Count --------------------------------------------------------------------------------------

bool FeatureRowAdjustmentModel::showsCount() const {
    return inputs().countAdjustment.has_value() && inputs().countAdjustmentTitle.has_value();
}

bool FeatureRowAdjustmentModel::isCountEnabled() const {
    return showsCount() && !isBlocked() && row_.isOn();
}

std::int64_t FeatureRowAdjustmentModel::count() const {
    // Needs only the binding, not the title, and gives 0 without one.
    return inputs().countAdjustment ? inputs().countAdjustment->value() : 0;
}

bool FeatureRowAdjustmentModel::canDecrementCount() const {
    return isCountEnabled() && count() > inputs().countAdjustmentRange.lowerBound;
}

bool FeatureRowAdjustmentModel::canIncrementCount() const {
    return isCountEnabled() && count() < inputs().countAdjustmentRange.upperBound;
}

bool FeatureRowAdjustmentModel::stepCount(int direction) {
    // Any direction that is not positive counts as a step down, 0 included. A blocked or
    // switched-off row also returns false here, and the strict comparison with the bound keeps the
    // addition from overflowing.
    if (direction > 0 ? !canIncrementCount() : !canDecrementCount()) return false;
    const auto& range = inputs().countAdjustmentRange;
    // The clamp brings a count from outside straight to the nearer bound: with a range of 1 to 5,
    // a step down from 10 gives 9 and stores 5. std::max keeps the upper limit from falling below
    // the lower one, which std::clamp does not allow.
    const std::int64_t stepped =
        std::clamp(count() + (direction > 0 ? 1 : -1), range.lowerBound, std::max(range.lowerBound, range.upperBound));
    inputs().countAdjustment->write(stepped);
    return true;
}

std::string FeatureRowAdjustmentModel::countText() const {
    const std::string number = std::to_string(count());
    return l10n::L10n::format(row_.environment().tr("ui.shared.6b1ddf8ae3"), {number});
}

std::string FeatureRowAdjustmentModel::countAccessibleValue() const {
    return countText();
}

bool FeatureRowAdjustmentModel::showsCountApply() const {
    // The action has to be callable too: a title alone shows no button.
    return showsCount() && inputs().countAdjustmentApplyTitle.has_value() &&
           static_cast<bool>(inputs().onCountAdjustmentApply);
}

bool FeatureRowAdjustmentModel::isCountApplyEnabled() const {
    return showsCountApply() && isCountEnabled() && !inputs().countAdjustmentApplyDisabled;
}

ButtonLook FeatureRowAdjustmentModel::countApplyLook() const {
    // The muted colours follow the page's own hold-back only; a row that is off or busy keeps the
    // normal colours and fades through disabledOpacity.
    const bool dimmed = inputs().countAdjustmentApplyDisabled;
    ButtonLook look = DSFeatureActionButtonModel(inputs().countAdjustmentApplyTitle.value_or(std::string()),
                                                 "checkmark", dimmed ? DS::textSec().opacity(0.1) : DS::blue(),
                                                 dimmed ? DS::textSec() : DynamicColor::white())
                          .look();
    // Switched off or busy, the button is unavailable even when the page does not hold it back.
    look.disabledOpacity = 0.45;
    return look;
}

bool FeatureRowAdjustmentModel::applyCount() {
    // This check also proves that the callback is set, so it can be called directly below.
    if (!isCountApplyEnabled()) return false;
    inputs().onCountAdjustmentApply();
    return true;
}

}  // namespace quillmar::uikit
