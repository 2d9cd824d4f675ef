#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"

#include <array>
#include <string_view>

namespace quillmar::workbench {
namespace {

using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using Control = UtilityWorkbenchFeature::Control;

struct CatalogueRow {
    UtilityBackendFeatureID id;
    UtilityWorkbenchCategory category;
    Control control;
    std::string_view titleKey;
    std::string_view summaryKey;
    std::string_view conditionKey;
    std::string_view actionTitleKey;  // empty: the row has no button
};

constexpr std::string_view kDefaultStatusKey = "utility.ui.e0317622ae";

constexpr std::array<CatalogueRow, 21> kCatalogueRows{{
    {UtilityBackendFeatureID::audioPriority, UtilityWorkbenchCategory::audio, Control::configurableToggle,
     "utility.ui.1b595d9b95", "utility.ui.2b215a2296", "utility.ui.be837ff12d", "utility.ui.bedec7a865"},
    {UtilityBackendFeatureID::audioVolume, UtilityWorkbenchCategory::audio, Control::configurableToggle,
     "utility.ui.06bae293cc", "utility.ui.32fc4a7b29", "utility.ui.93e15c7241", "utility.ui.1b8d0ae9e5"},
    {UtilityBackendFeatureID::audioMicMute, UtilityWorkbenchCategory::audio, Control::toggle, "utility.ui.7ad7b20e74",
     "utility.ui.39b6682130", "utility.ui.53f22f28f4", ""},
    {UtilityBackendFeatureID::audioBalance, UtilityWorkbenchCategory::audio, Control::detail, "utility.ui.7142ba9200",
     "utility.ui.85205fe21b", "utility.ui.51e7639042", "utility.ui.52d434ef38"},
    {UtilityBackendFeatureID::displayLayout, UtilityWorkbenchCategory::display, Control::toggle,
     "utility.ui.cc08f6d990", "utility.ui.c758095ebc", "utility.ui.2e340c2389", ""},
    {UtilityBackendFeatureID::mousePointer, UtilityWorkbenchCategory::pointer, Control::detail, "utility.ui.1baecd2fc9",
     "utility.ui.edb68108e3", "utility.ui.9f0fc31a34", "utility.ui.aa6b147f35"},
    {UtilityBackendFeatureID::mouseSmooth, UtilityWorkbenchCategory::pointer, Control::toggle, "utility.ui.e5c59845a5",
     "utility.ui.5cea8035a4", "utility.ui.06d5e1d6e5", ""},
    {UtilityBackendFeatureID::mouseNavigation, UtilityWorkbenchCategory::pointer, Control::toggle,
     "utility.ui.a65bb34aff", "utility.ui.f7609a5263", "utility.ui.36a8a196cc", ""},
    {UtilityBackendFeatureID::mouseReverse, UtilityWorkbenchCategory::pointer, Control::toggle, "utility.ui.91a167fd49",
     "utility.ui.c8352df605", "utility.ui.3a57d0c9f6", ""},
    {UtilityBackendFeatureID::mouseHorizontalReverse, UtilityWorkbenchCategory::pointer, Control::toggle,
     "utility.ui.d669edc945", "utility.ui.81eefce23d", "utility.ui.8b573e1115", ""},
    {UtilityBackendFeatureID::mouseTrackpadIgnore, UtilityWorkbenchCategory::pointer, Control::toggle,
     "utility.ui.82ec128134", "utility.ui.74300f760b", "utility.ui.5c659c73b3", ""},
    {UtilityBackendFeatureID::keyboardWindowsLayout, UtilityWorkbenchCategory::keyboard, Control::toggle,
     "utility.ui.7bbcc35f5e", "utility.ui.1f91a5bdb0", "utility.ui.c1e985958d", ""},
    {UtilityBackendFeatureID::keyboardFastLanguage, UtilityWorkbenchCategory::keyboard, Control::toggle,
     "utility.ui.c72d954533", "utility.ui.7e321bd35d", "utility.ui.d15180965f", ""},
    {UtilityBackendFeatureID::keyboardLanguageKey, UtilityWorkbenchCategory::keyboard, Control::detail,
     "utility.ui.ae10a86444", "utility.ui.267aef0071", "utility.ui.b35db5e9ba", ""},
    {UtilityBackendFeatureID::keyboardRepeat, UtilityWorkbenchCategory::keyboard, Control::toggle,
     "utility.ui.9460d3c861", "utility.ui.5cdd719bd0", "utility.ui.2eac835f18", ""},
    {UtilityBackendFeatureID::keyboardClean, UtilityWorkbenchCategory::keyboard, Control::action,
     "utility.ui.d3af76813f", "utility.ui.b85c783fad", "utility.ui.5ff57a8e57", "utility.ui.5702a55a02"},
    {UtilityBackendFeatureID::finderRememberSize, UtilityWorkbenchCategory::finder, Control::toggle,
     "utility.ui.08d499ed0d", "utility.ui.e961387700", "utility.ui.0d4ae6f6d5", ""},
    {UtilityBackendFeatureID::finderAutoRename, UtilityWorkbenchCategory::finder, Control::toggle,
     "utility.ui.5ce9ef602e", "utility.ui.3995d6602f", "utility.ui.d1095c306d", ""},
    {UtilityBackendFeatureID::finderPathBar, UtilityWorkbenchCategory::finder, Control::toggle, "utility.ui.0452f828b1",
     "utility.ui.01610cecef", "utility.ui.61212b51e0", ""},
    {UtilityBackendFeatureID::storageBenchmark, UtilityWorkbenchCategory::system, Control::detail,
     "utility.ui.ed376cbb25", "utility.ui.54fca7fb50", "utility.ui.78c9d92707", "utility.ui.78f7bd68a0"},
    {UtilityBackendFeatureID::networkPeripheralBattery, UtilityWorkbenchCategory::apps, Control::configurableToggle,
     "utility.ui.84a3007917", "utility.ui.4e18bdbd11", "utility.ui.76d42ba576", "utility.ui.6eb4b8308d"},
}};

}  // namespace

UtilityWorkbenchCatalogue::UtilityWorkbenchCatalogue(const l10n::Localizer& localizer,
                                                     std::function<std::string()> selectedLanguage)
    : localizer_(localizer), selectedLanguage_(std::move(selectedLanguage)) {}

std::string UtilityWorkbenchCatalogue::text(std::string_view key) const {
    std::string lang = selectedLanguage_ ? selectedLanguage_() : std::string();
    return localizer_.tr(key, lang.empty() ? "en" : lang);
}

std::vector<UtilityWorkbenchFeature> UtilityWorkbenchCatalogue::features() const {
    std::vector<UtilityWorkbenchFeature> rows;
    rows.reserve(kCatalogueRows.size());
    for (const auto& row : kCatalogueRows) {
        UtilityWorkbenchFeature feature{
            .id = row.id,
            .category = row.category,
            .title = text(row.titleKey),
            .summary = text(row.summaryKey),
            .condition = text(row.conditionKey),
            .control = row.control,
            .actionTitle = std::nullopt,
            .defaultStatus = {},
        };
        if (!row.actionTitleKey.empty()) feature.actionTitle = text(row.actionTitleKey);
        // The language-key row shows the chosen key instead of a status.
        if (row.id != UtilityBackendFeatureID::keyboardLanguageKey) feature.defaultStatus = text(kDefaultStatusKey);
        rows.push_back(std::move(feature));
    }
    return rows;
}

std::optional<utilities::UtilityWorkbenchCategory> UtilityWorkbenchCatalogue::category(UtilityBackendFeatureID id) {
    for (const auto& row : kCatalogueRows)
        if (row.id == id) return row.category;
    return std::nullopt;
}

std::optional<std::string_view> UtilityWorkbenchCatalogue::rowlessTitleKey(UtilityBackendFeatureID id) {
    switch (id) {
        case UtilityBackendFeatureID::displayBrightness:
            return "utility.views.title.display_brightness";
        case UtilityBackendFeatureID::displayVolume:
            return "utility.views.title.display_volume";
        case UtilityBackendFeatureID::displayLivePeek:
            return "utility.views.title.live_peek";
        case UtilityBackendFeatureID::finderNewFile:
            return "utility.views.title.new_file";
        case UtilityBackendFeatureID::finderCopyPath:
            return "utility.views.title.copy_path";
        case UtilityBackendFeatureID::finderOpenTerminal:
            return "utility.views.title.open_terminal";
        case UtilityBackendFeatureID::finderCommandTWindow:
            return "utility.copy.27.title";
        case UtilityBackendFeatureID::storageSafeEject:
            return "utility.views.title.safe_eject";
        case UtilityBackendFeatureID::storageExplainer:
            return "utility.views.title.volume_uses";
        case UtilityBackendFeatureID::networkNAS:
            return "utility.views.title.network_shares";
        case UtilityBackendFeatureID::networkDropLog:
            return "utility.views.title.drop_log";
        default:
            return std::nullopt;
    }
}

}  // namespace quillmar::workbench
