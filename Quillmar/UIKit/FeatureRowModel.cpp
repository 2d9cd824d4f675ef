#include "Quillmar/UIKit/FeatureRowModel.h"

#include <array>
#include <string_view>

#include "Quillmar/UIKit/DS.h"
#include "shared/Text/TextSearch.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::uikit {
namespace {

// Between an on/off word and the rest of a status: space, middle dot (U+00B7), space.
constexpr std::string_view kStatusSeparator = " \u00B7 ";

constexpr std::array<std::string_view, 6> kUnsupportedMarkers{
    "지원하지 않음", "지원하지 않습니다", "미지원", "지원 불가", "unsupported", "not supported",
};

// Features that only the debug build offers draw on the debug card.
constexpr std::array<std::string_view, 5> kDebugCardTitles{
    "feature.power.full_charge",          "feature.power.heartbeat_monitor", "lid_open_lock",
    "feature.sleep.remote_display_sleep", "feature.sleep.app_nap",
};

constexpr std::string_view kDefaultAccessorySymbol = "gearshape.fill";

}  // namespace

FeatureRowModel::FeatureRowModel(FeatureRowInputs inputs, const KitEnvironment& environment)
    : inputs_(std::move(inputs)), environment_(environment) {}

bool FeatureRowModel::isDesktopGreyOut() const {
    return inputs_.spec.isDesktopGreyOut && environment_.desktopClass();
}

std::string FeatureRowModel::title() const {
    return environment_.displayName(inputs_.spec.title);
}

std::string FeatureRowModel::summary() const {
    if (inputs_.spec.guideAvailability == FeatureGuideAvailability::hold) {
        return environment_.tr("feature.guide.hold.summary");
    }
    return environment_.tr(inputs_.spec.uiLabel);
}

std::optional<std::string> FeatureRowModel::visibleStatusText() const {
    if (!inputs_.statusText) return std::nullopt;
    const std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(*inputs_.statusText);
    if (trimmed.empty()) return std::nullopt;

    const std::array<std::string, 6> onOffWords{
        "켜짐", "꺼짐", "On", "Off", environment_.tr("common.on"), environment_.tr("common.off"),
    };
    for (const auto& word : onOffWords) {
        if (trimmed == word) return std::nullopt;
    }
    for (const auto& word : onOffWords) {
        const std::string prefix = word + std::string(kStatusSeparator);
        if (trimmed.starts_with(prefix)) return std::string(trimmed.substr(prefix.size()));
    }
    return std::string(trimmed);
}

bool FeatureRowModel::isUnsupportedStatus() const {
    const auto status = visibleStatusText();
    if (!status) return false;
    for (const auto marker : kUnsupportedMarkers) {
        if (shared::TextSearch::containsIgnoringCase(*status, marker)) return true;
    }
    return false;
}

FontToken FeatureRowModel::statusFont() const {
    return FontToken{.size = 11,
                     .weight = isUnsupportedStatus() ? FontToken::Weight::semibold : FontToken::Weight::medium};
}

const DynamicColor& FeatureRowModel::statusColor() const {
    return isUnsupportedStatus() ? DS::red() : DS::textSec();
}

std::string FeatureRowModel::busySpinnerAccessibleName() const {
    return environment_.tr("common.checking");
}

bool FeatureRowModel::isToggleEnabled() const {
    return !inputs_.isDisabled && !isDesktopGreyOut();
}

bool FeatureRowModel::requestToggle(bool newValue) {
    if (inputs_.isDisabled || isDesktopGreyOut() || inputs_.isBusy) return false;
    inputs_.isOn.write(newValue);
    if (inputs_.onToggle) inputs_.onToggle(newValue);
    return true;
}

std::optional<std::string> FeatureRowModel::badgeText() const {
    if (inputs_.isDisabled) return environment_.tr(inputs_.disabledBadgeKey);
    if (isDesktopGreyOut()) return environment_.tr("common.macbook_only");
    return std::nullopt;
}

bool FeatureRowModel::showsAccessory() const {
    return inputs_.accessoryTitle.has_value() && static_cast<bool>(inputs_.onAccessory);
}

bool FeatureRowModel::isAccessoryEnabled() const {
    return !inputs_.isDisabled && !isDesktopGreyOut() && !inputs_.isBusy;
}

double FeatureRowModel::accessoryOpacity() const {
    return isAccessoryEnabled() ? 1.0 : 0.45;
}

DSFeatureActionButtonModel FeatureRowModel::accessoryButton() const {
    return DSFeatureActionButtonModel(inputs_.accessoryTitle.value_or(std::string()),
                                      inputs_.accessorySystemImage.value_or(std::string(kDefaultAccessorySymbol)),
                                      inputs_.accessoryColor, DynamicColor::white());
}

bool FeatureRowModel::pressAccessory() {
    if (!showsAccessory() || !isAccessoryEnabled()) return false;
    inputs_.onAccessory();
    return true;
}

bool FeatureRowModel::isDebugCard() const {
    for (const auto title : kDebugCardTitles) {
        if (inputs_.spec.title == title) return true;
    }
    return false;
}

bool FeatureRowModel::showsAdjustmentPanel() const {
    return !inputs_.keyAssignments.empty() || inputs_.distanceAdjustment.has_value() ||
           inputs_.audioBalance.has_value() || inputs_.countAdjustment.has_value() ||
           (inputs_.pointerSpeed.has_value() && inputs_.scrollSpeed.has_value());
}

std::string FeatureRowModel::moreTitle() const {
    return environment_.tr("common.more");
}

bool FeatureRowModel::pressMore() {
    if (inputs_.onMore) {
        inputs_.onMore();
        return false;
    }
    return true;
}

}  // namespace quillmar::uikit
