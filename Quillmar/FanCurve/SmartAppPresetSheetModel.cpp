/*
 * Backs a sheet where the user picks fan presets for an application. Each setter stores a choice
 * and then announces a revision, at which observers read the getters again. Saving maps the chosen
 * launch option to a system preset, hands it to the apply rule given at construction, and turns
 * the daemon's answer into the status line. The built-in texts come from the localizer in the
 * language fixed at construction.
 */
#include "Quillmar/FanCurve/SmartAppPresetSheetModel.h"

#include <algorithm>
#include <utility>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::fanpage {
namespace {

bool contains(const std::vector<std::string>& options, const std::string& option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

}  // namespace

// The first status is built with tr(), which reads localizer_ and lang_, so both must stay
// declared ahead of status_ in the class: members are initialised in declaration order.
SmartAppPresetSheetModel::SmartAppPresetSheetModel(const l10n::Localizer& localizer, std::string lang,
                                                   ApplyRule applyRule)
    : localizer_(localizer),
      lang_(std::move(lang)),
      applyRule_(std::move(applyRule)),
      status_{tr("fan.smart_app.status.default"), FanColorToken::grey} {}

base::Subscription SmartAppPresetSheetModel::observe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

std::string SmartAppPresetSheetModel::tr(std::string_view key) const {
    return l10n::L10n::format(localizer_.tr(key, lang_), {});
}

const std::vector<std::string>& SmartAppPresetSheetModel::launchOptions() {
    static const std::vector<std::string> options{"Silent", "Balanced", "Performance"};
    return options;
}

const std::vector<std::string>& SmartAppPresetSheetModel::exitOptions() {
    static const std::vector<std::string> options{"Silent", "Balanced", "Performance", "Auto"};
    return options;
}

// "Auto" is an exit option and would fall through to balanced here; saveRule() cannot pass it,
// since setSelectedPreset() accepts launch options alone.
std::int64_t SmartAppPresetSheetModel::presetIDForOption(std::string_view option) {
    if (option == "Silent") return FanFeatureCatalogue::kSilent;
    if (option == "Performance") return FanFeatureCatalogue::kPerformance;
    return FanFeatureCatalogue::kBalanced;
}

// Built afresh on each call from the current choices, so a list obtained earlier does not follow a
// later pick.
std::vector<SmartAppPresetSheetModel::Rule> SmartAppPresetSheetModel::rules() const {
    return {
        {"Final Cut Pro", "com.apple.FinalCut", selectedPreset_, restorePreset_, true},
        {"Xcode", "com.apple.dt.Xcode", "Performance", "Balanced", false},
        {"LM Studio", "ai.lmstudio.app", "Performance", "Silent", false},
    };
}

void SmartAppPresetSheetModel::setSelectedPreset(const std::string& option) {
    if (!contains(launchOptions(), option)) return;
    selectedPreset_ = option;
    changed();
}

void SmartAppPresetSheetModel::setRestorePreset(const std::string& option) {
    if (!contains(exitOptions(), option)) return;
    restorePreset_ = option;
    changed();
}

void SmartAppPresetSheetModel::setIncludePreemptive(bool on) {
    includePreemptive_ = on;
    changed();
}

void SmartAppPresetSheetModel::setStatus(std::string text, FanColorToken color) {
    status_ = {std::move(text), color};
    changed();
}

// The daemon's fan configuration has room for one curve and the per-app switch, so the
// launch preset is what goes out (the curve the user chose, not a fixed one); the rest of
// the rule has nowhere to go yet, which the sheet's note says.
void SmartAppPresetSheetModel::saveRule() {
    // Copied because the picker stays usable while the answer is pending; the success text must
    // name the preset that was sent.
    const std::string option = selectedPreset_;
    // Set ahead of setStatus(), whose announcement makes observers read both.
    saving_ = true;
    setStatus(tr("fan.smart_app.status.saving"), FanColorToken::grey);
    // The answer may come at once (nothing could be sent) or on a later turn of the main queue.
    auto answered = [weak = anchor_.weak(), option](const controlcore::FanConfigurationAnswer& answer) {
        Anchor::with(weak, [&](SmartAppPresetSheetModel& self) {
            self.saving_ = false;
            if (!answer.accepted()) return self.setStatus(self.tr("fan.smart_app.save_failure"), FanColorToken::red);
            // Looked up without tr(), which formats with no arguments and so has no way to insert
            // the option.
            const std::string text = self.localizer_.tr("fan.smart_app.save_success", self.lang_);
            self.setStatus(l10n::L10n::format(text, {option}), FanColorToken::green);
        });
    };
    // With no rule set, or nothing sent, no later answer is waited for, so the saving state has to
    // end here.
    if (applyRule_ && applyRule_(presetIDForOption(option), answered)) return;
    saving_ = false;
    setStatus(tr("fan.smart_app.save_failure"), FanColorToken::red);
}

void SmartAppPresetSheetModel::addApp() {
    setStatus(tr("fan.smart_app.add_app_missing_contract"), FanColorToken::orange);
}

}  // namespace quillmar::fanpage
