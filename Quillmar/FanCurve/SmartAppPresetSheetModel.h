#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/FanCurve/FanPageStatus.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::fanpage {

// The per-app fan presets sheet without its widgets. It lists three application rules (the
// preset to run when the application starts and the one to return to when it quits) and a
// pre-emptive cooling switch; only the first rule can be changed. Saving runs the first
// rule's launch preset now, with the per-app presets switch on, through the page's own fan
// apply (so the manager holds what the fans run), and says so only once the daemon took it.
// Nothing is kept once the sheet closes.
class SmartAppPresetSheetModel {
public:
    // Runs a system preset (8, 9 or 10) with the per-app presets switch on; `answered` runs on
    // the main queue with the daemon's answer. False when nothing was sent.
    using ApplyRule =
        std::function<bool(std::int64_t presetID, std::function<void(const controlcore::FanConfigurationAnswer&)>)>;

    struct Rule {
        std::string application;
        std::string bundleIdentifier;
        std::string onLaunch;
        std::string onExit;
        bool editable = false;  // only the first rule follows the pickers
    };

    SmartAppPresetSheetModel(const l10n::Localizer& localizer, std::string lang, ApplyRule applyRule);

    SmartAppPresetSheetModel(const SmartAppPresetSheetModel&) = delete;
    SmartAppPresetSheetModel& operator=(const SmartAppPresetSheetModel&) = delete;

    base::Subscription observe(std::function<void()> handler) const;

    static const std::vector<std::string>& launchOptions();  // "Silent", "Balanced", "Performance"
    static const std::vector<std::string>& exitOptions();    // the same and "Auto"
    // The system preset an option names: 8, 9 or 10; 9 for anything else.
    static std::int64_t presetIDForOption(std::string_view option);

    std::vector<Rule> rules() const;
    const std::string& selectedPreset() const { return selectedPreset_; }
    const std::string& restorePreset() const { return restorePreset_; }
    bool includePreemptive() const { return includePreemptive_; }
    const FanPageStatus& status() const { return status_; }
    bool isSaving() const { return saving_; }

    // A choice outside the option list is ignored.
    void setSelectedPreset(const std::string& option);
    void setRestorePreset(const std::string& option);
    void setIncludePreemptive(bool on);

    void saveRule();
    void addApp();

    std::string tr(std::string_view key) const;

private:
    using Anchor = base::WeakAnchor<SmartAppPresetSheetModel>;

    void setStatus(std::string text, FanColorToken color);
    void changed() { revision_.announce(); }

    const l10n::Localizer& localizer_;
    std::string lang_;
    ApplyRule applyRule_;
    std::string selectedPreset_ = "Performance";
    std::string restorePreset_ = "Balanced";
    bool includePreemptive_ = true;
    FanPageStatus status_;
    bool saving_ = false;
    base::ChangeSignal revision_;

    Anchor anchor_{this};  // last: a late answer stops reaching a closed sheet
};

}  // namespace quillmar::fanpage
