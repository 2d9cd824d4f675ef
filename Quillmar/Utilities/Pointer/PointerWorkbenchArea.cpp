/*
 * Keeps speeds, switches and smooth distance per mouse as profiles stored by device id, and puts
 * one in force when a mouse is activated, chosen or edited. Requests meet in applyMouseProfile,
 * which parks them in a single pending slot or marks the pointer feature busy and sends the system
 * writes to the read queue. The outcome returns to the main queue, where the switches go to the
 * input runtime before the result is published and stored; a failure on the way has the saved
 * settings written back. A lifecycle generation and an operation number tell late results from
 * current ones.
 */
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/StoredRecords.h"
#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"

namespace quillmar::utilities::input {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

constexpr std::string_view kApplyingProfileStatusKey = "utility.ui.4d2c14889e";
constexpr std::string_view kMouseTrackpadOnKey = "utility.ui.f4a53b277b";
constexpr std::string_view kMouseTrackpadOffKey = "utility.ui.6609ccb10f";
// The one action that goes ahead while the editor is open, and whose own values are kept when it
// had to wait; other actions look their profile up again.
constexpr std::string_view kSaveApply = "save-apply";
constexpr std::string_view kScrollUnavailableKey = "utility.pointer.scroll_unavailable";

// The features whose rows sit in the pointer section, in the catalogue's order; a profile
// carries their switches by raw value.
constexpr std::array<F, 6> kPointerFeatures = {F::mousePointer,           F::mouseSmooth,
                                               F::mouseNavigation,        F::mouseReverse,
                                               F::mouseHorizontalReverse, F::mouseTrackpadIgnore};

std::vector<std::string> pointerFeatureNames() {
    std::vector<std::string> names;
    for (const auto id : kPointerFeatures) names.emplace_back(utilities::rawValue(id));
    return names;
}

// A missing offset counts as 0, and a stored one outside the range is pulled to its nearest end:
// 3.4 becomes 2 and -5 becomes -1.
double heldOffset(std::optional<double> offset) {
    return std::clamp(offset.value_or(0.0), -1.0, 2.0);
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Both fields are read under one lock because the read queue asks while the main queue may be
// starting or stopping. The flag alone would not do: after a stop and a new start it is true
// again, but work begun under generation 3 still fails against generation 4.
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
    // A scroll speed that was not read is skipped, as there is nothing to put back; an absent
    // trackpad value is written as off.
    if (state.scroll) attempt([&] { pointer.setScrollSpeed(*state.scroll); });
    attempt([&] { pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(state.ignoreTrackpad.value_or(false)); });
    return restored;
}

// Whether writing `wanted` changes what the system has.
bool differs(double wanted, double now) {
    // The tolerance keeps rounding noise from causing a write: 1.5 against 1.5000000001 counts as
    // equal, 1.5 against 1.51 does not.
    return std::abs(wanted - now) > 1e-9;
}

UtilityErrorReport rollbackFailure() {
    return UtilityErrorReport::of(UtilityPointerPreferenceError(UtilityPointerPreferenceErrorCode::rollbackFailed));
}

}  // namespace

PointerWorkbenchArea::PointerWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {
    // Without the key the profiles keep their initial value, and each mouse gets its defaults from
    // mouseProfile.
    if (services_.defaults.contains(std::string(mouseProfilesKey)))
        mouseProfiles_.set(storedRecords<UtilityMouseProfile>(storedDocument(services_.defaults, mouseProfilesKey)));
}

// Reads the system's values on the read queue and publishes them on the main queue. The queued
// work holds a weak anchor instead of the area itself, since the area may be gone before either
// step runs.
void PointerWorkbenchArea::refreshPointerPreferences() {
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &pointer = services_.pointer] {
        const bool trackpad = pointer.liveTrackpadIgnoreValue().value_or(false);
        // Each speed is read on its own, so a failure of one does not hide the other.
        const auto read = [](auto&& value) -> std::optional<double> {
            try {
                return value();
            } catch (const std::exception&) {
                return std::nullopt;  // the shown speed stays as it was
            }
        };
        const auto pointerSpeed = read([&] { return pointer.pointerSpeed(); });
        const auto scrollSpeed = read([&] { return pointer.scrollSpeed(); });
        auto show = [trackpad, pointerSpeed, scrollSpeed](PointerWorkbenchArea& area) {
            area.ops_.showReadback(F::mouseTrackpadIgnore, trackpad);
            if (pointerSpeed) area.pointerSpeed_.set(*pointerSpeed);
            if (scrollSpeed) area.scrollSpeed_.set(*scrollSpeed);
        };
        base::WeakAnchor<PointerWorkbenchArea>::post(mainQueue, weak, std::move(show));
    });
}

// The queued work returns what the system reports after the write, not what was asked for, so the
// switch can settle on the real value; no reported value counts as off.
void PointerWorkbenchArea::switchTrackpadIgnore(bool enabled, bool previous) {
    ops_.runQueuedToggle(enabled, previous, F::mouseTrackpadIgnore, services_.readQueue,
                         [&pointer = services_.pointer, enabled] {
                             pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(enabled);
                             return pointer.liveTrackpadIgnoreValue().value_or(false);
                         });
}

// What one attempt on the read queue hands back to the main queue. The saved settings travel with
// it because the attempt can succeed and still have to be undone later, when the mouse is gone or
// the input runtime refuses the switches.
struct PointerWorkbenchArea::MouseApplicationOutcome {
    // Empty means that the settings were written and read back without an error.
    std::optional<UtilityErrorReport> failure;
    bool rollbackFailed = false;
    UtilityMouseProfile applied;  // with the speeds the system reported back
    UtilityMouseNativeState saved;
    bool scrollUnavailable = false;  // the session has no scroll speed: it was left out
};

// Runs on the read queue and works from its arguments alone, without touching the area. It saves
// the present settings, writes those that differ, then reads the speeds back. The saving has to
// come first and succeed as a whole: once a write has happened, these values are the only way
// back.
PointerWorkbenchArea::MouseApplicationOutcome PointerWorkbenchArea::putInForce(UtilityPointerPreferences& pointer,
                                                                               const UtilityMouseProfile& resolved,
                                                                               bool fromSystem) {
    MouseApplicationOutcome outcome;
    // A setting the session lacks is left out, and only it.
    outcome.scrollUnavailable = pointer.scrollSpeedUnavailable().has_value();
    try {
        outcome.saved.pointer = pointer.pointerSpeed();
        if (!outcome.scrollUnavailable) outcome.saved.scroll = pointer.scrollSpeed();
        outcome.saved.ignoreTrackpad = pointer.liveTrackpadIgnoreValue();
    } catch (const std::exception& error) {
        outcome.failure = UtilityErrorReport::of(error);  // nothing was written
        return outcome;
    }
    auto wanted = resolved;
    // The system's own speeds replace the default ones. With the system at 2.0 and a default of
    // 1.5, the wanted speed becomes 2.0, equals the saved one and causes no write below.
    if (fromSystem) {
        wanted.pointerSpeed = outcome.saved.pointer;
        if (outcome.saved.scroll) wanted.scrollSpeed = *outcome.saved.scroll;
    }
    try {
        if (differs(wanted.pointerSpeed, outcome.saved.pointer)) pointer.setPointerSpeed(wanted.pointerSpeed);
        if (outcome.saved.scroll && differs(wanted.scrollSpeed, *outcome.saved.scroll))
            pointer.setScrollSpeed(wanted.scrollSpeed);
        const std::string trackpad(utilities::rawValue(F::mouseTrackpadIgnore));
        // The switches are changed in the wanted copy, so what ends up in the applied profile is
        // what this system can do, not what the stored profile asked for.
        if (auto& toggles = wanted.featureToggles; toggles && toggles->contains(trackpad)) {
            const bool ignore = toggles->at(trackpad);
            // Without a trackpad switch here, it stays off.
            if (!outcome.saved.ignoreTrackpad)
                (*toggles)[trackpad] = false;
            else if (*outcome.saved.ignoreTrackpad != ignore)
                pointer.setIgnoresBuiltInTrackpadWhenMouseIsPresent(ignore);
        }
        // The speeds are read again because the system may settle on another value than the one
        // written. These read-back speeds are what the page shows and the profile stores.
        outcome.applied = wanted;
        outcome.applied.pointerSpeed = pointer.pointerSpeed();
        if (outcome.saved.scroll) outcome.applied.scrollSpeed = pointer.scrollSpeed();
    } catch (const std::exception& error) {
        outcome.failure = UtilityErrorReport::of(error);
        // An error may come after some of the writes, so the whole saved state goes back. If that
        // fails too, its error replaces the first one, as the unknown state of the system matters
        // more than the cause.
        if (!writeBack(pointer, outcome.saved)) {
            outcome.failure = rollbackFailure();
            outcome.rollbackFailed = true;
        }
    }
    return outcome;
}

// True while the activation that this area last started is still in force.
bool PointerWorkbenchArea::mouseLifecycleCurrent() const {
    return lifecycleIs(*mouseLifecycle_, mouseLifecycleGeneration_);
}

// The generation is raised and the callbacks installed before the monitor's start is queued, so
// its first report already finds a handler with the right generation. The last chosen mouse is
// only noted here; it is applied when a device list contains it.
void PointerWorkbenchArea::startMouseProfiles() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mouseLifecycle_->lock);
        // Raised under the same lock as the flag, so another thread cannot see the new activation
        // with the old number.
        generation = ++mouseLifecycle_->generation;
        mouseLifecycle_->active = true;
    }
    mouseLifecycleGeneration_ = generation;
    configureMouseCallbacks(generation);
    pendingMouseRestoreID_ = services_.defaults.string(std::string(selectedMouseKey));
    // Opening the watch lists the input devices (sysfs): on the lifecycle queue, whose order
    // keeps a stop after this start. The monitor's news comes back on the main queue.
    services_.lifecycleWorkQueue.async([&mice = services_.mice] { mice.start(); });
}

// The flag goes down first, so reports and applications still waiting in a queue find the
// lifecycle over and drop out. The monitor itself is stopped on its own queue.
void PointerWorkbenchArea::stopMouseProfiles() {
    {
        std::lock_guard lock(mouseLifecycle_->lock);
        mouseLifecycle_->active = false;
    }
    mouseEditing_ = false;
    services_.lifecycleWorkQueue.async(
        [&mice = services_.mice, &mainQueue = services_.mainQueue, weak = anchor_.weak()] {
            try {
                mice.stop();
            } catch (const std::exception& error) {
                // The lifecycle is over either way: what the monitor still reports changes nothing.
                base::WeakAnchor<PointerWorkbenchArea>::post(
                    mainQueue, weak, [what = std::string(error.what())](PointerWorkbenchArea& area) {
                        area.ops_.log(F::mousePointer, "monitor", "failed", {{"error", what}});
                    });
            }
        });
    // A waiting application must not survive into the next activation. The list and the active
    // mouse are emptied too, while the selected mouse's id is left as it is.
    pendingMouseApplication_.reset();
    mouseDevices_.set({});
    activeMouseID_.set(std::nullopt);
}

// The handlers hold the shared lifecycle and a weak anchor, so they can be called after a stop or
// after the area is gone. Each copies its argument into the queued work, because the monitor's
// reference need not outlast the call.
void PointerWorkbenchArea::configureMouseCallbacks(std::uint64_t generation) {
    auto& mice = services_.mice;
    // The monitor reports while it is being called; the area takes the news afterwards, and
    // only while the activation the callbacks were installed for is still in force.
    mice.onDevicesChanged = [weak = anchor_.weak(), &mainQueue = services_.mainQueue, lifecycle = mouseLifecycle_,
                             generation](const std::vector<UtilityMouseDevice>& devices) {
        mainQueue.async([weak, lifecycle, generation, devices] {
            if (!lifecycleIs(*lifecycle, generation)) return;
            base::WeakAnchor<PointerWorkbenchArea>::with(weak, [&](PointerWorkbenchArea& area) {
                area.mouseDevices_.set(devices);
                // Clearing a selection that has left the list also makes a replugged mouse count
                // as new: its next activation is not taken for one already in force and applies
                // the profile again.
                if (const auto& selected = area.selectedMouseID_.value(); selected && !area.listedMouse(*selected))
                    area.selectedMouseID_.set(std::nullopt);
                if (const auto& active = area.activeMouseID_.value(); active && !area.listedMouse(*active))
                    area.activeMouseID_.set(std::nullopt);
                if (!area.pendingMouseRestoreID_) return;
                // The restore needs both the device in the list and a stored profile for it;
                // otherwise the noted id stays for a later list.
                const auto* device = area.listedMouse(*area.pendingMouseRestoreID_);
                const auto& profiles = area.mouseProfiles_.value();
                const auto stored = device ? profiles.find(device->id) : profiles.end();
                // Tried again with every list until an application succeeds.
                if (stored != profiles.end()) area.applyMouseProfile(stored->second, *device, false, "startup-restore");
            });
        });
    };
    mice.onDeviceActivated = [weak = anchor_.weak(), &mainQueue = services_.mainQueue, lifecycle = mouseLifecycle_,
                              generation](const UtilityMouseDevice& device) {
        mainQueue.async([weak, lifecycle, generation, device] {
            if (!lifecycleIs(*lifecycle, generation)) return;
            base::WeakAnchor<PointerWorkbenchArea>::with(weak, [&](PointerWorkbenchArea& area) {
                area.activeMouseID_.set(device.id);
                const bool hasProfile = area.mouseProfiles_.value().contains(device.id);
                area.ops_.log(F::mousePointer, "device-activated", "detected",
                              {{"has_profile", hasProfile ? "true" : "false"}});
                // The selected mouse already has its settings, so nothing is left to do. While an
                // application runs or waits, that cannot be relied on, as it may be switching to
                // another mouse; the activation then goes on and takes its place in the pending
                // slot.
                if (area.selectedMouseID_.value() == device.id && !area.ops_.isBusy(F::mousePointer) &&
                    !area.pendingMouseApplication_)
                    return;
                // A new mouse gets its default profile stored.
                area.applyMouseProfile(area.mouseProfile(device), device, !hasProfile, "auto-apply");
            });
        });
    };
}

// A snapshot of the pointer switches in the form that a profile stores, with an entry for each of
// kPointerFeatures; a later lookup by those names relies on this.
std::map<std::string, bool> PointerWorkbenchArea::currentMouseToggles() const {
    std::map<std::string, bool> toggles;
    for (const auto id : kPointerFeatures) toggles[std::string(utilities::rawValue(id))] = ops_.isOn(id);
    return toggles;
}

// Returns a copy. Defaults made here for an unknown mouse are not stored until an application with
// persist set has succeeded.
UtilityMouseProfile PointerWorkbenchArea::mouseProfile(const UtilityMouseDevice& device) const {
    const auto& profiles = mouseProfiles_.value();
    if (const auto stored = profiles.find(device.id); stored != profiles.end()) return stored->second;
    // Until the mouse is chosen, when it takes the system's own speeds instead (putInForce).
    return UtilityMouseProfile{
        .pointerSpeed = 1.5, .scrollSpeed = 0.5, .featureToggles = currentMouseToggles(), .smoothDistanceOffset = 0};
}

// The common entry for applications, called on the main queue. It starts one, parks it, or drops
// it when the lifecycle is over or an earlier rollback failed.
void PointerWorkbenchArea::applyMouseProfile(UtilityMouseProfile profile, UtilityMouseDevice device, bool persist,
                                             std::string action) {
    if (!mouseLifecycleCurrent() || mouseRecoveryFailed_) return;
    // The trackpad switch counts as well, because both features write the same system setting.
    // There is a single slot and the latest request wins: if B and then C arrive while A runs,
    // only C follows.
    if (ops_.isBusy(F::mouseTrackpadIgnore) || ops_.isBusy(F::mousePointer) ||
        (mouseEditing_ && action != kSaveApply)) {
        pendingMouseApplication_ = PendingMouseApplication{std::move(profile), std::move(device), persist, action};
        return;
    }
    const auto resolved = profile.resolved(pointerFeatureNames());
    // A mouse chosen without a profile of its own takes the settings the system has: choosing
    // it writes nothing.
    const bool fromSystem = action != kSaveApply && !mouseProfiles_.value().contains(device.id);
    // The mark is set before the work is queued, so a second request made right afterwards is
    // parked instead of starting alongside.
    ops_.setBusy(F::mousePointer, true);
    // The user's alias comes before the device's own name in the status.
    const std::string name =
        services_.aliases.alias(UtilityPeripheralAliasKind::mouse, device.id).value_or(device.name);
    // This number identifies the operation from here on; each later step compares it before it
    // changes the busy mark or the status.
    const std::uint64_t generation = ops_.beginQueuedOperation(
        F::mousePointer, UtilityWorkbenchText::filled(UtilityWorkbenchText::key(kApplyingProfileStatusKey), {name}));

    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &pointer = services_.pointer,
                               lifecycle = mouseLifecycle_, lifecycleGeneration = mouseLifecycleGeneration_, resolved,
                               fromSystem, generation, device, persist, action] {
        // Checked again here because the queue may have been slow: after a stop nothing is written
        // to the system, and only the busy mark has to be released.
        if (!lifecycleIs(*lifecycle, lifecycleGeneration)) {
            base::WeakAnchor<PointerWorkbenchArea>::post(mainQueue, weak, [generation](PointerWorkbenchArea& area) {
                // Only this operation's own mark: a newer one may have begun meanwhile.
                if (!area.ops_.finishBusyOperation(F::mousePointer, generation)) return;
                area.applyPendingMouseProfile();
            });
            return;
        }
        // Copies of all values were taken on the main queue, so nothing here reads the area's
        // fields from another thread.
        const auto outcome = putInForce(pointer, resolved, fromSystem);
        base::WeakAnchor<PointerWorkbenchArea>::post(
            mainQueue, weak, [generation, device, persist, action, outcome](PointerWorkbenchArea& area) {
                area.finishMouseApplication(generation, device, persist, action, outcome);
            });
    });
}

// Back on the main queue, decides between reporting a failure, undoing and carrying on. The busy
// mark stays set through the input runtime's step, and each way out leads to a method that clears
// it.
void PointerWorkbenchArea::finishMouseApplication(std::uint64_t generation, const UtilityMouseDevice& device,
                                                  bool persist, const std::string& action,
                                                  const MouseApplicationOutcome& outcome) {
    // A newer application owns the busy mark and the status.
    if (!ops_.isCurrent(F::mousePointer, generation)) return;
    // No restore is started here, since putInForce has already tried to write the saved settings
    // back.
    if (outcome.failure) return finishMouseApplicationFailure(*outcome.failure, outcome.rollbackFailed);
    // Turned off or unplugged meanwhile: the system gets its settings back, quietly.
    if (!mouseLifecycleCurrent() || !listedMouse(device.id))
        return restoreMouseNativeState(outcome.saved, std::nullopt, generation);

    const auto& applied = outcome.applied;
    // Taken before the profile's values are shown, so that a refusal by the input runtime can
    // bring the old switches and distance back.
    const auto rememberedToggles = currentMouseToggles();
    const double rememberedOffset = smoothDistanceOffset_.value();
    smoothDistanceOffset_.set(heldOffset(applied.smoothDistanceOffset));
    if (!applied.featureToggles) return finishMouseApplied(device, persist, action, outcome);
    // A switch that the profile does not mention keeps its present value.
    for (const auto id : kPointerFeatures)
        if (const auto found = applied.featureToggles->find(std::string(utilities::rawValue(id)));
            found != applied.featureToggles->end())
            ops_.setToggleValue(id, found->second);
    // The switches the profile carries reach the input runtime before the profile counts as applied.
    applyPointerRuntimeConfiguration([this, generation, device, persist, action, outcome, rememberedToggles,
                                      rememberedOffset](std::optional<UtilityErrorReport> failure) {
        // The runtime answers later, and a newer application may have begun by then; its values
        // must not be overwritten.
        if (!ops_.isCurrent(F::mousePointer, generation)) return;
        if (!failure) return finishMouseApplied(device, persist, action, outcome);
        // The lookup finds each name because currentMouseToggles filled the map from the same list
        // of features.
        for (const auto id : kPointerFeatures)
            ops_.setToggleValue(id, rememberedToggles.at(std::string(utilities::rawValue(id))));
        smoothDistanceOffset_.set(rememberedOffset);
        // The speeds are already in the system at this point, so undoing the switches alone would
        // leave half a profile in force.
        restoreMouseNativeState(outcome.saved, std::move(failure), generation);
    });
}

// The last step of a successful application: publishes the values, tells the monitor, remembers
// the choice and releases the busy mark.
void PointerWorkbenchArea::finishMouseApplied(const UtilityMouseDevice& device, bool persist, const std::string& action,
                                              const MouseApplicationOutcome& outcome) {
    const auto& applied = outcome.applied;
    pointerSpeed_.set(applied.pointerSpeed);
    scrollSpeed_.set(applied.scrollSpeed);
    selectedMouseID_.set(device.id);
    services_.mice.didApplyProfile(device.id);
    // The monitor now counts this mouse as the one in use and will not report it again while it
    // stays so: the page learns it from here.
    if (activeMouseID_.value() != device.id) activeMouseID_.set(device.id);
    // One success, for whichever mouse, ends the restore from the last run; otherwise a later
    // device list could switch back to the old choice.
    pendingMouseRestoreID_.reset();
    // startMouseProfiles reads this id back to know which mouse to restore.
    services_.defaults.setString(std::string(selectedMouseKey), device.id);
    if (persist) {
        // The profile is stored as applied, with the speeds read back and a trackpad switch that
        // this system has.
        auto profiles = mouseProfiles_.value();
        profiles[device.id] = applied;
        mouseProfiles_.set(std::move(profiles));
        saveMouseProfiles();
    }
    // The pointer feature is still marked busy here, so togglesSaved, if the save leads to it,
    // leaves the profile alone. Without that, an application with persist unset could store one
    // after all.
    ops_.saveToggles();

    ops_.setStatus(
        F::mouseTrackpadIgnore,
        UtilityWorkbenchText::key(ops_.isOn(F::mouseTrackpadIgnore) ? kMouseTrackpadOnKey : kMouseTrackpadOffKey));
    ops_.setStatus(F::mousePointer, outcome.scrollUnavailable ? UtilityWorkbenchText::key(kScrollUnavailableKey)
                                                              : UtilityWorkbenchText());
    ops_.log(F::mousePointer, action, "verified",
             {{"device_id", device.id},
              {"pointer_speed", twoDecimals(applied.pointerSpeed)},
              {"scroll_speed", twoDecimals(applied.scrollSpeed)}});
    // The mark has to go first: applyPendingMouseProfile returns at once while the pointer feature
    // is busy.
    ops_.setBusy(F::mousePointer, false);
    applyPendingMouseProfile();
}

// Puts the saved settings back on the read queue, behind the work already waiting there. With a
// failure given, that error is shown once the settings are back; without one, as for an unplugged
// mouse, the end is silent.
void PointerWorkbenchArea::restoreMouseNativeState(const UtilityMouseNativeState& state,
                                                   std::optional<UtilityErrorReport> failure,
                                                   std::uint64_t generation) {
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &pointer = services_.pointer,
                               state, failure = std::move(failure), generation] {
        const bool restored = writeBack(pointer, state);
        base::WeakAnchor<PointerWorkbenchArea>::post(
            mainQueue, weak, [restored, failure, generation](PointerWorkbenchArea& area) {
                if (!area.ops_.isCurrent(F::mousePointer, generation)) return;
                // A failed rollback outranks the error that led here and is reported in its place.
                if (!restored) return area.finishMouseApplicationFailure(rollbackFailure(), true);
                if (failure) area.ops_.fail(F::mousePointer, *failure);
                area.ops_.setBusy(F::mousePointer, false);
                area.applyPendingMouseProfile();
            });
    });
}

// After an ordinary failure the settings are back as they were, so a waiting application may still
// be tried. After a failed rollback the slot is emptied and further applications are refused.
void PointerWorkbenchArea::finishMouseApplicationFailure(const UtilityErrorReport& error, bool rollbackFailed) {
    if (rollbackFailed) {
        // The system's pointer settings are in an unknown state: nothing more is applied on top.
        mouseRecoveryFailed_ = true;
        pendingMouseApplication_.reset();
    }
    // Released before the pending application is tried, which would otherwise find the feature
    // still busy.
    ops_.setBusy(F::mousePointer, false);
    ops_.fail(F::mousePointer, error);
    if (!mouseRecoveryFailed_) applyPendingMouseProfile();
}

// Called whenever something that held applications back may have ended: an application, the
// trackpad switch or the editing. It checks the conditions again, since several may hold at once,
// and the slot keeps its content until they are gone.
void PointerWorkbenchArea::applyPendingMouseProfile() {
    if (!mouseLifecycleCurrent() || mouseRecoveryFailed_ || mouseEditing_ || ops_.isBusy(F::mousePointer) ||
        ops_.isBusy(F::mouseTrackpadIgnore))
        return;
    if (!pendingMouseApplication_) return;
    // The slot is emptied before the application starts, as applyMouseProfile may fill it again.
    auto record = std::move(*pendingMouseApplication_);
    pendingMouseApplication_.reset();
    // A mouse unplugged while its application waited is dropped without a message.
    if (!listedMouse(record.device.id)) return;
    // Edits stored meanwhile win, except for the editor's own values.
    auto profile = record.action == kSaveApply ? std::move(record.profile) : mouseProfile(record.device);
    applyMouseProfile(std::move(profile), std::move(record.device), record.persist, std::move(record.action));
}

// An id that is no longer listed is ignored. Persist is set, so a mouse chosen for the first time
// gets a stored profile, made from the system's speeds.
void PointerWorkbenchArea::selectMouseProfile(const std::string& id) {
    const auto* device = listedMouse(id);
    if (!device) return;
    // Copied because listedMouse returns a pointer into the published list.
    const auto chosen = *device;
    applyMouseProfile(mouseProfile(chosen), chosen, true, "select");
}

void PointerWorkbenchArea::setMouseEditing(bool editing) {
    // Only the change from editing to not editing starts the waiting application; repeated calls
    // with false do nothing more.
    const bool ended = mouseEditing_ && !editing;
    mouseEditing_ = editing;
    if (ended) applyPendingMouseProfile();
}

// Sends the values now shown through the full application, system writes included. Its action lets
// it pass while the editor is still open.
void PointerWorkbenchArea::applySelectedMouseSpeeds() {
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

// Changing the distance touches the input runtime but none of the system's speeds, so it skips the
// application path. While an application runs it does nothing, as that brings a distance of its
// own.
void PointerWorkbenchArea::applySmoothDistance() {
    // A copy, not a reference, because the callback uses it after the selection may have changed.
    const auto selected = selectedMouseID_.value();
    if (!selected || ops_.isBusy(F::mousePointer)) return;
    applyPointerRuntimeConfiguration([this, selected](std::optional<UtilityErrorReport> failure) {
        if (failure) {
            // The shown distance returns to the stored one, or to 0 for a mouse without a profile,
            // so the page does not show a value that the runtime refused.
            const auto& profiles = mouseProfiles_.value();
            const auto stored = profiles.find(*selected);
            smoothDistanceOffset_.set(stored == profiles.end() ? 0.0
                                                               : stored->second.smoothDistanceOffset.value_or(0.0));
            ops_.fail(F::mouseSmooth, *failure);
            return;
        }
        saveSelectedMouseSettings();
        ops_.log(F::mouseSmooth, "distance", "applied", {{"offset", twoDecimals(smoothDistanceOffset_.value())}});
    });
}

// Replaces the selected mouse's whole profile with the values shown at this moment, without
// writing to the system.
void PointerWorkbenchArea::saveSelectedMouseSettings() {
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

// All profiles are rewritten together as one JSON object keyed by device id, under the key that
// the constructor reads.
void PointerWorkbenchArea::saveMouseProfiles() {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [id, profile] : mouseProfiles_.value()) stored[id] = profile.toJson();
    const std::string text = stored.dump();
    services_.defaults.setData(std::string(mouseProfilesKey), std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The input runtime's configuration carries the pointer switches and the distance.
void PointerWorkbenchArea::applyPointerRuntimeConfiguration(
    std::function<void(std::optional<UtilityErrorReport> failure)> done) {
    // The callback goes through the weak anchor: once the area is gone, done is not called. That
    // is why callers may capture the area directly in it.
    ops_.applyInputRuntimeConfiguration([weak = anchor_.weak(), done = std::move(done)](std::exception_ptr failure) {
        base::WeakAnchor<PointerWorkbenchArea>::with(weak, [&](PointerWorkbenchArea&) {
            if (!failure) return done(std::nullopt);
            try {
                // Throwing the stored exception again gives access to its details for the report.
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                done(UtilityErrorReport::of(error));
            }
        });
    });
}

// The pointer leads into the published list and holds only until that list is set again; null
// means that the mouse is not connected now. Callers that go on to change state copy the device
// first.
const UtilityMouseDevice* PointerWorkbenchArea::listedMouse(const std::string& id) const {
    for (const auto& mouse : mouseDevices_.value())
        if (mouse.id == id) return &mouse;
    return nullptr;
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The two rows hold each other back: the trackpad row names the pointer feature in waitsFor, and
// applyMouseProfile parks its work while the trackpad switch is busy.
constexpr std::array<WorkbenchFeatureRow, 2> kPointerRows{{
    {.id = UtilityBackendFeatureID::mousePointer,
     .section = Section::pointer,
     .control = WorkbenchControl::detail,
     .titleKey = "utility.ui.1baecd2fc9",
     .summaryKey = "utility.ui.edb68108e3",
     .conditionKey = "utility.ui.9f0fc31a34",
     .actionTitleKey = "utility.ui.aa6b147f35",
     .detail = WorkbenchDetailKind::mouseProfile,
     .approvedCopy = 12,
     .explanationKey = "utility.ui.cb42119f30",
     .place = 60,
     .editsInline = true},
    {.id = UtilityBackendFeatureID::mouseTrackpadIgnore,
     .section = Section::pointer,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.82ec128134",
     .summaryKey = "utility.ui.74300f760b",
     .conditionKey = "utility.ui.5c659c73b3",
     .approvedCopy = 17,
     .place = 110,
     .waitsFor = UtilityBackendFeatureID::mousePointer},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> PointerWorkbenchArea::rows() {
    return kPointerRows;
}

// False tells the caller that the switch belongs elsewhere. True means that the change was queued,
// not that the system has taken it.
bool PointerWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::mouseTrackpadIgnore) return false;
    switchTrackpadIgnore(enabled, ops_.isOn(id));
    return true;
}

void PointerWorkbenchArea::activate() {
    ops_.lifecycleStep("activate", "mice", [this] { startMouseProfiles(); });
}

void PointerWorkbenchArea::deactivate() {
    ops_.lifecycleStep("deactivate", "mice", [this] { stopMouseProfiles(); });
}

// Called for other switches too, but only the trackpad's can have held a profile back.
void PointerWorkbenchArea::toggleSettled(UtilityBackendFeatureID id) {
    // A mouse profile waits while the trackpad switch is in flight.
    if (id == UtilityBackendFeatureID::mouseTrackpadIgnore) applyPendingMouseProfile();
}

void PointerWorkbenchArea::togglesSaved() {
    // The selected mouse's profile follows its switches, except while the editor or an
    // application is changing them.
    if (!mouseEditing() && !ops_.isBusy(UtilityBackendFeatureID::mousePointer)) saveSelectedMouseSettings();
}

}  // namespace quillmar::utilities::input
