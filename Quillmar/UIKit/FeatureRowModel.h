#pragma once

#include <optional>
#include <string>

#include "Quillmar/UIKit/DSFeatureActionButtonModel.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/FontToken.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// The rules of the feature row: its texts in the current language, the status filter, the
// guarded switch, the badge, the accessory, the card surface and the "more" action. Every
// answer is computed from the page's inputs and the environment when asked, so a change of
// either shows on the next draw.
class FeatureRowModel {
public:
    FeatureRowModel(FeatureRowInputs inputs, const KitEnvironment& environment);

    const FeatureRowInputs& inputs() const { return inputs_; }
    void setInputs(FeatureRowInputs inputs) { inputs_ = std::move(inputs); }
    const KitEnvironment& environment() const { return environment_; }

    // The spec greys out and this is a desktop Mac.
    bool isDesktopGreyOut() const;
    bool isOn() const { return inputs_.isOn.value(); }

    std::string title() const;    // display name of the feature spec's title
    std::string summary() const;  // the on-hold summary while the guide is withheld

    // The page's status text without surrounding blanks and without an on/off word the
    // switch already shows; none when nothing remains.
    std::optional<std::string> visibleStatusText() const;
    // The visible status says the feature is not supported.
    bool isUnsupportedStatus() const;
    FontToken statusFont() const;
    const DynamicColor& statusColor() const;

    bool showsBusySpinner() const { return inputs_.isBusy; }
    std::string busySpinnerAccessibleName() const;

    bool showsToggle() const { return inputs_.showsToggle; }
    // Drawn enabled; while busy it still looks enabled but ignores taps.
    bool isToggleEnabled() const;
    // The guarded switch: ignored while disabled, greyed out or busy; otherwise writes the
    // new state into the page's binding, then tells `onToggle`. True when it was accepted.
    bool requestToggle(bool newValue);

    std::optional<std::string> badgeText() const;

    bool showsAccessory() const;
    bool isAccessoryEnabled() const;
    double accessoryOpacity() const;
    DSFeatureActionButtonModel accessoryButton() const;
    // Runs `onAccessory` when the accessory is shown and enabled; true when it ran.
    bool pressAccessory();

    // `DS::debugCard` for the features that only the debug build shows, else `DS::card`.
    bool isDebugCard() const;
    bool showsAdjustmentPanel() const;

    std::string moreTitle() const;
    // Calls `onMore` when the page gave one; otherwise true: present the detail modal.
    bool pressMore();

private:
    FeatureRowInputs inputs_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
