/*
 * Carries the area's feature switches to the shared input runtime and turns the runtime's answers
 * into switch positions and status text. Switch values are copied into one configuration record
 * and registered under one owner; the answer arrives later as an exception_ptr, null on success. A
 * failed restore, or a registration that is no longer active, switches the runtime features off as
 * a group, while other failures touch only the features concerned. Window loads and raises bypass
 * the record and use a generation number, so that a superseded answer is dropped.
 */
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityF18Mapping.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchStatus.h"

namespace quillmar::utilities::input {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

// The pointer form of dynamic_cast gives null for a foreign exception, so such an error counts as
// no restore failure instead of throwing std::bad_cast.
bool isRestoreFailure(const std::exception& error) {
    const auto* runtimeError = dynamic_cast<const UtilityInputRuntimeError*>(&error);
    return runtimeError && runtimeError->kind() == UtilityInputRuntimeError::Kind::configurationRestoreFailed;
}

constexpr std::string_view kRuntimeNotHandedBackKey = "utility.ui.002284bc18";
constexpr std::string_view kCleaningStartedKey = "utility.ui.a35341776a";
constexpr std::string_view kLoadingWindowsStatusKey = "utility.ui.829d4fe79c";
// Filled with one value, the number of windows as decimal text.
constexpr std::string_view kWindowsLoadedStatusKey = "utility.ui.35ff56cc01";
constexpr std::string_view kRaisingWindowStatusKey = "utility.ui.71f1c40d6a";
constexpr std::string_view kWindowRaisedStatusKey = "utility.ui.236c473044";

// Runs `handle` with the failure as the exception it is; one that is no std::exception goes on
// to the caller, as it would have been thrown.
template <class Handle>
void onError(const std::exception_ptr& failure, Handle&& handle) {
    // The pointer must be set, because rethrowing a null exception_ptr is undefined; the callers
    // here test for success first.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        // The handler runs inside the catch block, where the reference is valid; anything it
        // throws itself leaves through onError.
        handle(error);
    }
}

// Unlike onError, this also absorbs exceptions outside std::exception and gives them a generic
// report, so the window callbacks have something to show for each failure.
UtilityErrorReport reportOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return UtilityErrorReport::of(error);
    } catch (...) {
        return UtilityErrorReport{"Unknown error", "Error", 0};
    }
}

}  // namespace

// Picks the text in two steps: the error kind first, then, for kinds without a text of their own,
// the exact reason string. An exception that is not from the runtime is shown by its own what().
UtilityWorkbenchText input_status::runtimeErrorText(const std::exception& error) {
    const auto* runtime = dynamic_cast<const UtilityInputRuntimeError*>(&error);
    if (!runtime) return std::string(error.what());
    using Kind = UtilityInputRuntimeError::Kind;
    switch (runtime->kind()) {
        case Kind::accessibilityPermissionRequired:
            return UtilityWorkbenchText::key("utility.input_runtime.error.accessibility_required");
        case Kind::eventTapUnavailable:
            return UtilityWorkbenchText::key("utility.input_runtime.error.event_tap_unavailable");
        case Kind::inputSourceSelectionFailed:
            return UtilityWorkbenchText::key("utility.input_runtime.error.input_source_not_confirmed");
        case Kind::windowNotFound:
            return UtilityWorkbenchText::key("utility.input_runtime.error.window_gone");
        case Kind::finderWindowSizeFailed:
            return UtilityWorkbenchText::key("utility.input_runtime.error.window_size_failed");
        case Kind::accessibilityOperationFailed:
            return UtilityWorkbenchText::key("utility.input_runtime.error.window_action_not_confirmed");
        case Kind::configurationRestoreFailed:
            return UtilityWorkbenchText::key("utility.input_runtime.error.restore_failed");
        // This kind covers several causes, so the reason text below has to tell them apart.
        case Kind::unsupported:
            break;
    }
    // The reasons this app gives itself; a platform's own reason is shown as it gave it.
    const std::string_view reason = runtime->what();
    // These comparisons need the whole string to match; a known reason with anything added falls
    // to the last line and is shown untranslated.
    if (reason == UtilityF18Mapping::remappingUnavailableText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.remapping_unavailable");
    if (reason == UtilityInputFeatureSet::fileManagerUnavailableText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.file_manager_unavailable");
    using Runtime = UtilityInputRuntimeController;
    if (reason == Runtime::windowSwitcherKeysTakenText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.switcher_keys_taken");
    if (reason == Runtime::languageKeysTakenText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.language_keys_taken");
    if (reason == Runtime::navigationButtonsTakenText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.navigation_buttons_taken");
    if (reason == Runtime::keyboardLockRefusedText)
        return UtilityWorkbenchText::key("utility.input_runtime.error.keyboard_lock_refused");
    // Copied into a string because the view points into the exception, which may be gone before
    // the text is shown.
    return std::string(reason);
}

// Finds the single feature to blame for a refused resource. An empty result tells
// handleRuntimeError to mark the requested features as a group. The keyboard lock maps to
// keyboardClean, which is not in runtimeFeatureIDs, so marking the group would not reach it.
std::optional<UtilityBackendFeatureID> featureOfTakenKeys(std::string_view reason) {
    using Runtime = UtilityInputRuntimeController;
    if (reason == Runtime::windowSwitcherKeysTakenText) return UtilityBackendFeatureID::finderWindowSwitcher;
    if (reason == Runtime::languageKeysTakenText) return UtilityBackendFeatureID::keyboardFastLanguage;
    if (reason == Runtime::navigationButtonsTakenText) return UtilityBackendFeatureID::mouseNavigation;
    if (reason == Runtime::keyboardLockRefusedText) return UtilityBackendFeatureID::keyboardClean;
    return std::nullopt;
}

// The features that get their on, off or lost status together. keyboardWindowsLayout also depends
// on the runtime but is not in this set, which is why deactivateRuntimeFeatures handles it
// separately. The set is built on the first call and then shared.
const FeatureIDSet& runtimeFeatureIDs() {
    static const FeatureIDSet ids{
        UtilityBackendFeatureID::mouseNavigation,      UtilityBackendFeatureID::mouseSmooth,
        UtilityBackendFeatureID::mouseReverse,         UtilityBackendFeatureID::mouseHorizontalReverse,
        UtilityBackendFeatureID::keyboardFastLanguage, UtilityBackendFeatureID::finderWindowSwitcher,
        UtilityBackendFeatureID::finderRememberSize,   UtilityBackendFeatureID::finderAutoRename,
    };
    return ids;
}

// Overlaps runtimeFeatureIDs in keyboardFastLanguage alone, so a change to that feature's place in
// one set needs a look at the other.
const FeatureIDSet& keyboardProfileFeatureIDs() {
    static const FeatureIDSet ids{
        UtilityBackendFeatureID::keyboardWindowsLayout,
        UtilityBackendFeatureID::keyboardFastLanguage,
        UtilityBackendFeatureID::keyboardLanguageKey,
        UtilityBackendFeatureID::keyboardRepeat,
    };
    return ids;
}

void KeyboardWorkbenchArea::installInputCallbacks() {
    auto& runtime = services_.inputRuntime;
    // The coordinator calls its owners on the main queue already.
    runtime.setErrorHandler(runtimeOwner,
                            whileAlive([](KeyboardWorkbenchArea& area, const UtilityInputRuntimeError& error) {
                                area.handleRuntimeError(error);
                            }));
    // A new turn of the main queue: the lockout may end inside a runtime call the area is making.
    runtime.setCleaningStateHandler([back = backToMain()](const UtilityKeyboardCleaningState& state) {
        back([state](KeyboardWorkbenchArea& area) { area.handleCleaningState(state); });
    });
}

// Rebuilds the shared record from the current switches, so a switch must be set before this is
// called. It then registers the record and, once accepted, writes the on or off status of the
// runtime features. keyboardCleaning is not assigned here and goes out as the cleaning methods
// left it.
void KeyboardWorkbenchArea::applyRuntimeConfiguration(double smoothDistanceOffset, Done done) {
    auto& c = keys_.configuration;
    c.mouseNavigation = ops_.isOn(F::mouseNavigation);
    c.smoothScrolling = ops_.isOn(F::mouseSmooth);
    c.smoothDistanceOffset = smoothDistanceOffset;
    c.reverseScrolling = ops_.isOn(F::mouseReverse);
    c.reverseHorizontalScrolling = ops_.isOn(F::mouseHorizontalReverse);
    c.finderAutoRename = ops_.isOn(F::finderAutoRename);
    c.finderRemembersWindowSize = ops_.isOn(F::finderRememberSize);
    c.windowSwitcher = ops_.isOn(F::finderWindowSwitcher);
    c.finderCommandTOpensWindow = false;  // the conveniences' own

    // Stays empty both when no keyboard is selected and when the selected one has no stored
    // profile.
    std::optional<KeyboardProfile> profile;
    if (const auto& selected = keys_.selectedKeyboardID.value()) {
        const auto& profiles = keys_.keyboardProfiles.value();
        if (auto found = profiles.find(*selected); found != profiles.end()) profile = found->second;
    }
    configureActiveKeyboard(c, keys_.activeKeyboardDevice, profile);

    // Capturing this relies on registerConfiguration, which calls the callback only from inside
    // its own whileAlive wrapper.
    registerConfiguration(c, [this, done = std::move(done)](std::exception_ptr failure) {
        if (failure) {
            // The group is dropped before done hears of the failure, so the caller finds the
            // switches already in their final position. done is still called, as it may have a
            // busy mark to clear.
            onError(failure, [this](const std::exception& error) {
                deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
            });
            return done(failure);
        }
        // The switches are read again when the answer arrives, so the status follows their
        // position now and not the one at the time of the request.
        for (const auto id : runtimeFeatureIDs())
            ops_.setStatus(
                id, UtilityWorkbenchText::key(ops_.isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
        done(nullptr);
    });
}

// Gives done a null pointer only if the runtime reported no error and also holds the configuration
// as active.
void KeyboardWorkbenchArea::registerConfiguration(const RuntimeConfiguration& configuration, Done done) {
    services_.inputRuntime.setConfiguration(
        configuration, runtimeOwner,
        whileAlive([done = std::move(done)](KeyboardWorkbenchArea& area, std::exception_ptr failure) {
            // An answer without an error is not enough: a registration that did not become active
            // is turned into an event tap failure, so callers have one failure path to handle.
            if (!failure && !area.services_.inputRuntime.isConfigurationActive(runtimeOwner))
                failure = std::make_exception_ptr(UtilityInputRuntimeError::eventTapUnavailable());
            done(failure);
        }));
}

// Returns true if it switched the group off, in which case the caller must not restore or report
// single switches. Either cause is enough: the error is a restore failure, or the owner's
// configuration is inactive. An inputSourceSelectionFailed error with the configuration still
// active gives false, and nothing changes.
bool KeyboardWorkbenchArea::deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(const std::exception& error) {
    if (!isRestoreFailure(error) && services_.inputRuntime.isConfigurationActive(runtimeOwner)) return false;
    deactivateRuntimeFeatures();
    return true;
}

// The same decision for a failure still held as an exception_ptr. The result starts as false and
// changes only if the handler ran and dropped the group.
bool KeyboardWorkbenchArea::deactivateRuntimeFeaturesAfter(const std::exception_ptr& failure) {
    bool deactivated = false;
    onError(failure, [&](const std::exception& error) {
        deactivated = deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
    });
    return deactivated;
}

// Brings switches, record, profiles and saved data to the same "off" state. It sends nothing to
// the runtime, so it can be called from the runtime's failure callbacks without starting another
// registration.
void KeyboardWorkbenchArea::deactivateRuntimeFeatures() {
    const auto lost = UtilityWorkbenchText::key(input_status::runtimeLost);
    for (const auto id : runtimeFeatureIDs()) {
        ops_.setToggleValue(id, false);
        ops_.reportStatusError(id, lost);
    }
    // The record is cleared along with the switches, because startKeyboardCleaning sends it
    // without reading the switches again. keyboardCleaning is left alone; the cleaning methods
    // clear it themselves.
    auto& c = keys_.configuration;
    c.mouseNavigation = c.smoothScrolling = c.reverseScrolling = c.reverseHorizontalScrolling = false;
    c.appLanguage = c.homeEnd = c.finderAutoRename = c.finderRemembersWindowSize = false;
    c.windowSwitcher = c.finderCommandTOpensWindow = c.fastLanguageSwitch = false;
    c.languageSwitchKey.reset();
    c.keyboardMappings.clear();

    // No profile may claim a key mapping that no longer runs.
    auto profiles = keys_.keyboardProfiles.value();
    // Edits a copy, so the observable value is set once with all profiles changed, and the same
    // copy is what gets saved.
    for (auto& [id, profile] : profiles) {
        profile.fastLanguageSwitch = false;
        profile.windowsLayout = false;
        profile.macFunctionKeys = false;
    }
    keys_.keyboardProfiles.set(profiles);
    ops_.setToggleValue(F::keyboardWindowsLayout, false);
    ops_.reportStatusError(F::keyboardWindowsLayout, lost);
    // A failed save replaces the "lost" message on the Windows layout but does not stop the
    // switches from being saved below.
    try {
        services_.keyboards.saveProfiles(profiles);
    } catch (const std::exception& error) {
        ops_.reportStatusError(F::keyboardWindowsLayout, input_status::runtimeErrorText(error));
    }
    ops_.saveToggles();
}

// Marks only features that are switched on and leaves their switches on, in contrast to
// deactivateRuntimeFeatures.
void KeyboardWorkbenchArea::markRequestedRuntimeFeaturesFailed(const std::exception& error) {
    for (const auto id : runtimeFeatureIDs())
        if (ops_.isOn(id)) ops_.reportStatusError(id, input_status::runtimeErrorText(error));
}

// Moves the switch at once and settles it when the runtime answers. Turning mouseReverse on from
// off keeps previous = false; if the registration fails while the old configuration stays active,
// the switch returns to false with an error. Only an accepted change is logged as verified and
// saved.
void KeyboardWorkbenchArea::switchRuntimeFeature(bool enabled, UtilityBackendFeatureID id) {
    const bool previous = ops_.isOn(id);
    // Must come before the configuration is applied, since applyRuntimeConfiguration reads the new
    // value through isOn.
    ops_.setToggleValue(id, enabled);
    // The switch settles when the runtime answers.
    ops_.setBusy(id, true);
    ops_.applyInputRuntimeConfiguration(
        whileAlive([id, previous](KeyboardWorkbenchArea& area, std::exception_ptr failure) {
            auto& ops = area.ops_;
            ops.setBusy(id, false);
            if (failure) {
                onError(failure, [&](const std::exception& error) {
                    // Once the group has been dropped this switch is already off with its own
                    // message; putting previous back could turn on a feature that no longer runs.
                    if (area.deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error)) return;
                    ops.reportStatusError(id, input_status::runtimeErrorText(error));
                    ops.setToggleValue(id, previous);
                    ops.log(id, "toggle", "failed", {});
                });
                return;
            }
            ops.setStatus(
                id, UtilityWorkbenchText::key(ops.isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
            ops.log(id, "toggle", "verified", {{"enabled", ops.isOn(id) ? "true" : "false"}});
            ops.saveToggles();
        }));
}

// Handles errors the runtime raises by itself, outside the answer to a request. Each kind goes to
// the narrowest set of features it concerns, from one status line up to switching off the group.
void KeyboardWorkbenchArea::handleRuntimeError(const UtilityInputRuntimeError& error) {
    using Kind = UtilityInputRuntimeError::Kind;
    switch (error.kind()) {
        case Kind::inputSourceSelectionFailed:
            ops_.reportStatusError(F::keyboardFastLanguage, input_status::runtimeErrorText(error));
            return;
        case Kind::windowNotFound:
        case Kind::accessibilityOperationFailed:
            ops_.reportStatusError(F::finderWindowSwitcher, input_status::runtimeErrorText(error));
            return;
        case Kind::finderWindowSizeFailed:
            ops_.reportStatusError(F::finderRememberSize, input_status::runtimeErrorText(error));
            return;
        case Kind::configurationRestoreFailed:
            // The result can be ignored, because this kind always meets the first condition there
            // and drops the group.
            deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error);
            return;
        case Kind::unsupported:
            // Another program holds what one feature needs: that feature says so, the others
            // go on.
            if (const auto feature = featureOfTakenKeys(error.what())) {
                ops_.reportStatusError(*feature, input_status::runtimeErrorText(error));
                return;
            }
            markRequestedRuntimeFeaturesFailed(error);
            return;
        // These two concern the runtime as a whole, so each feature that is on shows the error
        // while its switch keeps its position.
        case Kind::accessibilityPermissionRequired:
        case Kind::eventTapUnavailable:
            markRequestedRuntimeFeaturesFailed(error);
            return;
    }
}

// Shows the lockout's progress and, when it ends, registers the configuration again without the
// cleaning flag.
void KeyboardWorkbenchArea::handleCleaningState(const UtilityKeyboardCleaningState& state) {
    using Phase = UtilityKeyboardCleaningState::Phase;
    keys_.cleaningState.set(state);
    const auto key = state.phase == Phase::preparing ? input_status::cleaningPreparing
                     : state.phase == Phase::active  ? input_status::cleaningActive
                                                     : input_status::cleaningIdle;
    ops_.setStatus(F::keyboardClean, UtilityWorkbenchText::key(key));
    // Preparing and active change only what is shown; the steps below belong to the end of the
    // lockout.
    if (state.phase != Phase::idle) return;
    // Cleared before applying, because applyRuntimeConfiguration would otherwise send the flag
    // again unchanged.
    keys_.configuration.keyboardCleaning = false;
    // The lockout is over either way; the runtime reports its own failure.
    ops_.applyInputRuntimeConfiguration([](std::exception_ptr) {});
}

// Brings the runtime in line with the switches as they stand. Features that are off get their
// status directly, and with none on the runtime is not asked to register anything.
void KeyboardWorkbenchArea::activateRuntimeFeatures() {
    bool runtimeWanted = false;
    for (const auto id : runtimeFeatureIDs()) {
        if (ops_.isOn(id))
            runtimeWanted = true;
        else
            ops_.setStatus(id, UtilityWorkbenchText::key(input_status::switchedOff));
    }
    if (!runtimeWanted) return;
    ops_.applyInputRuntimeConfiguration(whileAlive([](KeyboardWorkbenchArea& area, std::exception_ptr failure) {
        if (!failure) return;
        onError(failure, [&](const std::exception& error) {
            if (!area.deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(error))
                area.markRequestedRuntimeFeaturesFailed(error);
        });
    }));
}

// Withdraws the owner's configuration. An empty outcome means success; otherwise the whole runtime
// group shows the error, including features that are off, since the handover failed for all of
// them.
void KeyboardWorkbenchArea::removeRuntimeConfiguration() {
    services_.inputRuntime.removeConfigurationFailClosed(
        runtimeOwner, whileAlive([](KeyboardWorkbenchArea& area, const UtilityInputRuntimeAccess::Outcome& outcome) {
            if (!outcome) return;
            const auto message = UtilityWorkbenchText::key(kRuntimeNotHandedBackKey);
            for (const auto id : runtimeFeatureIDs()) area.ops_.reportStatusError(id, message);
        }));
}

// Works in two steps: register the record with the cleaning flag set, then start the lockout once
// that has succeeded. The other fields go out as last stored, without reading the switches again.
void KeyboardWorkbenchArea::startKeyboardCleaning() {
    keys_.configuration.keyboardCleaning = true;
    services_.inputRuntime.setConfiguration(
        keys_.configuration, runtimeOwner, whileAlive([](KeyboardWorkbenchArea& area, std::exception_ptr failure) {
            const auto id = F::keyboardClean;
            auto& runtime = area.services_.inputRuntime;
            // Remembers the registration's own result, because failure may be overwritten below.
            // If registration succeeds and the start throws, registered is true and failure is
            // set, so the flagged configuration has to be replaced.
            const bool registered = !failure;
            if (registered) {
                try {
                    runtime.startKeyboardCleaning(3);
                    area.ops_.setStatus(id, UtilityWorkbenchText::key(kCleaningStartedKey));
                    return;
                } catch (...) {
                    // Catches everything, so that an exception of any type still reaches the steps
                    // that clear the flag.
                    failure = std::current_exception();
                }
            }
            // The flag does not outlive a failed start, so no later registration locks the
            // keyboard; the runtime reports its own failure to take it back.
            area.keys_.configuration.keyboardCleaning = false;
            // A registration that failed has nothing to replace. This must follow the line above,
            // or the flag would be registered a second time.
            if (registered) runtime.setConfiguration(area.keys_.configuration, runtimeOwner, [](std::exception_ptr) {});
            onError(failure, [&](const std::exception& error) { area.ops_.fail(id, UtilityErrorReport::of(error)); });
        }));
}

// Asks for the window list and shows it only if no later load or raise has begun under the same
// feature ID.
void KeyboardWorkbenchArea::loadWindows() {
    const auto id = F::finderWindowSwitcher;
    ops_.setBusy(id, true);
    const std::uint64_t generation = ops_.beginQueuedOperation(id, UtilityWorkbenchText::key(kLoadingWindowsStatusKey));
    services_.inputRuntime.availableWindowsAsync(
        whileAlive([id, generation](KeyboardWorkbenchArea& area, std::vector<UtilityWindowSnapshot> windows,
                                    std::exception_ptr failure) {
            // A newer load or raise owns the busy mark and the status.
            if (!area.ops_.finishBusyOperation(id, generation)) return;
            if (failure) return area.ops_.fail(id, reportOf(failure));
            // Taken before the move below, after which the vector's size can no longer be relied
            // on.
            const std::string count = std::to_string(windows.size());
            area.windows_.set(std::move(windows));
            area.ops_.setStatus(
                id, UtilityWorkbenchText::filled(UtilityWorkbenchText::key(kWindowsLoadedStatusKey), {count}));
            area.ops_.log(id, "inspect", "verified", {{"count", count}});
        }));
}

// Shares its feature ID, and so its generation, with loadWindows: a raise begun during a load
// makes that load's answer stale, and the list is then not updated by it.
void KeyboardWorkbenchArea::raiseWindow(const UtilityWindowSnapshot& window) {
    const auto id = F::finderWindowSwitcher;
    ops_.setBusy(id, true);
    const std::uint64_t generation = ops_.beginQueuedOperation(id, UtilityWorkbenchText::key(kRaisingWindowStatusKey));
    // The application name is copied into the callback, since window is only a reference and may
    // be gone when the answer comes.
    services_.inputRuntime.raiseWindowAsync(
        window.id, whileAlive([id, generation, name = window.applicationName](KeyboardWorkbenchArea& area,
                                                                              std::exception_ptr failure) {
            if (!area.ops_.finishBusyOperation(id, generation)) return;
            if (failure) return area.ops_.fail(id, reportOf(failure));
            area.ops_.setStatus(
                id, UtilityWorkbenchText::filled(UtilityWorkbenchText::key(kWindowRaisedStatusKey), {name}));
            area.ops_.log(id, "raise", "verified", {});
        }));
}

}  // namespace quillmar::utilities::input
