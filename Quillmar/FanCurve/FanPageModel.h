#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/FanCurve/CustomPresetEdit.h"
#include "Quillmar/FanCurve/FanApplyQueue.h"
#include "Quillmar/FanCurve/FanApplyRequest.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "Quillmar/FanCurve/FanCurveGeometry.h"
#include "Quillmar/FanCurve/FanCurveOverviewModel.h"
#include "Quillmar/FanCurve/FanDraftBands.h"
#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/FanPageSelection.h"
#include "Quillmar/FanCurve/FanPageStatus.h"
#include "Quillmar/FanCurve/FanPresetBar.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "shared/FanCurve/CurvePoint.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::fanpage {

// The fan page without its widgets: the operating mode, the preset choice, the curve being
// edited and the user's custom presets, and every action that changes the Mac's fans. The
// widgets draw what this holds and forward the user's input; they observe() it to redraw.
//
// Everything runs on the main queue and nothing here blocks it: a fan configuration goes to
// the daemon through the central state object's queues (at most one at a time, the latest
// winning), and the presets file is read and written on a queue of its own, each action's
// outcome arriving on the main queue as a status line.
class FanPageModel {
public:
    struct Environment {
        platform::DispatchQueue& mainQueue;    // the page's queue: a drag applies one turn later here
        platform::DispatchQueue& presetQueue;  // presets file reads and writes
        controlcore::FanState& fan;            // the central state object's fan settings
        const controlcore::HardwareCapabilityStore& capabilities;
        const base::Published<std::string>& selectedLanguage;
        const l10n::Localizer& localizer;
        FanConfigurationSender& sender;
        const FanPresetStore& presetStore;
        const base::Published<double>& cpuTemperature;  // °C, where the operating marker sits
        // Renews what the system's own fan control was seen to do; run each time the page shows.
        std::function<void()> refreshMacOSFanCurveAnalysis{};
        // What the app's start-up load of the presets file found: the page's first load takes
        // it instead of reading the file again, so a damaged file it moved aside is reported.
        std::optional<FanPresetStore::LoadResult> presetsAtStart{};
        // Whether the daemon answers; none: taken as answering.
        const controlcore::DaemonConnectionState* connection = nullptr;
    };

    // The page keeps this many custom presets at most; a further one is refused, not made
    // room for by dropping an old one.
    static constexpr std::size_t kCustomPresetLimit = 3;

    explicit FanPageModel(Environment environment);

    FanPageModel(const FanPageModel&) = delete;
    FanPageModel& operator=(const FanPageModel&) = delete;

    // Runs `handler` after every change of the page's state or of what it derives from
    // (hardware profile, language). Keep the subscription while the page is open.
    base::Subscription observe(std::function<void()> handler) const;

    // --- State -------------------------------------------------------------------------------
    std::int64_t selectedFanMode() const { return selection_.selectedFanMode; }
    std::int64_t selectedPreset() const { return selection_.selectedPreset; }
    const std::optional<shared::Uuid>& selectedCustomPresetID() const { return selection_.selectedCustomPresetID; }
    const FanDraftBands& bands() const { return selection_.bands; }
    const FanPageSelection& selection() const { return selection_; }
    const std::string& customPresetName() const { return customPresetName_; }
    const std::vector<fancurve::FanCurveSettings>& customPresets() const { return customPresets_; }
    // Feature rows' switches by feature id (4, 5, 6, 7, 12, 13, 14 start off).
    bool toggle(std::int64_t id) const;
    bool showSmartAppSheet() const { return showSmartAppSheet_; }
    bool showCalibrationSheet() const { return showCalibrationSheet_; }
    const FanPageStatus& applyStatus() const { return applyStatus_; }
    // The status line as the page shows it: why nothing can be applied while the daemon does
    // not answer, else the outcome of the last action.
    FanPageStatus shownStatus() const;
    // Why the fans are not under the curve the daemon holds, in its terms; empty when they are
    // (or nothing is known yet). The fan state's verdict, which every page shares.
    const std::string& hardwareRefusal() const;
    // The fans are not under the curve the daemon runs (its newest decision failed), and no
    // apply is on its way that may change it.
    bool selectedModeNotApplied() const { return !isApplying() && env_.fan.curveVerdict.value().refused(); }
    // While the page is shown, the daemon's newest curve decision is read this often, so a
    // curve the hardware does not take shows within one refresh.
    static constexpr std::chrono::seconds kRefreshInterval{2};
    // The daemon does not answer: nothing can be applied.
    bool daemonOutage() const { return env_.connection && env_.connection->isOutage(); }
    // A fan configuration is on its way to the daemon.
    bool isApplying() const { return applies_.isApplying(); }
    // Preset file work is queued or running.
    bool isUpdatingPresets() const { return presetWorkInFlight_ > 0; }

    // --- Derived -----------------------------------------------------------------------------
    bool fanControlsExecutable() const;  // every action does nothing while false
    bool fanControlsPresented() const;   // the page is dimmed while false
    bool isMacOSDefault() const { return selection_.selectedFanMode == FanFeatureCatalogue::kMacOSDefault; }
    std::string specTitle(std::int64_t id) const;
    std::string activePresetTitle() const;
    std::vector<uikit::FeatureSpec> visibleFeatureSpecs() const;
    FanPresetBar presetBar() const;
    FanCurveOverviewModel overview() const { return FanCurveOverviewModel(*this, cpuTemperature()); }
    std::vector<CurveAnchor> curveAnchors() const { return CurveHandleRules::anchors(selection_.bands); }
    std::string language() const { return env_.selectedLanguage.value(); }
    const l10n::Localizer& localizer() const { return env_.localizer; }
    // `key` in the page's language.
    std::string tr(std::string_view key) const;
    double cpuTemperature() const { return env_.cpuTemperature.value(); }
    // Runs `handler` whenever the CPU temperature changes (only the chart's marker moves).
    base::Subscription observeTemperature(std::function<void()> handler) const;

    // --- Input -------------------------------------------------------------------------------
    void setCustomPresetName(std::string name);
    void setToggle(std::int64_t id, bool on);
    void setShowSmartAppSheet(bool shown);
    void setShowCalibrationSheet(bool shown);
    // A mode card: selects it, then applies it (also when it was selected already).
    void selectOperatingMode(std::int64_t id);
    // A drag change of a handle, as raw values or as a location in a chart of that size: the
    // band follows within its limits and the curve is applied one main-queue turn later.
    void dragHandle(CurveHandle handle, double temperature, double fanPercent);
    void dragHandle(CurveHandle handle, FanCurveGeometry::Point location, FanCurveGeometry::Size chart);
    // The arrow keys on a focused handle: the point moves by whole steps within the same limits
    // as a drag. A step the limits refuse changes nothing and sends nothing.
    void stepHandle(CurveHandle handle, double temperatureStep, double fanPercentStep);

    // --- Fan actions -------------------------------------------------------------------------
    void applyOperatingMode(std::int64_t id);  // 2: the selected system preset; 1: back to macOS
    void applyPreset(std::int64_t id);         // a system preset, in curve control
    void applyLiveDraftCurveFromTop();         // the edited curve, not saved
    void applyCustomPreset(const fancurve::FanCurveSettings& preset);
    // The page's appearance: selection and curve from the manager, custom presets reloaded.
    void syncSelectionFromManager();
    // Each time the page is shown: the system's fan analysis renewed, then the selection synced
    // and the daemon's curve decisions followed until it is hidden.
    void pageAppeared();
    void pageDisappeared();
    // Reads the daemon's newest curve decision (one read at a time).
    void refreshHardwareVerdict();
    // The per-app presets sheet's rule: that system preset (8, 9 or 10) in curve control, with
    // the per-app presets switch on. `answered` hears how the daemon took it. False when
    // nothing was sent (no safe fan control).
    bool applySmartAppRule(std::int64_t presetID,
                           std::function<void(const controlcore::FanConfigurationAnswer&)> answered);

    // --- Custom presets ----------------------------------------------------------------------
    void saveDraftPresetFromTop();
    void updateSelectedCustomPresetFromTop();
    void deleteSelectedCustomPresetFromTop();
    void removeCustomPreset(const fancurve::FanCurveSettings& preset);
    void reloadCustomPresets();
    // The selected custom preset while it is listed, else the one the name field names.
    std::optional<fancurve::FanCurveSettings> selectedOrNamedCustomPreset() const;

    // --- Curve helpers -----------------------------------------------------------------------
    // 10 performance, 8 silent, anything else balanced.
    static const fancurve::FanCurveSettings& systemPresetFor(std::int64_t id);
    // The id of that preset: 8 or 10 as given, 9 for anything else.
    static std::int64_t systemPresetIDFor(std::int64_t id);
    // Whether a preset keeps a curve of its own for the right fan (one that differs in shape).
    static bool hasSeparateRightCurve(const fancurve::FanCurveSettings& preset);
    // The editor's five-point form: points at least 3 °C apart.
    static std::vector<fancurve::CurvePoint> normalizedCurvePoints(const std::vector<fancurve::CurvePoint>& points);
    void syncDraftControls(const fancurve::FanCurveSettings& curve);
    // The handles' bands of a curve in the editor's five-point form.
    static FanDraftBands draftBandsOf(const fancurve::FanCurveSettings& curve);
    fancurve::FanCurveSettings makeDraftCurve(const std::string& name) const;

private:
    using Anchor = base::WeakAnchor<FanPageModel>;

    FanPageSelection managerSelection() const;
    // Syncs again when the manager's fan state changed while the page was shown and untouched.
    void followManager();

    // What an edit of the presets file came to, handed from the preset queue to the main queue.
    struct PresetOutcome {
        CustomPresetEdit edit;
        CustomPresetEdit::Result result = CustomPresetEdit::Result::done;
        bool saveFailed = false;
        FanPresetStore::LoadResult stored;  // the file after the edit
        FanPresetStore::LoadResult::Damage damage = FanPresetStore::LoadResult::Damage::none;
        std::filesystem::path damagedFile;  // where a damaged file met on the way was kept
    };

    void applyFanSelection(controlcore::FanMode mode, const fancurve::FanCurveSettings& curve,
                           const std::string& presetName, const std::string& statusLabel);
    void submit(controlcore::FanMode mode, const fancurve::FanCurveSettings& curve, const std::string& presetName,
                FanApplyRequest::Kind kind, const std::string& statusLabel);
    void submit(FanApplyRequest request);
    void applyFinished(const FanApplyRequest& request, const controlcore::FanConfigurationAnswer& answer);
    std::string failureText(const FanApplyRequest& request, const controlcore::FanConfigurationAnswer& answer) const;

    void editPresets(CustomPresetEdit edit);
    void presetsEdited(const PresetOutcome& outcome);
    void presetEditDone(CustomPresetEdit::Kind kind, const fancurve::FanCurveSettings& subject);
    void afterReload(std::function<void()> then);
    void takeLoadedPresets(const FanPresetStore::LoadResult& result);
    void reportDamage(FanPresetStore::LoadResult::Damage damage, const std::filesystem::path& damagedFile);
    bool refusedByName(const std::string& name);
    std::int64_t presetIDForActiveCurve() const;

    std::string named(std::string_view key, std::string_view name) const;
    void setStatus(std::string text, FanColorToken color);
    // Sets the status and shows it at once, as a refusal of the user's request does.
    void reportStatus(std::string text, FanColorToken color);
    void changed();

    Environment env_;
    FanPageSelection selection_;
    std::string customPresetName_;
    std::vector<fancurve::FanCurveSettings> customPresets_;
    std::map<std::int64_t, bool> toggles_;
    bool showSmartAppSheet_ = false;
    bool showCalibrationSheet_ = false;
    FanPageStatus applyStatus_;
    int presetWorkInFlight_ = 0;
    // Counts the actions that change the selection, so that a reload finishing later knows
    // whether the selection it would set is still the one the user last saw made.
    std::uint64_t selectionGeneration_ = 0;
    // The count at the last sync from the manager: equal while the user has not acted since.
    std::uint64_t syncedGeneration_ = 0;
    // The manager's mode and curve, followed while the page is shown.
    std::vector<base::Subscription> managerWatch_;

    base::ChangeSignal revision_;
    std::vector<base::Subscription> watching_;
    FanApplyQueue applies_;
    bool verdictReadInFlight_ = false;
    platform::RepeatingTimer verdictTimer_;

    Anchor anchor_{this};  // last: queued work stops reaching this once it goes
};

}  // namespace quillmar::fanpage
