/*
 * Applies a mouse's stored pointer settings to the system and keeps the published values, the
 * saved profiles and the input runtime in step with them. Requests from the page, the editor and
 * the mouse monitor meet in applyMouseProfile on the main queue; the system is read and written on
 * the read work queue, and finishMouseApplication then commits the result or has the earlier
 * settings written back. While an application is in flight, the newest further request waits in a
 * single slot. Two counters decide whether late work still counts: the lifecycle generation for an
 * activation, the operation generation for one application. startMouseProfiles has to run before
 * any profile is accepted.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Input/UtilitySystemPointerPreferences.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using utilities::UtilityErrorReport;
using utilities::input::UtilityMouseDevice;
using utilities::input::UtilityMouseNativeState;
using utilities::input::UtilityMouseProfile;
using utilities::input::UtilityMouseProfileLifecycle;
using utilities::input::UtilityPeripheralAliasKind;
using utilities::input::UtilityPointerPreferenceError;
using utilities::input::UtilityPointerPreferenceErrorCode;
using utilities::input::UtilityPointerPreferences;

constexpr std::string_view kApplyingProfileStatusKey = "utility.ui.4d2c14889e";
constexpr std::string_view kMouseTrackpadOnKey = "utility.ui.f4a53b277b";
constexpr std::string_view kMouseTrackpadOffKey = "utility.ui.6609ccb10f";
// Marks the editor's own request: it passes the hold that editing puts on every other action, and
// if it has to wait it keeps its values instead of being read again from the stored profiles.
constexpr std::string_view kSaveApply = "save-apply";

// The features whose rows sit in the pointer section, in the catalogue's order; a profile
// carries their switches by raw value.
constexpr std::array<F, 6> kPointerFeatures = {F::mousePointer,           F::mouseSmooth,
                                               F::mouseNavigation,        F::mouseReverse,
                                               F::mouseHorizontalReverse, F::mouseTrackpadIgnore};

// Uses the same raw values as currentMouseToggles, so the names given to resolved() match the keys
// of a profile's switches.
std::vector<std::string> pointerFeatureNames() {
    std::vector<std::string> names;
    for (const auto id : kPointerFeatures) names.emplace_back(utilities::rawValue(id));
    return names;
}

// A missing offset counts as 0 and the rest is held between -1 and 2: 3.5 becomes 2, -4 becomes
// -1, 0.5 stays.
double heldOffset(std::optional<double> offset) {
    return std::clamp(offset.value_or(0.0), -1.0, 2.0);
}

// Formats numbers for the journal, 1.5 as "1.50". snprintf is bounded by the buffer, so an
// enormous value is cut short after 31 characters rather than written past the end.
std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Both parts are needed. After a stop the number still matches but the flag is down; after a stop
// and a new start the flag is up but the number has moved on, say from 3 to 4, so work from
// activation 3 stays rejected. The lock makes it callable from either queue, but the answer may be
// outdated once it returns, which is why finishMouseApplication asks again.
bool lifecycleIs(UtilityMouseProfileLifecycle& lifecycle, std::uint64_t generation) {
    std::lock_guard lock(lifecycle.lock);
    return lifecycle.active && lifecycle.generation == generation;
}

// Writes the settings as they were, every one attempted even when an earlier one failed;
// false when any of them failed.
bool writeBack(UtilityPointerPreferences& pointer, const UtilityMouseNativeState& state) {
    bool restored = true;
    const auto attempt = [&](auto&& write) {
        try {
            write();
        } catch (const std::exception&) {
            restored = false;
        }
    };
    attempt([&] { pointer.setPointerSpeed(state.pointer); });
    attempt([&] { pointer.setScrollSpeed(state.scroll); });
    attempt([&] { pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(state.ignoreTrackpad.value_or(false)); });
    return restored;
}

// Takes the place of the original error when the earlier settings could not be put back, both in
// the immediate rollback and in restoreMouseNativeState.
UtilityErrorReport rollbackFailure() {
    return UtilityErrorReport::of(UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode::rollbackFailed));
}

}  // namespace

// Carries one application's result from the read work queue to the main queue. With a failure set,
// the applied profile must not be used; rollbackFailed is set only together with a failure.
struct UtilityWorkbenchModel::MouseApplicationOutcome {
    std::optional<UtilityErrorReport> failure;
    bool rollbackFailed = false;
    UtilityMouseProfile applied;  // with the speeds the system reported back
    // The settings from before the first write. They travel along even on success, because the
    // main queue may still have to undo the application.
    UtilityMouseNativeState saved;
};

bool UtilityWorkbenchModel::mouseLifecycleCurrent() const {
    return lifecycleIs(*mouseLifecycle_, mouseLifecycleGeneration_);
}

// Main queue. The callbacks go in before the monitor is started, so its first device list is not
// missed. That list is handled in a later main queue block, by which time the identity to restore
// has been read.
void UtilityWorkbenchModel::startMouseProfiles() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mouseLifecycle_->lock);
        // The number rises before the flag goes up, and both under one lock; otherwise work left
        // from the previous activation could briefly see its own number as active again.
        generation = ++mouseLifecycle_->generation;
        mouseLifecycle_->active = true;
    }
    mouseLifecycleGeneration_ = generation;
    configureMouseCallbacks(generation);
    // Kept until an application succeeds, since the mouse may be connected only later.
    pendingMouseRestoreID_ = env_.defaults.string(std::string(selectedMouseKey));
    // Opening the watch lists the input devices (sysfs): on the lifecycle queue, whose order
    // keeps a stop after this start. The monitor's news comes back on the main queue.
    env_.lifecycleWorkQueue.async([&mice = env_.areas.mice] { mice.start(); });
}

// The flag goes down first, so device news already queued and applications not yet begun drop out.
// An application that has already written is undone when finishMouseApplication finds the
// lifecycle over. The lists are emptied here directly because the callbacks no longer count.
void UtilityWorkbenchModel::stopMouseProfiles() {
    {
        std::lock_guard lock(mouseLifecycle_->lock);
        mouseLifecycle_->active = false;
    }
    mouseEditing_ = false;
    // Read now because the map belongs to the main queue; the block below gets only the finished
    // text and references that outlive the model. It is 0 when no pointer operation has begun.
    const auto found = operationGenerations_.find(F::mousePointer);
    const auto generation = std::to_string(found == operationGenerations_.end() ? 0 : found->second);
    env_.lifecycleWorkQueue.async([&mice = env_.areas.mice, &log = env_.activityLog, generation] {
        try {
            mice.stop();
        } catch (const std::exception& error) {
            // The lifecycle is over either way: what the monitor still reports changes nothing.
            log.record(std::string(utilities::rawValue(F::mousePointer)), "monitor", "failed",
                       {{"error", error.what()}, {"operation_generation", generation}});
        }
    });
    // A waiting request belongs to this activation and must not be applied after the next start.
    pendingMouseApplication_.reset();
    mouseDevices_.set({});
    activeMouseID_.set(std::nullopt);
}

void UtilityWorkbenchModel::configureMouseCallbacks(std::uint64_t generation) {
    auto& mice = env_.areas.mice;
    // The monitor reports while it is being called; the model takes the news afterwards, and
    // only while the activation the callbacks were installed for is still in force.
    mice.onDevicesChanged = [weak = anchor_.weak(), &mainQueue = env_.mainQueue, lifecycle = mouseLifecycle_,
                             generation](const std::vector<UtilityMouseDevice>& devices) {
        mainQueue.async([weak, lifecycle, generation, devices] {
            if (!lifecycleIs(*lifecycle, generation)) return;
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.mouseDevices_.set(devices);
                // A mouse that has gone is no longer selected, so the editor's speeds and the
                // smooth distance are not taken for it any more.
                if (const auto& selected = model.selectedMouseID_.value(); selected && !model.listedMouse(*selected))
                    model.selectedMouseID_.set(std::nullopt);
                if (const auto& active = model.activeMouseID_.value(); active && !model.listedMouse(*active))
                    model.activeMouseID_.set(std::nullopt);
                // Only a mouse with a stored profile is restored, and without storing it again. A
                // mouse seen for the first time gets its profile through the activation callback
                // instead.
                if (!model.pendingMouseRestoreID_) return;
                const auto* device = model.listedMouse(*model.pendingMouseRestoreID_);
                const auto& profiles = model.mouseProfiles_.value();
                const auto stored = device ? profiles.find(device->id) : profiles.end();
                // Tried again with every list until an application succeeds.
                if (stored != profiles.end())
                    model.applyMouseProfile(stored->second, *device, false, "startup-restore");
            });
        });
    };
    mice.onDeviceActivated = [weak = anchor_.weak(), &mainQueue = env_.mainQueue, lifecycle = mouseLifecycle_,
                              generation](const UtilityMouseDevice& device) {
        mainQueue.async([weak, lifecycle, generation, device] {
            if (!lifecycleIs(*lifecycle, generation)) return;
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.activeMouseID_.set(device.id);
                // Looked up before the application below, which may store a profile: the answer
                // decides whether the defaults are saved.
                const bool hasProfile = model.mouseProfiles_.value().contains(device.id);
                model.log(F::mousePointer, "device-activated", "detected",
                          {{"has_profile", hasProfile ? "true" : "false"}});
                // The selected mouse already has its profile in force, so nothing is needed. With
                // an application in flight or waiting, another mouse's settings might land last,
                // so the request is made anyway and waits its turn.
                if (model.selectedMouseID_.value() == device.id && !model.isBusy(F::mousePointer) &&
                    !model.pendingMouseApplication_)
                    return;
                // A new mouse gets its default profile stored.
                model.applyMouseProfile(model.mouseProfile(device), device, !hasProfile, "auto-apply");
            });
        });
    };
}

// Holds an entry for each pointer feature, off where no switch is stored. finishMouseApplication
// relies on this when it looks up every feature with at() to undo its changes.
std::map<std::string, bool> UtilityWorkbenchModel::currentMouseToggles() const {
    std::map<std::string, bool> toggles;
    for (const auto id : kPointerFeatures) toggles[std::string(utilities::rawValue(id))] = isOn(id);
    return toggles;
}

// Only builds the profile; defaults are stored once an application with persist set succeeds. They
// take over the switches as they stand now.
UtilityMouseProfile UtilityWorkbenchModel::mouseProfile(const UtilityMouseDevice& device) const {
    const auto& profiles = mouseProfiles_.value();
    if (const auto stored = profiles.find(device.id); stored != profiles.end()) return stored->second;
    // Fixed defaults rather than the system's current values, so every new mouse starts alike.
    return UtilityMouseProfile{
        .pointerSpeed = 1.5, .scrollSpeed = 0.5, .featureToggles = currentMouseToggles(), .smoothDistanceOffset = 0};
}

// Refuses, parks or starts a request. It is refused without a current lifecycle or after a failed
// rollback, and parked while a pointer operation runs or the editor is open. Otherwise the feature
// is marked busy and the system work queued, and that mark has to be cleared on every way out, or
// later requests would wait forever.
void UtilityWorkbenchModel::applyMouseProfile(UtilityMouseProfile profile, UtilityMouseDevice device, bool persist,
                                              std::string action) {
    if (!mouseLifecycleCurrent() || mouseRecoveryFailed_) return;
    if (isBusy(F::mouseTrackpadIgnore) || isBusy(F::mousePointer) || (mouseEditing_ && action != kSaveApply)) {
        // There is one slot, so a newer request replaces the one waiting: if mice A, B and C are
        // asked for while A is being applied, B is never applied.
        pendingMouseApplication_ = PendingMouseApplication{std::move(profile), std::move(device), persist, action};
        return;
    }
    const auto resolved = profile.resolved(pointerFeatureNames());
    setBusy(F::mousePointer, true);
    const std::string name = alias(UtilityPeripheralAliasKind::mouse, device.id).value_or(device.name);
    const std::uint64_t generation =
        beginQueuedOperation(F::mousePointer, filledTemplate(text(kApplyingProfileStatusKey), {name}));

    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &pointer = env_.areas.pointer,
                              lifecycle = mouseLifecycle_, lifecycleGeneration = mouseLifecycleGeneration_, resolved,
                              generation, device, persist, action] {
        // Stopped before its turn came: nothing has been written, so only the busy mark is left to
        // clear. A request parked since a new start is then taken up.
        if (!lifecycleIs(*lifecycle, lifecycleGeneration)) {
            mainQueue.async([weak, generation] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                    // Only this operation's own mark: a newer one may have begun meanwhile.
                    if (!model.finishBusyOperation(F::mousePointer, generation)) return;
                    model.applyPendingMouseProfile();
                });
            });
            return;
        }
        MouseApplicationOutcome outcome;
        try {
            outcome.saved.pointer = pointer.pointerSpeed();
            outcome.saved.scroll = pointer.scrollSpeed();
            // A value the system does not report is remembered as off, and a later write back sets
            // it to off.
            outcome.saved.ignoreTrackpad = pointer.liveTrackpadIgnoreValue().value_or(false);
        } catch (const std::exception& error) {
            outcome.failure = UtilityErrorReport::of(error);  // nothing was written
        }
        if (!outcome.failure) {
            try {
                pointer.setPointerSpeed(resolved.pointerSpeed);
                pointer.setScrollSpeed(resolved.scrollSpeed);
                const auto& toggles = resolved.featureToggles;
                const std::string trackpad(utilities::rawValue(F::mouseTrackpadIgnore));
                // A profile without this switch leaves the trackpad setting as it is.
                if (toggles && toggles->contains(trackpad))
                    pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(toggles->at(trackpad));
                outcome.applied = resolved;
                // The speeds are read back so that the page and the stored profile show what the
                // system holds, not what was asked for. A failing read counts as a failed
                // application and is rolled back like a failed write.
                outcome.applied.pointerSpeed = pointer.pointerSpeed();
                outcome.applied.scrollSpeed = pointer.scrollSpeed();
            } catch (const std::exception& error) {
                outcome.failure = UtilityErrorReport::of(error);
                // Undone at once, still inside this block, so no other work on the serial queue
                // can run on half-written settings.
                if (!writeBack(pointer, outcome.saved)) {
                    outcome.failure = rollbackFailure();
                    outcome.rollbackFailed = true;
                }
            }
        }
        mainQueue.async([weak, generation, device, persist, action, outcome] {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.finishMouseApplication(generation, device, persist, action, outcome);
            });
        });
    });
}

// Commits in the order in which things can still fail: the distance and switches first, because
// the runtime's configuration is built from them and may be refused, and only then the speeds, the
// selection and the stored data.
void UtilityWorkbenchModel::finishMouseApplication(std::uint64_t generation, const UtilityMouseDevice& device,
                                                   bool persist, const std::string& action,
                                                   const MouseApplicationOutcome& outcome) {
    // A newer application owns the busy mark and the status.
    if (!isCurrent(F::mousePointer, generation)) return;
    // The work queue has already tried to write the earlier settings back, so this comes before
    // the lifecycle check and needs no second restore.
    if (outcome.failure) return finishMouseApplicationFailure(*outcome.failure, outcome.rollbackFailed);
    // Turned off or unplugged meanwhile: the system gets its settings back, quietly.
    if (!mouseLifecycleCurrent() || !listedMouse(device.id))
        return restoreMouseNativeState(outcome.saved, std::nullopt, generation);

    const auto& applied = outcome.applied;
    // Kept so that a refusal by the runtime can put back the switches and the distance shown
    // before.
    const auto rememberedToggles = currentMouseToggles();
    const double rememberedOffset = smoothDistanceOffset_.value();
    smoothDistanceOffset_.set(heldOffset(applied.smoothDistanceOffset));
    if (applied.featureToggles) {
        for (const auto id : kPointerFeatures)
            if (const auto found = applied.featureToggles->find(std::string(utilities::rawValue(id)));
                found != applied.featureToggles->end())
                setToggleValue(id, found->second);
        // On refusal the switches and the distance go back here and the system's settings on the
        // read work queue. The busy mark stays until that is done, so new requests keep waiting.
        if (auto failure = applyPointerRuntimeConfiguration()) {
            for (const auto id : kPointerFeatures)
                setToggleValue(id, rememberedToggles.at(std::string(utilities::rawValue(id))));
            smoothDistanceOffset_.set(rememberedOffset);
            return restoreMouseNativeState(outcome.saved, std::move(failure), generation);
        }
    }

    pointerSpeed_.set(applied.pointerSpeed);
    scrollSpeed_.set(applied.scrollSpeed);
    selectedMouseID_.set(device.id);
    env_.areas.mice.didApplyProfile(device.id);
    // The monitor now counts this mouse as the one in use and will not report it again while it
    // stays so: the page learns it from here.
    if (activeMouseID_.value() != device.id) activeMouseID_.set(device.id);
    // Any successful application ends the startup restore, even one for another mouse; otherwise
    // the next device list would switch back to the older choice.
    pendingMouseRestoreID_.reset();
    env_.defaults.setString(std::string(selectedMouseKey), device.id);
    if (persist) {
        auto profiles = mouseProfiles_.value();
        profiles[device.id] = applied;
        mouseProfiles_.set(std::move(profiles));
        saveMouseProfiles();
    }
    saveToggles();

    setStatus(F::mouseTrackpadIgnore, text(isOn(F::mouseTrackpadIgnore) ? kMouseTrackpadOnKey : kMouseTrackpadOffKey));
    setStatus(F::mousePointer, "");
    log(F::mousePointer, action, "verified",
        {{"device_id", device.id},
         {"pointer_speed", twoDecimals(applied.pointerSpeed)},
         {"scroll_speed", twoDecimals(applied.scrollSpeed)}});
    // The mark has to go first, since applyPendingMouseProfile does nothing while the feature is
    // busy.
    setBusy(F::mousePointer, false);
    applyPendingMouseProfile();
}

// Writes the earlier settings back and then ends the operation; without a failure it ends quietly.
// Unlike applyMouseProfile it does not check the lifecycle before writing, because the settings
// must return to the system after a stop as well.
void UtilityWorkbenchModel::restoreMouseNativeState(const UtilityMouseNativeState& state,
                                                    std::optional<UtilityErrorReport> failure,
                                                    std::uint64_t generation) {
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &pointer = env_.areas.pointer, state,
                              failure = std::move(failure), generation] {
        const bool restored = writeBack(pointer, state);
        mainQueue.async([weak, restored, failure, generation] {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                if (!model.isCurrent(F::mousePointer, generation)) return;
                if (!restored) return model.finishMouseApplicationFailure(rollbackFailure(), true);
                if (failure) model.fail(F::mousePointer, *failure);
                model.setBusy(F::mousePointer, false);
                model.applyPendingMouseProfile();
            });
        });
    });
}

// Ends a failed application. After a clean rollback the waiting request gets its turn; after a
// failed one the recovery flag makes applyMouseProfile refuse everything that follows.
void UtilityWorkbenchModel::finishMouseApplicationFailure(const UtilityErrorReport& error, bool rollbackFailed) {
    if (rollbackFailed) {
        // The system's pointer settings are in an unknown state: nothing more is applied on top.
        mouseRecoveryFailed_ = true;
        pendingMouseApplication_.reset();
    }
    setBusy(F::mousePointer, false);
    fail(F::mousePointer, error);
    if (!mouseRecoveryFailed_) applyPendingMouseProfile();
}

// Called whenever something that held requests back ends. It checks the same holds as
// applyMouseProfile, so a request is not taken out only to be parked again. The profile is looked
// up afresh: if an automatic request waited while the editor stored a speed of 2.0 for that mouse,
// 2.0 is applied.
void UtilityWorkbenchModel::applyPendingMouseProfile() {
    if (!mouseLifecycleCurrent() || mouseRecoveryFailed_ || mouseEditing_ || isBusy(F::mousePointer) ||
        isBusy(F::mouseTrackpadIgnore))
        return;
    if (!pendingMouseApplication_) return;
    // Moved out and the slot emptied before applying, so that a request parked from then on is not
    // wiped.
    auto record = std::move(*pendingMouseApplication_);
    pendingMouseApplication_.reset();
    // The mouse was unplugged while its request waited, so the request is dropped.
    if (!listedMouse(record.device.id)) return;
    // Edits stored meanwhile win, except for the editor's own values.
    auto profile = record.action == kSaveApply ? std::move(record.profile) : mouseProfile(record.device);
    applyMouseProfile(std::move(profile), std::move(record.device), record.persist, std::move(record.action));
}

// An identity that is not listed is ignored. The profile is stored on success, so choosing a mouse
// without one also saves its defaults.
void UtilityWorkbenchModel::selectMouseProfile(const std::string& id) {
    const auto* device = listedMouse(id);
    if (!device) return;
    const auto chosen = *device;
    applyMouseProfile(mouseProfile(chosen), chosen, true, "select");
}

// Only the change from editing to not editing releases the waiting request; repeated calls with
// false do nothing more.
void UtilityWorkbenchModel::setMouseEditing(bool editing) {
    const bool ended = mouseEditing_ && !editing;
    mouseEditing_ = editing;
    if (ended) applyPendingMouseProfile();
}

// Builds the profile from the values the page shows now, switches and distance included, rather
// than from the stored one. Nothing happens without a selected mouse that is still listed.
void UtilityWorkbenchModel::applySelectedMouseSpeeds() {
    const auto& selected = selectedMouseID_.value();
    if (!selected) return;
    const auto* device = listedMouse(*selected);
    if (!device) return;
    const auto chosen = *device;
    applyMouseProfile(UtilityMouseProfile{.pointerSpeed = pointerSpeed_.value(),
                                          .scrollSpeed = scrollSpeed_.value(),
                                          .featureToggles = currentMouseToggles(),
                                          .smoothDistanceOffset = smoothDistanceOffset_.value()},
                      chosen, true, std::string(kSaveApply));
}

// Expects the new distance to be in smoothDistanceOffset_ already and gives it to the runtime
// straight away on the main queue. It is ignored while a profile is being applied, because that
// application sets the distance itself.
void UtilityWorkbenchModel::applySmoothDistance() {
    const auto selected = selectedMouseID_.value();
    if (!selected || isBusy(F::mousePointer)) return;
    if (auto failure = applyPointerRuntimeConfiguration()) {
        // Falls back to the last stored distance: with 1.2 shown and 0.5 stored, a refusal shows
        // 0.5 again, and 0 when nothing is stored.
        const auto& profiles = mouseProfiles_.value();
        const auto stored = profiles.find(*selected);
        smoothDistanceOffset_.set(stored == profiles.end() ? 0.0 : stored->second.smoothDistanceOffset.value_or(0.0));
        fail(F::mouseSmooth, *failure);
        return;
    }
    saveSelectedMouseSettings();
    log(F::mouseSmooth, "distance", "applied", {{"offset", twoDecimals(smoothDistanceOffset_.value())}});
}

// Records the values shown as the selected mouse's profile without touching the system, adding an
// entry if it has none.
void UtilityWorkbenchModel::saveSelectedMouseSettings() {
    const auto selected = selectedMouseID_.value();
    if (!selected) return;
    auto profiles = mouseProfiles_.value();
    profiles[*selected] = UtilityMouseProfile{.pointerSpeed = pointerSpeed_.value(),
                                              .scrollSpeed = scrollSpeed_.value(),
                                              .featureToggles = currentMouseToggles(),
                                              .smoothDistanceOffset = smoothDistanceOffset_.value()};
    mouseProfiles_.set(std::move(profiles));
    saveMouseProfiles();
}

// Rewrites the whole set on each call as one JSON object keyed by device identity, so a profile
// removed from the map also goes from the store. With no profiles, the stored text is an empty
// object.
void UtilityWorkbenchModel::saveMouseProfiles() {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [id, profile] : mouseProfiles_.value()) stored[id] = profile.toJson();
    const std::string text = stored.dump();
    env_.defaults.setData(std::string(mouseProfilesKey), std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The input runtime's configuration carries the pointer switches and the distance.
std::optional<UtilityErrorReport> UtilityWorkbenchModel::applyPointerRuntimeConfiguration() {
    // Turns the runtime's exception into a value, so callers can put their published state back
    // before they report it.
    try {
        applyRuntimeConfiguration();
        return std::nullopt;
    } catch (const std::exception& error) {
        return UtilityErrorReport::of(error);
    }
}

}  // namespace quillmar::workbench
