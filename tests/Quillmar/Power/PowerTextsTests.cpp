/*
 * Loads the shipped language pack from QUILLMAR_L10N_RESOURCES_DIR and checks the wording of the
 * power pages against it. One test gathers text keys from the models and looks each up in the
 * pack; the other renders the safety-drain choices through a Localizer and compares finished
 * sentences. Each test loads the pack for itself, so they share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryPolicyModel.h"
#include "Quillmar/Power/PowerAlertSettingsModel.h"
#include "Quillmar/Power/SafetyDrainTargetOptions.h"

namespace quillmar::testing {
namespace {

using power::BatteryPolicyModel;
using power::PowerAlertSettingsModel;

// Every text key the power models hand to the page has its wording in the shipped pack.
TEST(PowerTexts, TheShippedPackWordsEveryKeyTheModelsHandOut) {
    auto pack = l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
    ASSERT_FALSE(pack.empty());
    std::vector<std::string> keys = {"power.alert.local", "power.alert.on", "power.alert.off",
                                     "power.alert_settings.https_valid", "power.alert_settings.https_needed"};
    using Apply = BatteryPolicyModel::ApplyStatus;
    // The statuses are listed by hand, here and for the alerts below, so a new enumerator is
    // checked once it is added to its list.
    for (auto status :
         {Apply::sending, Apply::applied, Apply::partial, Apply::rejected, Apply::unreachable, Apply::notSent})
        keys.emplace_back(BatteryPolicyModel::applyStatusKey(status));
    using Alert = PowerAlertSettingsModel::Status;
    for (auto status : {Alert::sending, Alert::saved, Alert::rejected, Alert::unreachable, Alert::webhookNeeded})
        keys.emplace_back(PowerAlertSettingsModel::statusKey(status));
    for (const auto& choice : PowerAlertSettingsModel::intervalChoices) keys.emplace_back(choice.labelKey);
    for (const auto& key : keys) {
        const auto entry = pack.entry(key);
        // Stops at the first missing key, because the next line dereferences the entry.
        ASSERT_TRUE(entry) << key;
        EXPECT_TRUE(entry->contains("en") && entry->contains("ko")) << key;
    }
}

TEST(PowerTexts, SafetyDrainChoicesReadTheSameInEveryLanguageButTheirWords) {
    const l10n::Localizer localizer(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    const auto english = power::SafetyDrainTargetOptions::options(localizer, "en", 80, std::nullopt);
    EXPECT_EQ(english[0].title, "Automatic");
    EXPECT_EQ(english[0].caption, "Drains down to 80% or to the charge limit");
    EXPECT_EQ(english[4].title, "Down to 50%");
    const auto korean = power::SafetyDrainTargetOptions::options(localizer, "ko", 80, std::nullopt);
    EXPECT_EQ(korean[0].caption, "80% 또는 충전 제한까지 방전합니다");
    EXPECT_EQ(korean[2].caption, "다시 충전하기 전에 항상 70%까지 방전합니다");
    // A first and last "%" at the same position mean the caption has no second one. An unformatted
    // "80%%" would give positions 2 and 3 and fail.
    for (const char* language : {"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"})
        for (const auto& option : power::SafetyDrainTargetOptions::options(localizer, language, 80, std::nullopt))
            EXPECT_EQ(option.caption.find("%"), option.caption.rfind("%")) << language << " " << option.caption;
}

}  // namespace
}  // namespace quillmar::testing
