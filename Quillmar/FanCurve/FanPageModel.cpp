/*
 * Turns what the user does on the fan page into curve requests for the daemon, and the answers
 * back into the selection and the status line. An action changes selection_, then submit() copies
 * it into a request for applies_; the answer returns through applyFinished(), which reports
 * success or restores the last confirmed selection. selectionGeneration_ rises as the selection
 * changes, so a late preset reload or a manager update can tell that the page has moved on. Preset
 * files are read and written on presetQueue, and their results reach the members only through
 * mainQueue.
 */
#include "Quillmar/FanCurve/FanPageModel.h"

#include <utility>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/PresetNames.h"
#include "Quillmar/L10n/L10n.h"
#include "shared/FanCurve/CurveNormalForm.h"

namespace quillmar::fanpage {

using controlcore::FanConfigurationAnswer;
using controlcore::FanMode;
using fancurve::CurvePoint;
using fancurve::FanCurveSettings;
using Catalogue = FanFeatureCatalogue;

// applyStatus_ already reads the localizer and the language through env_, so env_ has to stay
// declared ahead of it in the class: members are initialised in the order of declaration.
FanPageModel::FanPageModel(Environment environment)
    : env_(environment),
      toggles_{{4, false}, {5, false}, {6, false}, {7, false}, {12, false}, {13, false}, {14, false}},
      applyStatus_{env_.localizer.tr("fan.status.default", env_.selectedLanguage.value()), FanColorToken::grey},
      applies_(env_.fan, env_.sender,
               [this](const FanApplyRequest& request, const FanConfigurationAnswer& answer) {
                   applyFinished(request, answer);
               }),
      verdictTimer_(env_.mainQueue, kRefreshInterval, [this] { refreshHardwareVerdict(); }) {
    // The starting selection counts as confirmed, so that a first apply that fails has something
    // to return to.
    applies_.confirmPresentState(selection_);
    // None of these handlers copies a value: the derived values read their sources afresh, so a
    // change there needs no more than a redraw.
    watching_.push_back(env_.capabilities.profile.subscribe([this](const auto&) { changed(); }));
    watching_.push_back(env_.capabilities.isLoaded.subscribe([this](const auto&) { changed(); }));
    watching_.push_back(env_.selectedLanguage.subscribe([this](const auto&) { changed(); }));
    // Another page's readback may be the first to learn what the fans did.
    watching_.push_back(env_.fan.curveVerdict.subscribe([this](const auto&) { changed(); }));
    if (env_.connection) {
        watching_.push_back(env_.connection->daemonAvailable.subscribe([this](const auto&) { changed(); }));
        watching_.push_back(env_.connection->runtimeLastCheckedAt.subscribe([this](const auto&) { changed(); }));
    }
}

// Works the line out at each call and leaves applyStatus_ untouched, so the stored text shows
// again once the overriding condition has ended. The order of the tests is the order of rank:
// outage, curve not taken, waiting for the fans, then the stored status.
FanPageStatus FanPageModel::shownStatus() const {
    if (daemonOutage()) return {tr("daemon_outage.control_reason"), FanColorToken::orange};
    // An apply on its way says so; once answered, a curve the fans did not take outranks the
    // daemon's "ok", and its "ok" is no more than that until the fans are seen to follow. The
    // daemon's own terms stay in its log.
    if (selectedModeNotApplied()) {
        // The machine's own reason, where it gave one in plain words (a driver that does not
        // allow control), so the user knows what would change it; the daemon's codes stay in
        // its log.
        const auto& reason = env_.fan.curveVerdict.value().shownReason();
        if (reason.empty()) return {tr("fan.status.not_in_force"), FanColorToken::red};
        return {tr("fan.status.not_in_force") + "\n" + l10n::L10n::format(tr("hardware.refusal.reason"), {reason}),
                FanColorToken::red};
    }
    // The test goes by colour: a red or orange message passes as it stands, while any green one is
    // held back until the verdict is in force, the text of a saved preset included. Under macOS
    // default there is no curve to wait for.
    if (applyStatus_.color == FanColorToken::green && !isApplying() && !isMacOSDefault() &&
        !env_.fan.curveVerdict.value().inForce())
        return {tr("fan.status.awaiting_fans"), FanColorToken::grey};
    return applyStatus_;
}

// Returns a reference, hence the static empty string for the case without a refusal. Otherwise it
// refers into the fan state's verdict, so a caller that keeps the text beyond the next verdict
// must copy it.
const std::string& FanPageModel::hardwareRefusal() const {
    static const std::string none;
    const auto& verdict = env_.fan.curveVerdict.value();
    return verdict.refused() ? verdict.reason : none;
}

// Runs when the page appears, after an accepted apply and at each tick of verdictTimer_. One read
// at a time: a call made while another is under way is dropped.
void FanPageModel::refreshHardwareVerdict() {
    if (verdictReadInFlight_) return;
    verdictReadInFlight_ = true;
    env_.sender.readLatestFanDecision([weak = anchor_.weak()](const std::optional<shared::EvidenceEvent>& decision) {
        Anchor::with(weak, [&](FanPageModel& self) {
            // Cleared before the test for an empty answer; otherwise one unanswered read would
            // block all later ones.
            self.verdictReadInFlight_ = false;
            // No answer changes nothing: the outage has its own notice.
            if (!decision) return;
            // The daemon's own newest decision decides, whatever this copy of the app last sent:
            // the curve it runs may have come from elsewhere, and a return to the system's
            // control ends a refusal. The fan state announces a change.
            self.env_.fan.noteFanDecision(*decision);
        });
    });
}

base::Subscription FanPageModel::observeTemperature(std::function<void()> handler) const {
    // Published at every sensor pass, mostly unchanged: only a change is worth a redraw.
    return env_.cpuTemperature.subscribe(
        [handler = std::move(handler), last = std::optional<double>()](const double& value) mutable {
            // last starts out empty and an empty optional equals no value, so the first reading
            // gets through. Readings of 61.0, 61.0 and 61.5 call the handler twice. Each
            // subscription holds its own last.
            if (last == value) return;
            last = value;
            handler();
        });
}

base::Subscription FanPageModel::observe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

// Observers are not told what changed; they read the derived values again. Code that changes
// several members therefore calls this once it is done with them.
void FanPageModel::changed() {
    revision_.announce();
}

// ---------------------------------------------------------------------------------------------
// Derived values.

bool FanPageModel::toggle(std::int64_t id) const {
    // An id without an entry reads as off and is not added by asking; setToggle() does add it.
    auto found = toggles_.find(id);
    return found != toggles_.end() && found->second;
}

// The gate that the fan and preset actions test before they change anything. Those that run later
// or call one another test it again, because the daemon may have gone in between.
bool FanPageModel::fanControlsExecutable() const {
    return env_.capabilities.profile.value().supportsSafeFanControl && !daemonOutage();
}

// Presented is weaker than executable: the controls stay visible until the profile has loaded, and
// an outage does not hide them.
bool FanPageModel::fanControlsPresented() const {
    return !env_.capabilities.isLoaded.value() || env_.capabilities.profile.value().supportsSafeFanControl;
}

std::string FanPageModel::specTitle(std::int64_t id) const {
    return Catalogue::specTitle(id, env_.localizer, language());
}

// A custom id whose preset is no longer in the list falls through to the catalogue's title for
// selectedPreset.
std::string FanPageModel::activePresetTitle() const {
    if (isMacOSDefault()) return tr("fan.mode.macos_default.short");
    if (selection_.selectedCustomPresetID)
        if (auto preset = PresetNames::withID(customPresets_, *selection_.selectedCustomPresetID)) return preset->name;
    return specTitle(selection_.selectedPreset);
}

std::vector<uikit::FeatureSpec> FanPageModel::visibleFeatureSpecs() const {
    return Catalogue::makeSpecs(language());
}

FanPresetBar FanPageModel::presetBar() const {
    return FanPresetBar({activePresetTitle(), isMacOSDefault(), selection_.selectedPreset, customPresetName_,
                         customPresets_, selection_.selectedCustomPresetID},
                        env_.localizer, language());
}

std::string FanPageModel::tr(std::string_view key) const {
    return env_.localizer.tr(key, language());
}

std::string FanPageModel::named(std::string_view key, std::string_view name) const {
    return l10n::L10n::format(tr(key), {name});
}

// Does not announce, for callers that have more to change before the redraw. reportStatus() is the
// variant for paths that end with the message.
void FanPageModel::setStatus(std::string text, FanColorToken color) {
    applyStatus_ = {std::move(text), color};
}

void FanPageModel::reportStatus(std::string text, FanColorToken color) {
    setStatus(std::move(text), color);
    changed();
}

// ---------------------------------------------------------------------------------------------
// Input.

void FanPageModel::setCustomPresetName(std::string name) {
    customPresetName_ = std::move(name);
    changed();
}

void FanPageModel::setToggle(std::int64_t id, bool on) {
    toggles_[id] = on;
    changed();
}

void FanPageModel::setShowSmartAppSheet(bool shown) {
    showSmartAppSheet_ = shown;
    changed();
}

void FanPageModel::setShowCalibrationSheet(bool shown) {
    showCalibrationSheet_ = shown;
    changed();
}

// applyOperatingMode() never writes selectedFanMode itself, so it is set here first; otherwise the
// request would carry the old mode in its copy of the selection.
void FanPageModel::selectOperatingMode(std::int64_t id) {
    if (!fanControlsExecutable()) return;
    selection_.selectedFanMode = id;
    ++selectionGeneration_;
    changed();
    applyOperatingMode(id);
}

// The new generation marks the page as touched, which keeps followManager() from replacing the
// dragged bands with the curve that still runs.
void FanPageModel::dragHandle(CurveHandle handle, double temperature, double fanPercent) {
    if (!fanControlsExecutable() || isMacOSDefault()) return;
    CurveHandleRules::update(selection_.bands, handle, temperature, fanPercent);
    ++selectionGeneration_;
    changed();
    // One turn later, so the apply reads the bands this change has just written.
    env_.mainQueue.async(
        [weak = anchor_.weak()] { Anchor::with(weak, [](FanPageModel& self) { self.applyLiveDraftCurveFromTop(); }); });
}

// Tries the move on a copy first. A step that the handle rules turn into no change ends here and
// sends no curve to the daemon; otherwise dragHandle() repeats the same move on the unchanged
// bands and gets the same result.
void FanPageModel::stepHandle(CurveHandle handle, double temperatureStep, double fanPercentStep) {
    const CurveAnchor at = CurveHandleRules::anchorOf(selection_.bands, handle);
    FanDraftBands moved = selection_.bands;
    CurveHandleRules::update(moved, handle, at.temperature + temperatureStep, at.fanPercent + fanPercentStep);
    if (moved == selection_.bands) return;
    dragHandle(handle, at.temperature + temperatureStep, at.fanPercent + fanPercentStep);
}

void FanPageModel::dragHandle(CurveHandle handle, FanCurveGeometry::Point location, FanCurveGeometry::Size chart) {
    const auto values = FanCurveGeometry::valuesAt(location, chart);
    dragHandle(handle, values.temperature, values.fanPercent);
}

// ---------------------------------------------------------------------------------------------
// Fan actions.

std::int64_t FanPageModel::systemPresetIDFor(std::int64_t id) {
    // Must stay in step with systemPresetFor(): one gives the id the menu checks, the other the
    // curve that is sent. From macOS default, kNoPreset (11) becomes kBalanced (9) here and the
    // balanced curve there; kCustomPreset (12) goes the same way.
    if (id == Catalogue::kPerformance || id == Catalogue::kSilent) return id;
    return Catalogue::kBalanced;
}

const FanCurveSettings& FanPageModel::systemPresetFor(std::int64_t id) {
    if (id == Catalogue::kPerformance) return FanCurveSettings::defaultPerformance();
    if (id == Catalogue::kSilent) return FanCurveSettings::defaultSilent();
    return FanCurveSettings::defaultBalanced();
}

// Expects selectedFanMode to be set already. An id other than the two handled here sends nothing:
// it only drops the custom preset and redraws.
void FanPageModel::applyOperatingMode(std::int64_t id) {
    if (!fanControlsExecutable()) return;
    selection_.selectedCustomPresetID.reset();
    if (id == Catalogue::kCurveControl) {
        // The preset that runs is the one the menu checks: coming from macOS default (no
        // preset) or a custom curve, that is the balanced one.
        const FanCurveSettings& preset = systemPresetFor(selection_.selectedPreset);
        selection_.selectedPreset = systemPresetIDFor(selection_.selectedPreset);
        applyFanSelection(FanMode::manual, preset, preset.name, tr("feature.fan.quillmar_curve_control"));
    } else if (id == Catalogue::kMacOSDefault) {
        // Handing the fans back changes only who drives them: the curves the user set, the
        // right fan's own included, stay stored for the next time the curve takes over.
        selection_.selectedPreset = Catalogue::kNoPreset;
        const auto& fan = env_.fan;
        FanApplyRequest request{.mode = FanMode::automatic,
                                .curve = fan.currentCurve,
                                .presetName = "macos_default",
                                .kind = FanApplyRequest::Kind::named,
                                .statusLabel = tr("state.macos_default")};
        if (!fan.isUnifiedFanControl.value()) request.rightCurve = fan.currentCurveRight.value();
        // Has to come before submit(), which copies selection_ with its bands into the request.
        syncDraftControls(request.curve);
        submit(std::move(request));
    }
    changed();
}

// Choosing a preset under macOS default also hands control to the curve. The id should be that of
// a system preset, since systemPresetFor() gives the balanced curve for any it does not know.
void FanPageModel::applyPreset(std::int64_t id) {
    if (!fanControlsExecutable()) return;
    selection_.selectedCustomPresetID.reset();
    selection_.selectedPreset = id;
    if (selection_.selectedFanMode == Catalogue::kMacOSDefault) selection_.selectedFanMode = Catalogue::kCurveControl;
    const FanCurveSettings& preset = systemPresetFor(id);
    applyFanSelection(FanMode::manual, preset, preset.name, specTitle(id));
}

// Sends the handles' curve to the fans without storing a preset. It runs one turn after the drag
// that queued it, so the gate is tested again. Without a typed name the curve is called "Live
// Curve".
void FanPageModel::applyLiveDraftCurveFromTop() {
    if (!fanControlsExecutable()) return;
    const std::string trimmed = PresetNames::trimmed(customPresetName_);
    const FanCurveSettings draft = makeDraftCurve(trimmed.empty() ? "Live Curve" : trimmed);
    // A selected preset stays selected although the dragged curve now differs from the stored one,
    // so that an update can still be aimed at it. Only when the selection is empty or no longer
    // listed does the typed name decide, and a name that matches nothing leaves no preset
    // selected.
    const bool selectedStillListed =
        selection_.selectedCustomPresetID && PresetNames::withID(customPresets_, *selection_.selectedCustomPresetID);
    if (!selectedStillListed) {
        auto byName = PresetNames::withName(customPresets_, trimmed);
        selection_.selectedCustomPresetID = byName ? std::optional(byName->id) : std::nullopt;
    }
    selection_.selectedPreset = Catalogue::kCustomPreset;
    selection_.selectedFanMode = Catalogue::kCurveControl;
    submit(FanMode::manual, draft, draft.name, FanApplyRequest::Kind::live, draft.name);
}

void FanPageModel::applyCustomPreset(const FanCurveSettings& preset) {
    if (!fanControlsExecutable()) return;
    selection_.selectedCustomPresetID = preset.id;
    selection_.selectedPreset = Catalogue::kCustomPreset;
    selection_.selectedFanMode = Catalogue::kCurveControl;
    // The name field follows the preset, so a later drag or update carries this name rather than
    // one typed earlier.
    customPresetName_ = preset.name;
    syncDraftControls(preset);
    FanApplyRequest request{.mode = FanMode::manual,
                            .curve = preset,
                            .presetName = preset.name,
                            .kind = FanApplyRequest::Kind::custom,
                            .statusLabel = preset.name};
    // A preset that keeps its own curve for the right fan runs it there.
    if (hasSeparateRightCurve(preset)) {
        // The right curve is a copy of the whole preset with only its points replaced, so it goes
        // out under the same name and id as the left one.
        request.rightCurve = preset;
        request.rightCurve->points = preset.rightPoints;
    }
    submit(std::move(request));
}

// True means only that the request was handed over; the daemon's decision comes through answered.
// On false nothing was sent, the selection is unchanged and answered is dropped without a call.
bool FanPageModel::applySmartAppRule(std::int64_t presetID,
                                     std::function<void(const FanConfigurationAnswer&)> answered) {
    if (!fanControlsExecutable()) return false;
    selection_.selectedCustomPresetID.reset();
    selection_.selectedPreset = presetID;
    selection_.selectedFanMode = Catalogue::kCurveControl;
    const FanCurveSettings& preset = systemPresetFor(presetID);
    syncDraftControls(preset);
    submit({.mode = FanMode::manual,
            .curve = preset,
            .presetName = preset.name,
            .kind = FanApplyRequest::Kind::perApp,
            .statusLabel = specTitle(presetID),
            .smartAppPreset = true,
            .onAnswer = std::move(answered)});
    return true;
}

bool FanPageModel::hasSeparateRightCurve(const FanCurveSettings& preset) {
    // Covers both an empty right list and one of another length, and the return tells them apart.
    // No right points means no separate curve; 4 right points against 5 left ones cannot be the
    // same curve, so the answer is true without a comparison.
    if (preset.rightPoints.empty() || preset.rightPoints.size() != preset.points.size()) {
        return !preset.rightPoints.empty();
    }
    for (std::size_t i = 0; i < preset.points.size(); ++i) {
        // Equal lengths are compared pair by pair and exactly. Right points that all repeat the
        // left ones give false, while a single pair such as 65 degrees at 45 percent against 65 at
        // 50 gives true.
        if (preset.points[i].temperature != preset.rightPoints[i].temperature ||
            preset.points[i].fanPercent != preset.rightPoints[i].fanPercent)
            return true;
    }
    return false;
}

void FanPageModel::applyFanSelection(FanMode mode, const FanCurveSettings& curve, const std::string& presetName,
                                     const std::string& statusLabel) {
    if (!fanControlsExecutable()) return;
    // The bands must show the new curve before submit() takes its copy of the selection, or the
    // request would carry the previous handles.
    syncDraftControls(curve);
    submit(mode, curve, presetName, FanApplyRequest::Kind::named, statusLabel);
}

// Builds a request without a right curve; callers that have one fill in the request themselves.
void FanPageModel::submit(FanMode mode, const FanCurveSettings& curve, const std::string& presetName,
                          FanApplyRequest::Kind kind, const std::string& statusLabel) {
    submit({.mode = mode, .curve = curve, .presetName = presetName, .kind = kind, .statusLabel = statusLabel});
}

// Callers finish selection_ first: the copy made here travels with the request, and later changes
// to the page do not reach it. The raised generation also keeps followManager() away from the
// user's choice.
void FanPageModel::submit(FanApplyRequest request) {
    ++selectionGeneration_;
    request.selection = selection_;
    // The daemon may take seconds to answer: the page says at once that the change is on its way.
    setStatus(tr("fan.status.applying"), FanColorToken::grey);
    // Comes after the status is set, so that even an answer given during this call would not be
    // overwritten by the "applying" text.
    applies_.submit(std::move(request));
    changed();
}

// On success selection_ is left alone, as the user may have moved on since the request was made.
// On failure the whole selection, bands included, goes back to the confirmed one.
void FanPageModel::applyFinished(const FanApplyRequest& request, const FanConfigurationAnswer& answer) {
    using Kind = FanApplyRequest::Kind;
    if (answer.accepted()) {
        switch (request.kind) {
            case Kind::named:
                setStatus(named("fan.status.apply_success_named", request.statusLabel), FanColorToken::green);
                break;
            case Kind::live:
                setStatus(tr("fan.status.live_apply_success"), FanColorToken::green);
                break;
            case Kind::custom:
                setStatus(named("fan.status.custom_apply_success", request.statusLabel), FanColorToken::green);
                break;
            case Kind::perApp:
                setStatus(named("fan.smart_app.page_applied", request.statusLabel), FanColorToken::green);
                break;
        }
        // The daemon stored it; whether the fans follow shows in its next decisions.
        env_.fan.forgetCurveVerdict();
        // Asks at once instead of waiting for the timer. The old verdict is dropped first, so that
        // a decision about the previous curve does not vouch for this one.
        refreshHardwareVerdict();
    } else {
        // The manager is back on what the daemon runs; the page shows that again too.
        selection_ = applies_.confirmed().selection;
        // The restored selection counts as a new state, so a preset reload begun earlier will not
        // write its match over it.
        ++selectionGeneration_;
        setStatus(failureText(request, answer), FanColorToken::red);
    }
    changed();
}

std::string FanPageModel::failureText(const FanApplyRequest& request, const FanConfigurationAnswer& answer) const {
    const std::string failure = request.kind == FanApplyRequest::Kind::live
                                    ? tr("fan.status.live_apply_failure")
                                    : named("fan.status.apply_failure_named", request.statusLabel);
    // A daemon that did not answer said nothing: no "answered" sentence around its silence.
    if (answer.outcome == FanConfigurationAnswer::Outcome::unreachable)
        return l10n::L10n::format(tr("fan.status.daemon_silent"), {failure});
    // Only a refusal with a message has daemon text to quote. A refusal with an empty message, or
    // any other outcome left at this point, gets the plain failure sentence.
    if (answer.outcome != FanConfigurationAnswer::Outcome::refused || answer.message.empty()) return failure;
    return l10n::L10n::format(tr("fan.status.daemon_answer"), {failure, answer.message});
}

// The subscriptions to the manager are cleared before they are made anew, so a second appearance
// without a disappearance does not double them.
void FanPageModel::pageAppeared() {
    if (env_.refreshMacOSFanCurveAnalysis) env_.refreshMacOSFanCurveAnalysis();
    syncSelectionFromManager();
    // What the manager holds may come after the page shows (the daemon's settings are read as
    // the app starts) or change from elsewhere (the dashboard's hand-back): a page the user has
    // not touched since it was synced follows it, rather than showing the system in control
    // while a curve drives the fans.
    managerWatch_.clear();
    managerWatch_.push_back(env_.fan.fanMode.subscribe([this](const auto&) { followManager(); }));
    managerWatch_.push_back(env_.fan.currentCurve.subscribe([this](const auto&) { followManager(); }));
    refreshHardwareVerdict();
    verdictTimer_.start(kRefreshInterval);
}

// Ends only what pageAppeared() began. The subscriptions in watching_ stay, and an apply under way
// still finishes and updates the selection while the page is hidden.
void FanPageModel::pageDisappeared() {
    managerWatch_.clear();
    verdictTimer_.stop();
}

void FanPageModel::followManager() {
    // A choice of the user's, or an apply on its way, stands until the manager answers it.
    if (selectionGeneration_ != syncedGeneration_ || applies_.isApplying()) return;
    // Without this test a publication that changes nothing for the page would still start a sync,
    // and with it a reload of the presets.
    if (managerSelection() == selection_) return;
    syncSelectionFromManager();
}

// The selection the manager's fan state stands for: its mode, the preset of its curve and the
// curve's points as the handles' bands.
FanPageSelection FanPageModel::managerSelection() const {
    const auto& fan = env_.fan;
    const bool manual = fan.fanMode.value() == FanMode::manual;
    // Starts from the page's own selection, so fields not written below compare equal in
    // followManager() and only what the manager says can make a difference.
    FanPageSelection selection = selection_;
    selection.selectedPreset = manual ? presetIDForActiveCurve() : Catalogue::kNoPreset;
    if (manual) {
        const auto preset = PresetNames::withName(customPresets_, fan.currentCurve.value().name);
        selection.selectedCustomPresetID = preset ? std::optional(preset->id) : std::nullopt;
    } else {
        selection.selectedCustomPresetID.reset();
    }
    selection.selectedFanMode = manual ? Catalogue::kCurveControl : Catalogue::kMacOSDefault;
    // Taken in both modes: under macOS default the handles still show the curve that is stored for
    // later.
    selection.bands = draftBandsOf(fan.currentCurve.value());
    return selection;
}

void FanPageModel::syncSelectionFromManager() {
    const auto& fan = env_.fan;
    const bool manual = fan.fanMode.value() == FanMode::manual;
    const std::string curveName = fan.currentCurve.value().name;
    // Holds the curve's name as it was at the sync but reads customPresets_ when called, which is
    // after the reload has filled the list.
    auto customOfCurve = [this, curveName]() -> std::optional<shared::Uuid> {
        auto preset = PresetNames::withName(customPresets_, curveName);
        return preset ? std::optional(preset->id) : std::nullopt;
    };

    selection_ = managerSelection();
    // Equal counters mean an untouched page. A later action raises only selectionGeneration_, and
    // followManager() then stays out until the next sync makes the two equal again.
    const std::uint64_t generation = ++selectionGeneration_;
    syncedGeneration_ = generation;
    applies_.confirmPresentState(selection_);
    changed();

    // The custom presets arrive from the file later; unless the user has acted meanwhile, the
    // active curve is then matched against them by name.
    afterReload([this, generation, manual, customOfCurve] {
        // If the generation has moved on, the user's newer choice stands. Under the system's
        // control there is no active curve to match.
        if (selectionGeneration_ != generation || !manual) return;
        selection_.selectedCustomPresetID = customOfCurve();
        // The selection has just gained its preset id, so it is confirmed again; a failed apply
        // would otherwise bring back the one without it. The redraw follows in afterReload().
        applies_.confirmPresentState(selection_);
    });
}

// A curve that is none of the system presets is a custom one, whether or not a preset of its
// name is still stored; it never shows as the balanced preset.
std::int64_t FanPageModel::presetIDForActiveCurve() const {
    // Goes by name alone and ignores the points. A curve called "Live Curve" is thus
    // kCustomPreset, provided that no system preset bears that name.
    const std::string& name = env_.fan.currentCurve.value().name;
    if (name == FanCurveSettings::defaultSilent().name) return Catalogue::kSilent;
    if (name == FanCurveSettings::defaultPerformance().name) return Catalogue::kPerformance;
    if (name == FanCurveSettings::defaultBalanced().name) return Catalogue::kBalanced;
    return Catalogue::kCustomPreset;
}

// ---------------------------------------------------------------------------------------------
// Curve helpers.

std::vector<CurvePoint> FanPageModel::normalizedCurvePoints(const std::vector<CurvePoint>& points) {
    // draftBandsOf() reads indexes 1 to 3 of the result without a check, so whatever is returned
    // here must have at least four points.
    return fancurve::CurveNormalForm::fivePoints(points, fancurve::CurveNormalForm::kEditorRise);
}

void FanPageModel::syncDraftControls(const FanCurveSettings& curve) {
    selection_.bands = draftBandsOf(curve);
}

// Only the three inner points become movable bands; the ends are fixed at 0/0 and 100/100.
// Normalised points (0,0), (45,20), (65,45), (85,80), (100,100) give current 45/20, work 65/45 and
// high 85/80. makeDraftCurve() is the way back and puts in the same ends.
FanDraftBands FanPageModel::draftBandsOf(const FanCurveSettings& curve) {
    const auto points = normalizedCurvePoints(curve.points);
    FanDraftBands b;
    b.lowBandTemperature = 0;
    b.lowBandFanPercent = 0;
    b.currentBandTemperature = points[1].temperature;
    b.currentBandFanPercent = points[1].fanPercent;
    b.workBandTemperature = points[2].temperature;
    b.workBandFanPercent = points[2].fanPercent;
    b.highBandTemperature = points[3].temperature;
    b.highBandFanPercent = points[3].fanPercent;
    b.maxBandTemperature = 100;
    b.maxBandFanPercent = 100;
    return b;
}

FanCurveSettings FanPageModel::makeDraftCurve(const std::string& name) const {
    const auto& b = selection_.bands;
    const std::vector<CurvePoint> raw{
        CurvePoint::make(0, 0),
        CurvePoint::make(b.currentBandTemperature, b.currentBandFanPercent),
        CurvePoint::make(b.workBandTemperature, b.workBandFanPercent),
        CurvePoint::make(b.highBandTemperature, b.highBandFanPercent),
        CurvePoint::make(100, 100),
    };
    // Only the name and the points are filled in. The id and the right fan's points stay as a new
    // FanCurveSettings has them, so a draft does not inherit them from the selected preset.
    FanCurveSettings draft;
    draft.name = name;
    draft.points = normalizedCurvePoints(raw);
    return draft;
}

// ---------------------------------------------------------------------------------------------
// Custom presets.

std::optional<FanCurveSettings> FanPageModel::selectedOrNamedCustomPreset() const {
    // The selected preset wins over the typed name: with "Quiet" selected and "Night" typed, the
    // result is "Quiet". The name counts only when nothing is selected or the selected id is no
    // longer listed.
    if (selection_.selectedCustomPresetID)
        if (auto selected = PresetNames::withID(customPresets_, *selection_.selectedCustomPresetID)) return selected;
    const std::string name = PresetNames::trimmed(customPresetName_);
    if (name.empty()) return std::nullopt;
    return PresetNames::withName(customPresets_, name);
}

// The store would keep a preset of a system preset's name as that system preset: it would
// leave the custom list and could never be deleted.
bool FanPageModel::refusedByName(const std::string& name) {
    if (!FanPresetStore::becomesSystemPreset(name)) return false;
    reportStatus(named("fan.preset.reserved_name", name), FanColorToken::orange);
    return true;
}

void FanPageModel::saveDraftPresetFromTop() {
    if (!fanControlsExecutable()) return;
    const std::string name = PresetNames::trimmed(customPresetName_);
    if (name.empty()) return reportStatus(tr("fan.preset.name_required"), FanColorToken::red);
    if (refusedByName(name)) return;
    // A quick answer from the page's own list. The edit itself works on a fresh load of the file
    // and can still come back as a duplicate.
    if (PresetNames::withName(customPresets_, name))
        return reportStatus(tr("fan.preset.duplicate"), FanColorToken::orange);
    editPresets({CustomPresetEdit::Kind::save, makeDraftCurve(name), std::nullopt});
}

void FanPageModel::updateSelectedCustomPresetFromTop() {
    if (!fanControlsExecutable()) return;
    // The typed name is required even when a preset is selected, because it becomes the name of
    // the updated one.
    const std::string name = PresetNames::trimmed(customPresetName_);
    if (name.empty()) return reportStatus(tr("fan.preset.select_to_update"), FanColorToken::red);
    auto target = selectedOrNamedCustomPreset();
    if (!target) return reportStatus(tr("fan.preset.select_to_update_2"), FanColorToken::orange);
    if (refusedByName(name)) return;
    // The draft is a new record, so the target goes along to say which stored preset is meant.
    // With "Quiet" selected and "Night" typed, the draft is called "Night" and the target is
    // "Quiet".
    editPresets({CustomPresetEdit::Kind::update, makeDraftCurve(name), std::move(target)});
}

void FanPageModel::deleteSelectedCustomPresetFromTop() {
    if (!fanControlsExecutable()) return;
    if (auto target = selectedOrNamedCustomPreset()) return removeCustomPreset(*target);
    reportStatus(tr("fan.preset.select_to_delete"), FanColorToken::orange);
}

void FanPageModel::removeCustomPreset(const FanCurveSettings& preset) {
    if (!fanControlsExecutable()) return;
    editPresets({CustomPresetEdit::Kind::remove, preset, std::nullopt});
}

void FanPageModel::reloadCustomPresets() {
    afterReload({});
}

// Loads the presets away from the main queue, takes them over on it, then runs then and announces
// once, so a redraw sees the list and the matched selection together. The in-flight figure is a
// count and not a flag because reloads and edits can overlap.
void FanPageModel::afterReload(std::function<void()> then) {
    ++presetWorkInFlight_;
    changed();
    platform::DispatchQueue& main = env_.mainQueue;
    // The weak anchor covers only the page model. The queue here and the store below are captured
    // by reference, so both must outlive the queued work.
    auto arrived = [&main, weak = anchor_.weak(), then = std::move(then)](FanPresetStore::LoadResult loaded) {
        main.async([weak, loaded = std::move(loaded), then] {
            Anchor::with(weak, [&](FanPageModel& self) {
                --self.presetWorkInFlight_;
                self.takeLoadedPresets(loaded);
                if (then) then();
                self.changed();
            });
        });
    };
    if (env_.presetsAtStart) {
        auto atStart = std::move(*env_.presetsAtStart);
        // Moving out of an optional leaves it engaged. Without the reset the next reload would
        // take the moved-from result again instead of reading the file.
        env_.presetsAtStart.reset();
        return arrived(std::move(atStart));
    }
    const FanPresetStore& store = env_.presetStore;
    env_.presetQueue.async([&store, arrived = std::move(arrived)] { arrived(store.load()); });
}

void FanPageModel::takeLoadedPresets(const FanPresetStore::LoadResult& result) {
    customPresets_ = PresetNames::customOnly(result.presets);
    if (!result.saveError.empty()) setStatus(tr("fan.preset.save_failed"), FanColorToken::red);
    // Comes after the save error, so that a damage message replaces it.
    reportDamage(result.damage, result.damagedFile);
}

// A presets file that could not be read matters more than the action's own outcome: the
// user's presets were set aside (and kept) in favour of the built-in ones.
void FanPageModel::reportDamage(FanPresetStore::LoadResult::Damage damage, const std::filesystem::path& damagedFile) {
    using Damage = FanPresetStore::LoadResult::Damage;
    // The message shows the file's name without its path. A damage value that matches neither test
    // leaves the status as it is.
    if (damage == Damage::movedAside)
        setStatus(named("fan.preset.file_quarantined", damagedFile.filename().string()), FanColorToken::red);
    if (damage == Damage::leftInPlace) setStatus(tr("fan.preset.file_unreadable"), FanColorToken::red);
}

// Loads the file again before editing, so the edit applies to what is stored and not to the page's
// copy, which may be older.
void FanPageModel::editPresets(CustomPresetEdit edit) {
    ++presetWorkInFlight_;
    changed();
    const FanPresetStore& store = env_.presetStore;
    platform::DispatchQueue& main = env_.mainQueue;
    env_.presetQueue.async([&store, &main, weak = anchor_.weak(), edit = std::move(edit)] {
        auto first = store.load();
        // The damage is noted from the first load, before anything is written: a load made after
        // the save need not show it any more.
        PresetOutcome outcome{edit, CustomPresetEdit::Result::done, false, {}, first.damage, first.damagedFile};
        auto custom = PresetNames::customOnly(first.presets);
        outcome.result = edit.applyTo(custom, kCustomPresetLimit);
        const bool edited = outcome.result == CustomPresetEdit::Result::done;
        outcome.saveFailed = edited && !store.save(custom).ok();
        // After a successful save the page gets the list as read back from the store. After a
        // refused edit or a failed save it gets the list from before the edit.
        outcome.stored = edited && !outcome.saveFailed ? store.load() : std::move(first);
        main.async([weak, outcome = std::move(outcome)] {
            Anchor::with(weak, [&](FanPageModel& self) { self.presetsEdited(outcome); });
        });
    });
}

void FanPageModel::presetsEdited(const PresetOutcome& outcome) {
    using Result = CustomPresetEdit::Result;
    --presetWorkInFlight_;
    customPresets_ = PresetNames::customOnly(outcome.stored.presets);
    const FanCurveSettings& subject = outcome.edit.preset;
    // Tested ahead of the switch because a failed save still carries Result::done: the edit itself
    // worked, and the switch would report success.
    if (outcome.saveFailed) return reportStatus(tr("fan.preset.save_failed"), FanColorToken::red);
    switch (outcome.result) {
        case Result::done:
            presetEditDone(outcome.edit.kind, subject);
            break;
        case Result::duplicate:
            setStatus(tr("fan.preset.duplicate"), FanColorToken::orange);
            break;
        case Result::limitReached:
            setStatus(named("fan.preset.limit_reached", std::to_string(kCustomPresetLimit)), FanColorToken::orange);
            break;
    }
    // Follows the outcome's own message so that it can replace it.
    reportDamage(outcome.damage, outcome.damagedFile);
    changed();
}

// The raised generation stops a reload begun before this edit from putting its own match over the
// selection set here.
void FanPageModel::presetEditDone(CustomPresetEdit::Kind kind, const FanCurveSettings& subject) {
    ++selectionGeneration_;
    if (kind == CustomPresetEdit::Kind::remove) {
        if (selection_.selectedCustomPresetID == subject.id) {
            selection_.selectedCustomPresetID.reset();
            // Deleting sends nothing to the daemon, so the curve keeps running. If a deleted
            // "Night" was the active curve, its name matches no system preset and the page shows
            // kCustomPreset without an id.
            selection_.selectedPreset = presetIDForActiveCurve();
        }
        return setStatus(named("fan.preset.deleted_named", subject.name), FanColorToken::grey);
    }
    // The id comes from the list just read back, since later lookups search that list. Saving or
    // updating selects the preset but does not apply its curve.
    auto stored = PresetNames::withName(customPresets_, subject.name);
    selection_.selectedCustomPresetID = stored ? std::optional(stored->id) : std::nullopt;
    selection_.selectedPreset = FanFeatureCatalogue::kCustomPreset;
    const bool saved = kind == CustomPresetEdit::Kind::save;
    setStatus(named(saved ? "fan.preset.saved_named" : "fan.preset.updated_named", subject.name), FanColorToken::green);
}

}  // namespace quillmar::fanpage
