/*
 * Keeps a settings profile per keyboard and puts the selected one in force, both on the keyboard's
 * key repeat and in the input runtime's configuration. Device news, a selection or an edit can
 * each lead to beginActivation, which works on the lifecycle queue, returns to the main queue for
 * the runtime, saves on the lifecycle queue and publishes on the main queue. One activation runs
 * at a time: keyboardProfileTransitioning guards it, and finishActivation replays what was held
 * meanwhile. A failed step starts a roll-back of the keyboards, the saved profiles and the
 * configuration.
 */
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/StoredRecords.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchStatus.h"

namespace quillmar::utilities::input {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

constexpr std::int64_t kAppleVendor = 1452;
constexpr std::int64_t kAppleLegacyVendor = 76;

// A keyboard of another maker plugged in: its modifier keys sit where a Windows layout puts them.
bool isOtherMakersExternalKeyboard(const KeyboardWorkbenchArea::KeyboardDevice& device) {
    return !device.isBuiltIn && device.vendorID != kAppleVendor && device.vendorID != kAppleLegacyVendor;
}

// An explicit choice in the profile wins. Without one the stored numbers decide: speed 1 with
// delay 10 counts as boosted, while speed 2 with delay 10 does not.
bool effectiveBoost(const KeyboardWorkbenchArea::KeyboardProfile& profile) {
    if (profile.repeatBoost) return *profile.repeatBoost;
    return profile.repeatSpeed == 1 && profile.repeatDelay == 10;
}

// Both the switch and the key are needed: a profile that lists Caps Lock with fast switching off
// leaves the key alone.
bool switchesWithCapsLock(const KeyboardWorkbenchArea::KeyboardProfile& profile) {
    return profile.fastLanguageSwitch && profile.fastLanguageKeys.contains(UtilityLanguageSwitchKey::capsLock);
}

}  // namespace

// Restores the language choices from the defaults. A value that is missing or cannot be read as
// expected leaves the field as it was initialised.
KeyboardWorkbenchArea::KeyboardWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {
    auto& defaults = services_.defaults;
    if (auto keys = stringElements(defaults.value(std::string(fastLanguageKeysKey)))) {
        std::set<UtilityLanguageSwitchKey> matched;
        // Names that match no known key are dropped, so a stored list with one known and one
        // unknown name gives a set of one.
        for (const auto& raw : *keys)
            if (auto key = utilityLanguageSwitchKey(raw)) matched.insert(*key);
        fastLanguageKeys_.set(std::move(matched));
    }
    if (auto sources = stringElements(defaults.value(std::string(fastInputSourcesKey))))
        fastInputSourceIDs_.set(std::set<std::string>(sources->begin(), sources->end()));
    if (auto raw = defaults.string(std::string(languageKeyKey)))
        if (auto key = utilityLanguageSwitchKey(*raw)) languageKey_.set(*key);
}

// Rewrites the keyboard part of the configuration in place and leaves the other fields as they
// came. Callers pass a copy, because the result counts only once it is registered.
void KeyboardWorkbenchArea::configureActiveKeyboard(RuntimeConfiguration& c,
                                                    const std::optional<KeyboardDevice>& device,
                                                    const std::optional<KeyboardProfile>& profile) {
    // These are cleared for every outcome, so nothing of the previous keyboard's mapping survives
    // a change of keyboard or an early return below.
    c.appLanguage = false;
    c.homeEnd = false;
    c.keyboardMappings.clear();
    // Both are needed. With either one missing, the language switching fields are emptied too,
    // which is how a keyboard is taken out of force.
    if (!device || !profile) {
        c.languageSwitchKey.reset();
        c.fastLanguageSwitch = false;
        c.fastLanguageKeys.clear();
        c.fastInputSourceIDs.reset();
        return;
    }
    const auto& keys = profile->fastLanguageKeys;
    c.languageSwitchKey = keys.contains(UtilityLanguageSwitchKey::rightCommand)
                              ? std::optional(UtilityLanguageSwitchKey::rightCommand)
                              : std::nullopt;
    c.fastLanguageSwitch = profile->fastLanguageSwitch;
    // Only right Command and Function are passed on here. Caps Lock is carried by the mapping
    // target further down, so it must not be expected in this set.
    c.fastLanguageKeys.clear();
    for (const auto key : {UtilityLanguageSwitchKey::rightCommand, UtilityLanguageSwitchKey::function})
        if (keys.contains(key)) c.fastLanguageKeys.insert(key);
    c.fastInputSourceIDs = profile->fastInputSourceIDs;

    const bool capsLock = switchesWithCapsLock(*profile);
    const bool otherMaker = isOtherMakersExternalKeyboard(*device);
    const bool macFunctionKeys = profile->macFunctionKeys.value_or(false);
    // A mapping is added only when it would do something. A keyboard with vendor 1452, the Windows
    // layout on and no Caps Lock switching returns here with no mapping; the same profile on an
    // external keyboard with vendor 1234 goes on and gets one.
    if (!capsLock && !(otherMaker && (macFunctionKeys || profile->windowsLayout))) return;
    UtilityKeyboardMappingTarget target;
    target.serviceIDs = device->serviceIDs;
    if (capsLock) target.keys = {UtilityLanguageSwitchKey::capsLock};
    // Repeated per field because Caps Lock alone can lead here: an Apple keyboard with Caps Lock
    // switching and a stored Windows layout gets the Caps Lock key but neither layout option.
    target.windowsLayout = profile->windowsLayout && otherMaker;
    target.macFunctionKeys = macFunctionKeys && otherMaker;
    c.keyboardMappings.push_back(std::move(target));
}

// Registers a changed copy of the configuration and reports through done, with a null exception
// pointer for success.
void KeyboardWorkbenchArea::applyKeyboardRuntime(const std::optional<KeyboardDevice>& device,
                                                 const std::optional<KeyboardProfile>& profile, Done done) {
    auto copy = keys_.configuration;
    configureActiveKeyboard(copy, device, profile);
    // The kept configuration is replaced only after a successful registration and before done
    // runs, so done already sees the new one and a failure leaves the old one standing.
    registerConfiguration(copy, [this, copy, done = std::move(done)](std::exception_ptr failure) {
        if (!failure) keys_.configuration = copy;
        done(failure);
    });
}

// Looks in the list last published, so an id that is unset or belongs to an unplugged keyboard
// gives nullopt. The device is returned as a copy and stays usable when the list changes.
std::optional<KeyboardWorkbenchArea::KeyboardDevice> KeyboardWorkbenchArea::listedKeyboard(
    const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& device : keys_.keyboardDevices.value())
        if (device.id == *id) return device;
    return std::nullopt;
}

void KeyboardWorkbenchArea::reportOnKeyboardProfileFeatures(const std::string& message) {
    for (const auto id : keyboardProfileFeatureIDs()) ops_.reportStatusError(id, message);
}

// What one putting in force carries between its steps: the keyboards' settings on the lifecycle
// queue (the display server's key repeat, the restore journal, the device list), the runtime's
// configuration on the main queue, then the keyboards' again and the outcome on the main queue.
struct KeyboardWorkbenchArea::Activation {
    // The target of this activation. The book is the whole set of profiles to save, with the entry
    // for this keyboard already in it.
    KeyboardDevice device;
    KeyboardProfile profile;
    KeyboardProfiles book;
    bool readRepeat = false;  // a new profile takes the keyboard's own repeat
    // The state at the start, taken on the main queue, from which a roll-back is built.
    RuntimeConfiguration keptConfiguration;
    std::optional<KeyboardDevice> keptDevice;
    KeyboardProfiles keptProfiles;
    std::optional<KeyboardProfile> previousProfile;
    // The step begun last; a failure is logged with it.
    std::string phase;
    std::exception_ptr failure;
    // The keyboard that was active before, set during a roll-back only if it is still listed
    // unchanged. Without it the runtime is left with no active keyboard.
    std::optional<KeyboardDevice> restoreDevice;
    bool rollbackFailed = false;
};

void KeyboardWorkbenchArea::activateKeyboardProfile(const KeyboardDevice& device, const KeyboardProfile& profile,
                                                    const KeyboardProfiles& book) {
    beginActivation(device, profile, book, false);
}

// Starts one activation. The parameters are copied into the shared record, so callers may pass
// references to locals.
void KeyboardWorkbenchArea::beginActivation(const KeyboardDevice& device, const KeyboardProfile& profile,
                                            const KeyboardProfiles& book, bool readRepeat) {
    // Callers that have to keep a request check the flag themselves and hold it; a request that
    // gets as far as this during a transition is dropped.
    if (keys_.keyboardProfileTransitioning) return;
    keys_.keyboardProfileTransitioning = true;
    for (const auto id : keyboardProfileFeatureIDs()) ops_.setBusy(id, true);

    auto a = std::make_shared<Activation>();
    a->device = device;
    a->profile = profile;
    a->book = book;
    a->readRepeat = readRepeat;
    // Nothing in the kept state is changed until publishActivation, so these copies describe what
    // was in force before the first step.
    a->keptConfiguration = keys_.configuration;
    a->keptDevice = keys_.activeKeyboardDevice;
    a->keptProfiles = keys_.keyboardProfiles.value();
    if (const auto& selected = keys_.selectedKeyboardID.value())
        if (auto found = a->keptProfiles.find(*selected); found != a->keptProfiles.end())
            a->previousProfile = found->second;

    // The record is handed from queue to queue and each step finishes with it before the next is
    // posted, which is why it has no lock. The work captures the service and not the area; the
    // area comes back as the argument of the posted step.
    services_.lifecycleWorkQueue.async([a, back = backToMain(), &keyboards = services_.keyboards] {
        if (a->readRepeat) {
            try {
                const auto values = keyboards.repeatValues(a->device);
                a->profile.repeatSpeed = values.keyRepeat;
                a->profile.repeatDelay = values.initialDelay;
                // The book was filled before the read, so its entry has to be replaced as well, or
                // the save would store the template's repeat.
                a->book[a->device.id] = a->profile;
            } catch (const std::exception&) {
                // The template's values stand.
            }
        }
        try {
            // The restore comes first even when a boost follows. A profile without the boost needs
            // nothing more, and moving from a boosted keyboard to another one does not leave the
            // first one boosted.
            a->phase = "repeat-restore";
            keyboards.restoreRepeatOverrides();
            if (effectiveBoost(a->profile)) {
                a->phase = "repeat-apply";
                keyboards.setRepeat(a->device, boostKeyRepeat, boostInitialDelay);
            }
        } catch (...) {
            // Carried as a pointer because the failure is reported on another queue, after the
            // roll-back.
            a->failure = std::current_exception();
        }
        back([a](KeyboardWorkbenchArea& area) { area.activationRuntime(a); });
    });
}

// The runtime's configuration goes through the runtime's owners' queue; the profiles' save and,
// after a failure, the keyboards' part of the roll-back go back to the lifecycle queue.
void KeyboardWorkbenchArea::activationRuntime(const std::shared_ptr<Activation>& a) {
    // A failure on the keyboards skips the runtime but still goes to activationSave, which holds
    // their part of the roll-back.
    if (a->failure) return activationSave(a);
    a->phase = "runtime";
    applyKeyboardRuntime(a->device, a->profile, [this, a](std::exception_ptr failure) {
        a->failure = failure;
        activationSave(a);
    });
}

// Ends the lifecycle part in one of two ways: the profiles are saved and the device becomes the
// active one, or what the earlier steps changed is put back.
void KeyboardWorkbenchArea::activationSave(const std::shared_ptr<Activation>& a) {
    services_.lifecycleWorkQueue.async([a, back = backToMain(), &keyboards = services_.keyboards] {
        if (!a->failure) {
            try {
                a->phase = "profile-save";
                keyboards.saveProfiles(a->book);
            } catch (...) {
                a->failure = std::current_exception();
            }
        }
        // Tested again and not joined to the check above, because the save itself may just have
        // failed and then needs the roll-back too.
        if (!a->failure) {
            keyboards.setActiveDeviceID(a->device.id);
        } else {
            // Every step of the roll-back runs, whatever the one before it gave.
            try {
                // The whole device is compared, not just its id, so a keyboard that was unplugged
                // or is now listed with other details is not given its old settings back.
                if (a->keptDevice)
                    for (const auto& listed : keyboards.devices())
                        if (listed == *a->keptDevice) a->restoreDevice = listed;
            } catch (const std::exception&) {
                a->rollbackFailed = true;
            }
            try {
                // The same order as when putting in force: first the overrides go, then the boost
                // returns if the earlier keyboard and its profile are both known and that profile
                // had it.
                keyboards.restoreRepeatOverrides();
                if (a->restoreDevice && a->previousProfile && effectiveBoost(*a->previousProfile))
                    keyboards.setRepeat(*a->restoreDevice, boostKeyRepeat, boostInitialDelay);
            } catch (const std::exception&) {
                a->rollbackFailed = true;
            }
            try {
                // Written whichever step failed, since a save that threw may have left the store
                // half changed.
                keyboards.saveProfiles(a->keptProfiles);
            } catch (const std::exception&) {
                a->rollbackFailed = true;
            }
            keyboards.setActiveDeviceID(std::nullopt);
        }
        back([a](KeyboardWorkbenchArea& area) { area.finishActivation(a); });
    });
}

// Closes the activation on the main queue. The follow-up work waits in a callback because a
// roll-back has to register a configuration before it is done.
void KeyboardWorkbenchArea::finishActivation(const std::shared_ptr<Activation>& a) {
    publishActivation(a, [this] {
        for (const auto id : keyboardProfileFeatureIDs()) ops_.setBusy(id, false);
        // Cleared before the replay below; with the flag still set, each replayed request would
        // only be held again.
        keys_.keyboardProfileTransitioning = false;
        // What was asked meanwhile, in the order it matters: the keyboards listed now, the edits
        // of the keyboard still selected, then the one chosen (each may start the next putting in
        // force, which takes up the rest after it).
        if (std::exchange(keys_.devicesChangedDuringTransition, false))
            keyboardDevicesChanged(keys_.keyboardDevices.value(), keys_.keyboardCandidates.value());
        // Both fields are emptied before anything is replayed. If the device news above has
        // started another activation, the update below puts the edits back in the queue as one
        // combined edit.
        auto edits = std::exchange(keys_.pendingEdits, {});
        const auto editedKeyboard = std::exchange(keys_.pendingEditsKeyboard, std::nullopt);
        // Edits belong to the keyboard that was selected when they were made. If the activation
        // has moved the selection to another one, they are dropped and not applied to the wrong
        // profile.
        if (!edits.empty() && editedKeyboard == keys_.selectedKeyboardID.value())
            updateKeyboardProfile([edits = std::move(edits)](KeyboardProfile& profile) {
                for (const auto& edit : edits) edit(profile);
            });
        // Comes last so that edits reach the keyboard still selected. If another activation is
        // running by now, selectKeyboardProfile holds the id again.
        if (auto pending = std::exchange(keys_.pendingSelection, std::nullopt)) selectKeyboardProfile(*pending);
    });
}

// Makes the outcome visible on the main queue. After a success it calls then at once; after a
// failure it first registers the earlier configuration and calls then whether or not that worked.
void KeyboardWorkbenchArea::publishActivation(const std::shared_ptr<Activation>& a, std::function<void()> then) {
    const auto& device = a->device;
    if (!a->failure) {
        // The profiles go in before the selection, because loadSelectedKeyboardProfile looks up
        // the selected id among them.
        keys_.keyboardProfiles.set(a->book);
        keys_.activeKeyboardDevice = device;
        keys_.disconnectedKeyboardID.reset();
        // Told only when it changes: the page builds its rows again for another keyboard, never
        // for a switch of the same one (which would take its scroll position and focus away).
        keys_.selectedKeyboardID.setIfChanged(device.id);
        services_.defaults.setValue(std::string(selectedKeyboardKey), device.id);
        loadSelectedKeyboardProfile();
        refreshKeyboardRepeat();
        // Follows the load above, which has just set the switches from the profile.
        ops_.saveToggles();
        ops_.log(F::keyboardFastLanguage, "profile-activate", "verified", {});
        return then();
    }

    // Starts from the configuration kept at the beginning and sets its keyboard part again.
    // Without a device to restore, the profile is withheld as well and the keyboard part ends up
    // empty.
    auto restored = a->keptConfiguration;
    configureActiveKeyboard(restored, a->restoreDevice, a->restoreDevice ? a->previousProfile : std::nullopt);
    // Goes to registration directly and not through applyKeyboardRuntime, which would start from
    // the current configuration and not from the kept one.
    registerConfiguration(restored, [this, a, restored, then = std::move(then)](std::exception_ptr failure) {
        if (!failure) {
            keys_.configuration = restored;
            keys_.activeKeyboardDevice = a->restoreDevice;
        } else {
            a->rollbackFailed = true;
        }
        UtilityErrorReport report;
        // A roll-back that failed replaces the first error in the report, because the keyboards
        // may now be in neither state. The log still names the phase of the step that failed
        // first.
        if (a->rollbackFailed) {
            report =
                UtilityErrorReport::of(UtilityKeyboardDeviceError(UtilityKeyboardDeviceErrorCode::restorationFailed));
        } else {
            try {
                std::rethrow_exception(a->failure);
            } catch (const std::exception& error) {
                report = UtilityErrorReport::of(error);
            }
        }
        // The published profiles were not touched, so this turns a switch the user has just
        // flipped back to its stored value.
        loadSelectedKeyboardProfile();
        refreshKeyboardRepeat();
        // Has to follow the reload, which sets the status of the same switches and would cover the
        // error.
        reportOnKeyboardProfileFeatures(report.description);
        ops_.log(F::keyboardFastLanguage, "profile-activate", "failed",
                 {{"phase", a->phase}, {"error_type", report.typeName}, {"error_code", std::to_string(report.code)}});
        then();
    });
}

// Copies the selected keyboard's profile into the visible switches. With no selection, or no
// profile for it, they keep their values.
void KeyboardWorkbenchArea::loadSelectedKeyboardProfile() {
    const auto& selected = keys_.selectedKeyboardID.value();
    if (!selected) return;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(*selected);
    if (found == profiles.end()) return;
    const auto profile = found->second;
    fastLanguageKeys_.set(profile.fastLanguageKeys);
    showEnabledInputSources();
    ops_.setToggleValue(F::keyboardFastLanguage, profile.fastLanguageSwitch);
    ops_.setToggleValue(F::keyboardWindowsLayout, profile.windowsLayout);
    ops_.setToggleValue(F::keyboardRepeat, effectiveBoost(profile));
    // The status text is chosen from the value set just above, so the switch and its text cannot
    // disagree.
    for (const auto id : {F::keyboardWindowsLayout, F::keyboardFastLanguage, F::keyboardRepeat})
        ops_.setStatus(id,
                       UtilityWorkbenchText::key(ops_.isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
}

// The values are read on the read queue (each read reaches the display server's keyboard
// settings) and shown only while that keyboard is still the selected one.
void KeyboardWorkbenchArea::refreshKeyboardRepeat() {
    const auto device = listedKeyboard(keys_.selectedKeyboardID.value());
    if (!device) return;
    services_.readWorkQueue.async([back = backToMain(), &keyboards = services_.keyboards, device = *device] {
        std::optional<UtilityKeyboardDevices::RepeatValues> values;
        std::optional<UtilityWorkbenchText> failure;
        try {
            values = keyboards.repeatValues(device);
        } catch (const std::exception& error) {
            failure = input_status::runtimeErrorText(error);
        }
        back([id = device.id, values, failure](KeyboardWorkbenchArea& area) {
            // The selection may have moved while the read was under way; a late answer, or a late
            // error, for the earlier keyboard is then ignored.
            if (area.keys_.selectedKeyboardID.value() != id) return;
            if (!values) return area.ops_.reportStatusError(F::keyboardRepeat, *failure);
            area.repeatSpeed_.set(static_cast<int>(values->keyRepeat));
            area.repeatDelay_.set(static_cast<int>(values->initialDelay));
            // The confirmed pair is what currentKeyboardTemplate gives a keyboard without a
            // profile, so it holds values read from a device.
            area.keys_.confirmedRepeatSpeed = area.repeatSpeed_.value();
            area.keys_.confirmedRepeatDelay = area.repeatDelay_.value();
        });
    });
}

// Opens one monitoring run. A second call while a run is open does nothing.
void KeyboardWorkbenchArea::startKeyboardProfiles() {
    if (keys_.keyboardMonitoringStarted) return;
    keys_.keyboardMonitoringStarted = true;
    // The flag alone cannot tell one run from the next. From 0, a start takes stamp 1, a stop
    // moves the counter to 2 and the next start takes 3, so a callback still queued from the first
    // run finds 3 where it expects 1 and is dropped.
    const int stamp = ++keys_.keyboardMonitoringGeneration;
    auto& keyboards = services_.keyboards;
    // Set before the first list arrives, so that keyboardDevicesChanged looks for the keyboard
    // used last and does not pick one itself.
    keys_.selectedKeyboardID.set(services_.defaults.string(std::string(selectedKeyboardKey)));

    // Each callback takes a new turn of the main queue and counts only within this run.
    const auto inRun = [back = backToMain(), stamp](auto work) {
        back([stamp, work = std::move(work)](KeyboardWorkbenchArea& area) {
            if (!area.keys_.keyboardMonitoringStarted || area.keys_.keyboardMonitoringGeneration != stamp) return;
            work(area);
        });
    };
    // The candidates are listed where the news was found, never on the main queue.
    keyboards.onDevicesChanged = [inRun, &keyboards](const std::vector<KeyboardDevice>& list) {
        auto candidates = keyboards.compositeKeyboardCandidates();
        inRun([list, candidates = std::move(candidates)](KeyboardWorkbenchArea& area) {
            area.keyboardDevicesChanged(list, candidates);
        });
    };
    // Only the id crosses over; the device is looked up again in the list as it is when the turn
    // comes, and one that has gone by then is ignored.
    keyboards.onDeviceActivated = [inRun](const KeyboardDevice& device) {
        inRun([id = device.id](KeyboardWorkbenchArea& area) { area.selectKeyboardProfile(id); });
    };
    keyboards.onActivityStatusChanged = [inRun](const std::optional<std::string>& status) {
        inRun([status](KeyboardWorkbenchArea& area) { area.keys_.keyboardActivityStatus.setIfChanged(status); });
    };
    // Counts and result codes only: the controller never hands a key here.
    keyboards.onActivityDiagnostics = [&log =
                                           services_.activityLog](const std::map<std::string, std::string>& details) {
        log.record("keyboard-profile", "activity-monitor", "inspect", details);
    };
    // What a crash left on the keyboards is given back and the watch opened (it lists the input
    // devices) on the lifecycle queue, whose order keeps a stop after this start. The profiles
    // reach the main queue before the first list of keyboards does.
    services_.lifecycleWorkQueue.async([inRun, &keyboards] {
        // The overrides are given back before the watch opens, since the first list can already
        // put a profile in force.
        try {
            keyboards.restoreProfileOverrides();
        } catch (const std::exception& error) {
            inRun([text = input_status::runtimeErrorText(error)](KeyboardWorkbenchArea& area) {
                // Clears the flag so that a later activation can try again; the watch was never
                // opened in this run.
                area.keys_.keyboardMonitoringStarted = false;
                area.ops_.reportStatusError(F::keyboardRepeat, text);
            });
            return;
        }
        // The profiles are read here on the lifecycle queue, as the argument is made before the
        // turn is posted; only the finished copy crosses to the main queue.
        inRun([profiles = keyboards.loadProfiles()](KeyboardWorkbenchArea& area) {
            area.keys_.keyboardProfiles.set(profiles);
        });
        keyboards.startMonitoring();
    });
}

// Ends the run at once on the main queue and leaves the slow part to the lifecycle queue. The
// selection and the loaded profiles stay.
void KeyboardWorkbenchArea::stopKeyboardProfiles() {
    keys_.keyboardMonitoringStarted = false;
    // Makes callbacks that are already queued stale, even if a new run starts before their turn
    // comes.
    ++keys_.keyboardMonitoringGeneration;
    keys_.keyboardDevices.set({});
    keys_.activeKeyboardDevice.reset();
    keys_.disconnectedKeyboardID.reset();
    // Whatever the monitoring says, the keyboards still get their settings back.
    services_.lifecycleWorkQueue.async(
        [back = backToMain(), &keyboards = services_.keyboards, &log = services_.activityLog] {
            try {
                keyboards.stopMonitoring();
            } catch (const std::exception& error) {
                log.record("keyboard-profile", "activity-monitor", "failed", {{"error", error.what()}});
            }
            // A separate try, so that a monitoring failure does not keep the keyboards from
            // getting their settings back.
            try {
                keyboards.restoreProfileOverrides();
            } catch (const std::exception& error) {
                // Posted without the run check used at the start: this run has already ended, and
                // the check would drop the error.
                back([text = input_status::runtimeErrorText(error)](KeyboardWorkbenchArea& area) {
                    area.ops_.reportStatusError(F::keyboardRepeat, text);
                });
            }
        });
}

// Lists the candidates on the calling thread; the monitoring callback passes its own instead.
void KeyboardWorkbenchArea::keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices) {
    keyboardDevicesChanged(devices, services_.keyboards.compositeKeyboardCandidates());
}

// Publishes the new list, decides which keyboard should be in force and starts putting it there,
// or takes the runtime's keyboard part down when the wanted one is gone.
void KeyboardWorkbenchArea::keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices,
                                                   const std::vector<KeyboardDevice>& candidates) {
    keys_.keyboardCandidates.set(candidates);
    std::vector<KeyboardDevice> list;
    // Profiles are kept by device id, so a keyboard without a stable identity is left out: its
    // profile could not be found again.
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(list),
                 [](const KeyboardDevice& device) { return device.stableIdentity; });
    // Compared before the list is replaced, since afterwards the two would be equal.
    const bool unchanged = list == keys_.keyboardDevices.value();
    keys_.keyboardDevices.setIfChanged(list);
    if (keys_.keyboardProfileTransitioning) {
        // The flag only ever rises here: a real change followed by an unchanged list during the
        // same transition must still be replayed.
        keys_.devicesChangedDuringTransition = keys_.devicesChangedDuringTransition || !unchanged;
        return;
    }

    std::optional<KeyboardDevice> wanted;
    // A selected keyboard is the only one wanted, listed or not, and after it one remembered as
    // disconnected. If A is unplugged while B stays, B is not taken in its place; A comes back
    // into force when it is listed again, unless another was chosen meanwhile.
    if (keys_.selectedKeyboardID.value()) {
        wanted = listedKeyboard(keys_.selectedKeyboardID.value());
    } else if (keys_.disconnectedKeyboardID) {
        wanted = listedKeyboard(keys_.disconnectedKeyboardID);
    } else {
        // With nothing selected or remembered, another maker's external keyboard is preferred. For
        // a built-in keyboard followed by an external one with vendor 1234 the second is taken;
        // with the built-in one alone, the first.
        const auto other = std::find_if(list.begin(), list.end(), isOtherMakersExternalKeyboard);
        if (other != list.end())
            wanted = *other;
        else if (!list.empty())
            wanted = list.front();
    }
    // Both tests are needed. A replay from finishActivation passes the list already published, so
    // it counts as unchanged, and the comparison with the active keyboard decides whether there is
    // work.
    if (unchanged && wanted == keys_.activeKeyboardDevice) return;

    if (!wanted) {
        // The runtime lets go of the keyboard first. If that fails, the selection and the active
        // device stay as they were and the keyboards' settings are not touched.
        applyKeyboardRuntime(std::nullopt, std::nullopt, [this](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    ops_.reportStatusError(F::keyboardRepeat, input_status::runtimeErrorText(error));
                }
                return;
            }
            keys_.activeKeyboardDevice.reset();
            // The id is remembered before the selection is cleared, and only if there is one, so
            // further news without a selection does not wipe out the keyboard being waited for.
            if (keys_.selectedKeyboardID.value()) keys_.disconnectedKeyboardID = keys_.selectedKeyboardID.value();
            keys_.selectedKeyboardID.set(std::nullopt);
            // The keyboards' own settings come back on the lifecycle queue.
            services_.lifecycleWorkQueue.async([back = backToMain(), &keyboards = services_.keyboards] {
                try {
                    keyboards.restoreProfileOverrides();
                } catch (const std::exception& error) {
                    back([text = input_status::runtimeErrorText(error)](KeyboardWorkbenchArea& area) {
                        area.ops_.reportStatusError(F::keyboardRepeat, text);
                    });
                }
            });
        });
        return;
    }

    // Taken before the book is changed, because it draws on the profile of the keyboard selected
    // now.
    const auto keyboardTemplate = currentKeyboardTemplate();
    auto book = keys_.keyboardProfiles.value();
    // Works on a copy of every stored profile; the migrated book is published only if the
    // activation succeeds.
    for (auto& [id, profile] : book) profile = profile.migratingSharedSettings(keyboardTemplate);
    // A keyboard without a profile starts from the template, with its own repeat when none is in
    // force (read with the rest, off the main queue).
    const bool fresh = !book.contains(wanted->id);
    if (fresh) book[wanted->id] = keyboardTemplate;
    const auto profile = book.at(wanted->id);
    beginActivation(*wanted, profile, book, fresh && !keys_.activeKeyboardDevice);
}

// Puts the keyboard's own profile in force, or the current template if it has none yet.
void KeyboardWorkbenchArea::selectKeyboardProfile(const std::string& id) {
    if (keys_.keyboardProfileTransitioning) {
        // One slot is enough: of several choices made during a transition the last one counts.
        keys_.pendingSelection = id;
        return;
    }
    const auto device = listedKeyboard(id);
    if (!device) return;
    // Choosing the keyboard already in force does nothing. The whole device is compared, so the
    // same id listed with changed details is put in force again.
    if (keys_.selectedKeyboardID.value() == id && keys_.activeKeyboardDevice == device) return;
    const auto keyboardTemplate = currentKeyboardTemplate();
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(id);
    const auto profile =
        (found != profiles.end() ? found->second : keyboardTemplate).migratingSharedSettings(keyboardTemplate);
    auto book = profiles;
    book[id] = profile;
    activateKeyboardProfile(*device, profile, book);
}

// The confirmation lists the devices and stores the list: on the lifecycle queue.
void KeyboardWorkbenchArea::confirmKeyboard(const KeyboardDevice& device) {
    services_.lifecycleWorkQueue.async([back = backToMain(), &keyboards = services_.keyboards, id = device.id] {
        std::optional<UtilityWorkbenchText> failure;
        std::vector<KeyboardDevice> devices, candidates;
        try {
            keyboards.confirmCompositeKeyboard(id);
            devices = keyboards.devices();
            candidates = keyboards.compositeKeyboardCandidates();
        } catch (const std::exception& error) {
            failure = input_status::runtimeErrorText(error);
        }
        // The fresh list goes in first because selectKeyboardProfile accepts only listed
        // keyboards. If that list starts an activation, the selection is held and follows when it
        // ends.
        back([id, failure, devices = std::move(devices),
              candidates = std::move(candidates)](KeyboardWorkbenchArea& area) {
            if (failure) return area.ops_.reportStatusError(F::keyboardWindowsLayout, *failure);
            area.keyboardDevicesChanged(devices, candidates);
            area.selectKeyboardProfile(id);
        });
    });
}

// Builds the starting profile for a keyboard that has none, from the switches as they stand and
// the last repeat values read. Without a selected profile the Mac function keys stay unset and the
// boost is off.
KeyboardWorkbenchArea::KeyboardProfile KeyboardWorkbenchArea::currentKeyboardTemplate() const {
    std::optional<KeyboardProfile> selected;
    if (const auto& id = keys_.selectedKeyboardID.value()) {
        const auto& profiles = keys_.keyboardProfiles.value();
        if (auto found = profiles.find(*id); found != profiles.end()) selected = found->second;
    }
    KeyboardProfile profile;
    profile.fastLanguageSwitch = ops_.isOn(F::keyboardFastLanguage);
    profile.fastLanguageKeys = fastLanguageKeys_.value();
    profile.windowsLayout = ops_.isOn(F::keyboardWindowsLayout);
    profile.macFunctionKeys = selected ? selected->macFunctionKeys : std::nullopt;
    profile.repeatSpeed = keys_.confirmedRepeatSpeed;
    profile.repeatDelay = keys_.confirmedRepeatDelay;
    // Gives the template an explicit boost choice either way, so effectiveBoost does not fall back
    // to the numbers: confirmed values of 1 and 10 without a boosted profile still count as not
    // boosted.
    profile.repeatBoost = selected && effectiveBoost(*selected);
    profile.fastInputSourceIDs = fastInputSourceIDs_.value();
    profile.sharedSettingsVersion = 1;
    return profile;
}

// Every edit of the selected profile passes through here and becomes a full activation. The change
// may run after this call has returned, so it must capture its values by copy.
void KeyboardWorkbenchArea::updateKeyboardProfile(const std::function<void(KeyboardProfile&)>& change) {
    if (keys_.keyboardProfileTransitioning) {
        const auto& selected = keys_.selectedKeyboardID.value();
        if (!selected) return;
        // Held edits are for one keyboard; when the selection has changed since, the older ones
        // are discarded.
        if (keys_.pendingEditsKeyboard != selected) keys_.pendingEdits.clear();
        keys_.pendingEditsKeyboard = selected;
        keys_.pendingEdits.push_back(change);
        return;
    }
    const auto device = listedKeyboard(keys_.selectedKeyboardID.value());
    if (!device) return;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(device->id);
    auto profile = found != profiles.end() ? found->second : currentKeyboardTemplate();
    // The edit works on a copy. The published profile and the switches follow only after the
    // activation succeeds, so a failure leaves them as they were.
    change(profile);
    auto book = profiles;
    book[device->id] = profile;
    activateKeyboardProfile(*device, profile, book);
}

// Reads the stored profile. No selection, no profile and a choice never made all give false.
bool KeyboardWorkbenchArea::macFunctionKeys() const {
    const auto& selected = keys_.selectedKeyboardID.value();
    if (!selected) return false;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(*selected);
    return found != profiles.end() && found->second.macFunctionKeys.value_or(false);
}

void KeyboardWorkbenchArea::setMacFunctionKeys(bool enabled) {
    updateKeyboardProfile([enabled](KeyboardProfile& profile) { profile.macFunctionKeys = enabled; });
}

bool KeyboardWorkbenchArea::fastKey(UtilityLanguageSwitchKey key) const {
    return fastLanguageKeys_.value().contains(key);
}

// The visible key set is not changed here; it follows from the profile when
// loadSelectedKeyboardProfile runs. Inserting a key already present or erasing an absent one still
// runs an activation.
void KeyboardWorkbenchArea::setFastKey(UtilityLanguageSwitchKey key, bool enabled) {
    updateKeyboardProfile([key, enabled](KeyboardProfile& profile) {
        if (enabled)
            profile.fastLanguageKeys.insert(key);
        else
            profile.fastLanguageKeys.erase(key);
    });
}

// Turns a switch into an edit of the selected profile. An id other than the layout and the repeat
// is taken as the fast language switch, so callers have to filter ids first, as setToggle does.
void KeyboardWorkbenchArea::switchKeyboardProfileFeature(bool enabled, UtilityBackendFeatureID id) {
    const auto change = [this, id, enabled] {
        updateKeyboardProfile([id, enabled](KeyboardProfile& profile) {
            if (id == F::keyboardWindowsLayout)
                profile.windowsLayout = enabled;
            else if (id == F::keyboardRepeat)
                profile.repeatBoost = enabled;
            else
                profile.fastLanguageSwitch = enabled;
        });
    };
    // Turning fast switching on hands the edit to enableFastInputSources to carry out. Turning it
    // off needs no such step and goes straight to the profile.
    if (id == F::keyboardFastLanguage && enabled) return enableFastInputSources(change);
    change();
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The three toggle rows have to match the ids that setToggle accepts, and the action row the one
// in perform. The language key row opens a detail and is handled by neither. A new row needs the
// array size raised with it.
constexpr std::array<WorkbenchFeatureRow, 5> kKeyboardRows{{
    {.id = UtilityBackendFeatureID::keyboardWindowsLayout,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.7bbcc35f5e",
     .summaryKey = "utility.ui.1f91a5bdb0",
     .conditionKey = "utility.ui.c1e985958d",
     .approvedCopy = 18,
     .place = 120,
     .forOtherMakersKeyboard = true,
     .followsChosenKeyboard = true},
    {.id = UtilityBackendFeatureID::keyboardFastLanguage,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.c72d954533",
     .summaryKey = "utility.ui.7e321bd35d",
     .conditionKey = "utility.ui.d15180965f",
     .detail = WorkbenchDetailKind::fastLanguage,
     .approvedCopy = 19,
     .explanationKey = "utility.ui.1af00dc877",
     .needsInputAccess = true,
     .place = 130,
     .editsInline = true,
     .detailNamesInputAccess = true,
     .followsChosenKeyboard = true},
    {.id = UtilityBackendFeatureID::keyboardLanguageKey,
     .section = Section::keyboard,
     .control = WorkbenchControl::detail,
     .titleKey = "utility.ui.ae10a86444",
     .summaryKey = "utility.ui.267aef0071",
     .conditionKey = "utility.ui.b35db5e9ba",
     .detail = WorkbenchDetailKind::languageKey,
     .approvedCopy = 20,
     .needsInputAccess = true,
     .showsDefaultStatus = false,
     .place = 140,
     .editsInline = true,
     .detailNamesInputAccess = true,
     .followsChosenKeyboard = true},
    {.id = UtilityBackendFeatureID::keyboardRepeat,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.9460d3c861",
     .summaryKey = "utility.ui.5cdd719bd0",
     .conditionKey = "utility.ui.2eac835f18",
     .detail = WorkbenchDetailKind::none,
     .approvedCopy = 21,
     .explanationKey = "utility.ui.0ba79f963a",
     .place = 150,
     .followsChosenKeyboard = true},
    {.id = UtilityBackendFeatureID::keyboardClean,
     .section = Section::keyboard,
     .control = WorkbenchControl::action,
     .titleKey = "utility.ui.d3af76813f",
     .summaryKey = "utility.ui.b85c783fad",
     .conditionKey = "utility.ui.5ff57a8e57",
     .actionTitleKey = "utility.ui.5702a55a02",
     .approvedCopy = 22,
     .needsInputAccess = true,
     .place = 160,
     .detailNamesInputAccess = true},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> KeyboardWorkbenchArea::rows() {
    return kKeyboardRows;
}

// True means that the id is handled here. The activation finishes later, so a failure shows in the
// switch's status and not in this result.
bool KeyboardWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::keyboardFastLanguage && id != UtilityBackendFeatureID::keyboardWindowsLayout &&
        id != UtilityBackendFeatureID::keyboardRepeat)
        return false;
    switchKeyboardProfileFeature(enabled, id);
    return true;
}

// Cleaning is the only action of this area; another id is refused without effect.
bool KeyboardWorkbenchArea::perform(UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::keyboardClean) return false;
    startKeyboardCleaning();
    return true;
}

void KeyboardWorkbenchArea::activate() {
    ops_.lifecycleStep("activate", "keyboards", [this] { startKeyboardProfiles(); });
}

// The lifecycle step covers only the part on the main queue; the keyboards get their settings back
// afterwards on the lifecycle queue.
void KeyboardWorkbenchArea::deactivate() {
    ops_.lifecycleStep("deactivate", "keyboards", [this] { stopKeyboardProfiles(); });
}

}  // namespace quillmar::utilities::input
