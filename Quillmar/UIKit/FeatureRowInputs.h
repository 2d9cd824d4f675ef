#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::uikit {

// What a page gives a feature row, in the order pages name them; everything after `isOn`
// may be left at its default. Values live in the page; the row reads them through the
// bindings when it draws and writes them only as the rules allow. Texts the page passes here
// (status, accessory and adjustment titles, key labels) are shown as they are; only
// `disabledBadgeKey` is an interface key.
struct FeatureRowInputs {
    struct KeyAssignment {
        std::string label{};
        Binding<bool> isOn{};
    };
    // A closed range of counts.
    struct CountRange {
        std::int64_t lowerBound = 1;
        std::int64_t upperBound = 20;
    };

    FeatureSpec spec{};
    Binding<bool> isOn{};
    bool isDisabled = false;  // cannot be used now: switch disabled, badge `disabledBadgeKey`
    std::string disabledBadgeKey = "common.ready_soon";
    bool isBusy = false;                           // spinner; switch, accessory and panel refuse input
    std::optional<std::string> connectionLabel{};  // accepted and kept, never drawn
    std::optional<std::string> statusText{};       // filtered: a bare on/off word is not repeated
    std::optional<std::string> accessoryTitle{};
    std::optional<std::string> accessorySystemImage{};  // "gearshape.fill" when absent
    DynamicColor accessoryColor = DS::blue();
    std::function<void()> onAccessory{};   // the accessory exists only with a title and this
    std::function<void(bool)> onToggle{};  // told the new state after the switch wrote it
    std::function<void()> onMore{};        // replaces opening the detail modal
    bool showsToggle = true;

    // The adjustment panel under the main line; each section appears only with its inputs.
    std::optional<Binding<double>> distanceAdjustment{};  // -1…2, 0 neutral
    std::function<void()> onDistanceEditingEnded{};
    std::optional<Binding<double>> pointerSpeed{};  // 0…3, 1.5 middle
    std::optional<Binding<double>> scrollSpeed{};   // 0…1, 0.5 middle
    std::function<void()> onSpeedEditingEnded{};
    std::function<void(bool)> onMouseEditingChanged{};  // true when a drag starts, false when it ends
    std::optional<Binding<double>> audioBalance{};      // 0 left … 1 right
    bool audioBalanceAvailable = false;
    std::function<void(bool)> onBalanceEditingChanged{};
    std::vector<KeyAssignment> keyAssignments{};
    std::optional<std::string> keyAssignmentsTitle{};
    std::optional<Binding<std::int64_t>> countAdjustment{};
    std::optional<std::string> countAdjustmentTitle{};
    CountRange countAdjustmentRange{};
    std::optional<std::string> countAdjustmentApplyTitle{};
    bool countAdjustmentApplyDisabled = false;
    std::function<void()> onCountAdjustmentApply{};
};

}  // namespace quillmar::uikit
