/*
 * Carries the workbench's switches into the shared input runtime and turns what the runtime
 * reports into statuses. Switching a feature changes its toggle in memory, copies the toggles into
 * keys_.configuration and registers that under runtimeOwner; the toggles are saved once the
 * runtime reports it active. After a failure either the one toggle goes back, or the whole group
 * is switched off and stored that way. Runtime errors, screen changes and the cleaning lockout
 * come in through callbacks that hold the model by a weak anchor.
 */
#include <string>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchInputStatus.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::input::UtilityInputRuntimeError;
using utilities::input::UtilityKeyboardCleaningState;
using F = UtilityBackendFeatureID;

// The pointer form of dynamic_cast gives null for an exception of another type, so such an error
// counts as no restore failure.
bool isRestoreFailure(const std::exception& error) {
    const auto* runtimeError = dynamic_cast<const UtilityInputRuntimeError*>(&error);
    return runtimeError && runtimeError->kind() == UtilityInputRuntimeError::Kind::configurationRestoreFailed;
}

}  // namespace

void UtilityWorkbenchModel::installInputCallbacks() {
    auto& runtime = env_.areas.inputRuntime;
    // The coordinator calls its owners on the main queue already.
    runtime.setErrorHandler(runtimeOwner, [weak = anchor_.weak()](const UtilityInputRuntimeError& error) {
        base::WeakAnchor<UtilityWorkbenchModel>::with(
            weak, [&](UtilityWorkbenchModel& model) { model.handleRuntimeError(error); });
    });
    // Each notice asks for a refresh; one asked for while another runs becomes one more.
    keys_.displayObserver = env_.areas.displays.notices().observe(
        utilities::displays::UtilityDisplayNotices::Kind::screenParameters,
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue] {
            mainQueue.async([weak] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(
                    weak, [](UtilityWorkbenchModel& model) { model.screenParametersChanged(); });
            });
        });
    // A new turn of the main queue: the lockout may end inside a runtime call the model is making.
    runtime.setCleaningStateHandler(
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue](const UtilityKeyboardCleaningState& state) {
            // The block runs after this call has returned, so it takes its own copy of state
            // instead of the reference.
            mainQueue.async([weak, state] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(
                    weak, [&](UtilityWorkbenchModel& model) { model.handleCleaningState(state); });
            });
        });
}

// Reads the toggles, so callers set them first. When it throws, the group has already been
// switched off if that was needed.
void UtilityWorkbenchModel::applyRuntimeConfiguration() {
    auto& c = keys_.configuration;
    c.mouseNavigation = isOn(F::mouseNavigation);
    c.smoothScrolling = isOn(F::mouseSmooth);
    c.smoothDistanceOffset = pointer_.smoothDistanceOffset().value();
    c.reverseScrolling = isOn(F::mouseReverse);
    c.reverseHorizontalScrolling = isOn(F::mouseHorizontalReverse);
    c.finderAutoRename = isOn(F::finderAutoRename);
    c.finderRemembersWindowSize = isOn(F::finderRememberSize);
    c.windowSwitcher = isOn(F::finderWindowSwitcher);
    c.finderCommandTOpensWindow = false;  // the conveniences' own

    std::optional<KeyboardProfile> profile;
    // The published value is itself an optional. The profile stays empty both with no keyboard
    // selected and with no profile stored for the selected one.
    if (const auto& selected = keys_.selectedKeyboardID.value()) {
        const auto& profiles = keys_.keyboardProfiles.value();
        if (auto found = profiles.find(*selected); found != profiles.end()) profile = found->second;
    }
    configureActiveKeyboard(c, keys_.activeKeyboardDevice, profile);

    auto& runtime = env_.areas.inputRuntime;
    try {
        runtime.setConfiguration(c, runtimeOwner);
    } catch (const std::exception& error) {
        deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
        // A bare throw keeps the exception's real type, which isRestoreFailure needs when the
        // caller tests it again.
        throw;
    }
    // A call that returns normally is not proof enough: a configuration that is not active is
    // treated as an unavailable event tap.
    if (!runtime.isConfigurationActive(runtimeOwner)) {
        const auto error = UtilityInputRuntimeError::eventTapUnavailable();
        deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
        throw error;
    }
    // Covers the whole group, not just the feature being switched, so error marks left from an
    // earlier failure go once their status text changes.
    for (const auto id : runtimeFeatureIDs())
        setStatus(id, text(isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
}

// Returns true when the group was switched off. An unsupported error with the configuration still
// active gives false and leaves the toggles alone; the same error with it inactive gives true, as
// does a failed restore in either case.
bool UtilityWorkbenchModel::deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(const std::exception& error) {
    if (!isRestoreFailure(error) && env_.areas.inputRuntime.isConfigurationActive(runtimeOwner)) return false;
    deactivateRuntimeFeatures();
    return true;
}

// Changes the workbench's own toggles, configuration copy and profiles, and stores the result; it
// does not call the runtime.
void UtilityWorkbenchModel::deactivateRuntimeFeatures() {
    const auto lost = text(input_status::runtimeLost);
    for (const auto id : runtimeFeatureIDs()) {
        setToggleValue(id, false);
        reportStatusError(id, lost);
    }
    auto& c = keys_.configuration;
    c.mouseNavigation = c.smoothScrolling = c.reverseScrolling = c.reverseHorizontalScrolling = false;
    c.appLanguage = c.homeEnd = c.finderAutoRename = c.finderRemembersWindowSize = false;
    c.windowSwitcher = c.finderCommandTOpensWindow = c.fastLanguageSwitch = false;
    c.languageSwitchKey.reset();
    c.keyboardMappings.clear();

    // No profile may claim a key mapping that no longer runs.
    auto profiles = keys_.keyboardProfiles.value();
    // Goes through the profiles of all keyboards, not only the selected one.
    for (auto& [id, profile] : profiles) {
        profile.fastLanguageSwitch = false;
        profile.windowsLayout = false;
        profile.macFunctionKeys = false;
    }
    keys_.keyboardProfiles.set(profiles);
    setToggleValue(F::keyboardWindowsLayout, false);
    reportStatusError(F::keyboardWindowsLayout, lost);
    try {
        env_.areas.keyboards.saveProfiles(profiles);
    } catch (const std::exception& error) {
        // A feature has one status, so the save error replaces the lost-runtime text. The toggles
        // below are still saved.
        reportStatusError(F::keyboardWindowsLayout, error.what());
    }
    // Stored as off, so loadState does not bring the lost features back at the next start.
    saveToggles();
}

// The toggles stay on; only the features the user asked for show the error.
void UtilityWorkbenchModel::markRequestedRuntimeFeaturesFailed(const std::exception& error) {
    for (const auto id : runtimeFeatureIDs())
        if (isOn(id)) reportStatusError(id, error.what());
}

// The toggle is set before the runtime is asked because applyRuntimeConfiguration reads it. A
// failure returns before saveToggles at the end, so the stored value is not touched by the
// attempt.
void UtilityWorkbenchModel::switchRuntimeFeature(bool enabled, UtilityBackendFeatureID id) {
    const bool previous = isOn(id);
    setToggleValue(id, enabled);
    try {
        applyRuntimeConfiguration();
    } catch (const std::exception& error) {
        // Must come before the rollback: with the group switched off, putting back a previous
        // value of true would show a feature as on that no longer runs.
        if (deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error)) return;
        reportStatusError(id, error.what());
        setToggleValue(id, previous);
        log(id, "toggle", "failed", {});
        return;
    }
    setStatus(id, text(isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
    log(id, "toggle", "verified", {{"enabled", isOn(id) ? "true" : "false"}});
    saveToggles();
}

// Errors tied to one function mark that feature alone; errors that stop the runtime as a whole
// mark each requested feature.
void UtilityWorkbenchModel::handleRuntimeError(const UtilityInputRuntimeError& error) {
    using Kind = UtilityInputRuntimeError::Kind;
    switch (error.kind()) {
        case Kind::inputSourceSelectionFailed:
            reportStatusError(F::keyboardFastLanguage, error.what());
            return;
        case Kind::windowNotFound:
        case Kind::accessibilityOperationFailed:
            reportStatusError(F::finderWindowSwitcher, error.what());
            return;
        case Kind::finderWindowSizeFailed:
            reportStatusError(F::finderRememberSize, error.what());
            return;
        case Kind::configurationRestoreFailed:
            deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
            return;
        case Kind::accessibilityPermissionRequired:
        case Kind::eventTapUnavailable:
        case Kind::unsupported:
            markRequestedRuntimeFeaturesFailed(error);
            return;
    }
}

void UtilityWorkbenchModel::handleCleaningState(const UtilityKeyboardCleaningState& state) {
    using Phase = UtilityKeyboardCleaningState::Phase;
    keys_.cleaningState.set(state);
    const auto key = state.phase == Phase::preparing ? input_status::cleaningPreparing
                     : state.phase == Phase::active  ? input_status::cleaningActive
                                                     : input_status::cleaningIdle;
    setStatus(F::keyboardClean, text(key));
    if (state.phase != Phase::idle) return;
    // Cleared before applying, so the configuration registered now does not ask for the lockout
    // again.
    keys_.configuration.keyboardCleaning = false;
    try {
        applyRuntimeConfiguration();
    } catch (const std::exception&) {
        // The lockout is over either way; the runtime reports its own failure.
    }
}

void UtilityWorkbenchModel::screenParametersChanged() {
    displays_.refreshDisplays();
}

}  // namespace quillmar::workbench
