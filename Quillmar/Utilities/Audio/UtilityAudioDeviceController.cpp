/*
 * Keeps a saved picture of the audio devices per direction and steers the sound server's default
 * devices, volumes, mute, balance and output rate from it. State is used on one queue: methods
 * ending in Locked, and refreshState, must run there, and public calls enter through queue_.sync.
 * refreshState merges the live devices into the saved state and must come before automation picks
 * a preferred default and restores its volume. Changes to the server are read back before they
 * count as done. Listeners hop from their own queue onto the state queue, refresh or age the
 * state, and notify through the main queue.
 */
#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace quillmar::utilities::audio {
namespace {

using platform::audio::AudioObjectID;
using platform::audio::AudioPropertyAddress;
using platform::audio::AudioRateRange;
using platform::audio::AudioScope;
using platform::audio::AudioSelector;
using platform::audio::AudioStatus;
using platform::audio::kAudioMainElement;
using platform::audio::kAudioSystemObject;
using platform::audio::kAudioWildcardElement;
using Kind = UtilityAudioError::Kind;
using Access = UtilityAudioDeviceAccess;

constexpr std::string_view kFeature = "audio";
constexpr double kRateTolerance = 0.5;
// Candidates only: sampleRateOptions keeps a rate from this list when it falls inside a range the
// device reports.
constexpr double kStandardRates[] = {8000,  11025, 16000,  22050,  24000,  32000,  44100,  48000, 64000,
                                     88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

AudioSelector defaultSelector(UtilityAudioDirection direction) {
    return direction == UtilityAudioDirection::output ? AudioSelector::defaultOutput : AudioSelector::defaultInput;
}

// The first occurrence of a UID fixes its rank: A, B, A becomes A, B. The equaliser's own devices
// are dropped here, so neither a saved order nor one passed to setOrder can rank them.
std::vector<std::string> withoutPrivateAndRepeats(const std::vector<std::string>& order) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const std::string& uid : order) {
        if (isPrivateEQDevice(uid) || !seen.insert(uid).second) continue;
        result.push_back(uid);
    }
    return result;
}

std::string direction(UtilityAudioDirection value) {
    return std::string(rawValue(value));
}

// The requested value as the journal shows it: hundredths, truncated.
std::string percent(float value) {
    return std::to_string(static_cast<int>(value * 100.0f));
}

float clampUnit(float value) {
    // Written as a negated comparison so that NaN, for which every comparison is false, becomes 0
    // instead of reaching the device. 1.4 becomes 1 and -0.2 becomes 0.
    if (!(value > 0)) return 0;
    return value > 1 ? 1 : value;
}

// A semaphore a one-off listener signals.
struct Notice {
    std::mutex mutex;
    std::condition_variable signalled;
    // Set under the mutex and tested by the wait's predicate. A notice that comes before the wait
    // begins is therefore not lost, and a spurious wake-up is not taken for one.
    bool arrived = false;
};

}  // namespace

UtilityAudioDeviceController::UtilityAudioDeviceController(UtilityAudioDeviceControllerNeeds needs)
    : defaults_(needs.defaults),
      queue_(needs.queue),
      listenerQueue_(needs.listenerQueue),
      mainQueue_(needs.mainQueue),
      activityLog_(needs.activityLog),
      access_(needs.system),
      noticeWait_(needs.noticeWait),
      self_(std::make_shared<UtilityAudioDeviceController*>(this)) {
    // Absent or undecodable saved data leaves state_ as it was default-constructed; neither is an
    // error. This runs before any listener exists, so nothing else can reach state_ yet.
    if (auto bytes = defaults_.data(std::string(UtilityAudioState::defaultsKey))) {
        if (auto stored = UtilityAudioState::decode(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
            state_ = std::move(*stored);
    }
    // The cleaned history is saved before the refresh because refreshState returns without saving
    // when the devices cannot be read. With the server away at start-up, the equaliser's entries
    // are still gone from the saved state.
    queue_.sync([this] {
        state_.removePrivateEQHistory();
        persistLocked();
        refreshState();
    });
    // Listeners come after the first refresh, so a change that arrives is compared with a device
    // set already taken, if that read succeeded. installHardwareListeners enters queue_ by itself
    // and is called outside it, while the control listeners are rebuilt inside.
    if (needs.monitor) {
        installHardwareListeners();
        queue_.sync([this] { rebuildControlListenersLocked(); });
    }
}

UtilityAudioDeviceController::~UtilityAudioDeviceController() {
    // Listeners go first and self_ last, all on the queue. Work that a listener has already posted
    // but that runs after this block finds its weak pointer expired and does nothing, so it cannot
    // touch the destroyed controller.
    queue_.sync([this] {
        removeListeners(hardwareListeners_);
        removeListeners(controlListeners_);
        self_.reset();
    });
}

void UtilityAudioDeviceController::setOnChange(ChangeCallback callback) {
    queue_.sync([&] { onChange_ = std::move(callback); });
}

void UtilityAudioDeviceController::setOnAutomationError(AutomationErrorCallback callback) {
    queue_.sync([&] { onAutomationError_ = std::move(callback); });
}

bool UtilityAudioDeviceController::reconnecting() {
    return queue_.sync([this] {
        std::vector<AudioObjectID> ignored;
        // The list itself is thrown away; only the status matters. The server is asked anew at
        // each call, so the answer does not depend on the last refresh.
        return access_.system().readDeviceList(ignored) == platform::audio::kAudioStatusReconnecting;
    });
}

UtilityAudioState UtilityAudioDeviceController::state() {
    return queue_.sync([this] { return state_; });
}

// ---- Persistence and notices -------------------------------------------------------------

void UtilityAudioDeviceController::persistLocked() {
    const std::string encoded = state_.encoded();
    defaults_.setData(std::string(UtilityAudioState::defaultsKey),
                      std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
}

void UtilityAudioDeviceController::notify() {
    // The callback is copied into the main queue and runs there, not under queue_. Callers hold
    // queue_ because setOnChange replaces onChange_ on it.
    if (onChange_) mainQueue_.async(onChange_);
}

void UtilityAudioDeviceController::record(std::string action, std::string result,
                                          std::map<std::string, std::string> details) {
    activityLog_.record(std::string(kFeature), std::move(action), std::move(result), std::move(details));
}

void UtilityAudioDeviceController::reportAutomationError(UtilityAudioDirection which, const UtilityAudioError& error) {
    // The automation did not fail: it runs again when the server is back and the devices are
    // read anew. Meanwhile the area says it is reconnecting.
    if (isServerAway(error)) return;
    // Kept per direction, the latest failure replacing the one before, until the next refreshState
    // clears the map. Errors reported here are not thrown: they reach the owner through
    // automationFailures, the journal and the callback.
    latestAutomationFailures_[which] = error.what();
    record("automation", "failed", {{"error", error.caseDescription()}, {"direction", direction(which)}});
    if (onAutomationError_) {
        // The callback is captured by value, so a report already queued still goes to the callback
        // that was set when the failure happened.
        mainQueue_.async([callback = onAutomationError_, which, error] { callback(which, error); });
    }
}

std::set<std::string>& UtilityAudioDeviceController::lastConnectedLocked(UtilityAudioDirection which) {
    return lastConnected_[which];
}

// ---- Automation ----------------------------------------------------------------------------

bool UtilityAudioDeviceController::refreshState() {
    // Rebuilds the picture from the server and saves it. It returns false, with remembered
    // devices, order and volumes untouched, when the devices cannot be read; callers then skip
    // automation, which would act on stale data. Failures are cleared first, so what
    // automationFailures shows afterwards dates from this refresh or later.
    latestAutomationFailures_.clear();
    std::vector<UtilityAudioDevice> live;
    try {
        live = access_.liveDevices();
    } catch (const UtilityAudioError& error) {
        reportAutomationError(UtilityAudioDirection::output, error);
        reportAutomationError(UtilityAudioDirection::input, error);
        return false;
    }
    std::set<std::string> liveUIDs;
    std::map<UtilityAudioDirection, std::set<std::string>> liveIn;
    for (const UtilityAudioDevice& device : live) {
        liveUIDs.insert(device.uid);
        for (UtilityAudioDirection which : kUtilityAudioDirections)
            if (device.supports(which)) liveIn[which].insert(device.uid);
    }
    // Holds the sets of the previous refresh, taken before lastConnected_ is overwritten below. No
    // value means that the direction has never been scanned, which differs from an empty set: on a
    // first scan a device has not just been plugged in, so its stored volume is not queued for
    // restoring.
    std::map<UtilityAudioDirection, std::optional<std::set<std::string>>> previous;
    for (UtilityAudioDirection which : kUtilityAudioDirections) {
        if (auto found = lastConnected_.find(which); found != lastConnected_.end())
            previous[which] = found->second;
        else
            previous[which] = std::nullopt;
        // A device that forget suppressed stays hidden until it is really gone in that direction;
        // dropping it here lets it appear as new when it is plugged in again.
        std::erase_if(suppressedUntilDisconnect_[which], [&](const auto& uid) { return !liveIn[which].contains(uid); });
        // A restore cannot be carried out on a device that has left. If it returns, the reconnect
        // test below queues it again from the stored volume.
        std::erase_if(pendingVolumeRestore_[which], [&](const auto& uid) { return !liveUIDs.contains(uid); });
    }
    // Devices that went away stay in the remembered list with their last known names and volumes,
    // only marked as disconnected, so they keep their place in the order and can still be listed.
    for (auto& [uid, device] : state_.remembered) {
        if (liveUIDs.contains(uid)) continue;
        device.isConnected = false;
        device.isAlive = false;
    }
    std::vector<UtilityAudioDevice> merged;
    for (UtilityAudioDevice device : live) {
        // A forgotten direction is cut from the live snapshot before the merge, or this refresh
        // would bring back what forget removed. The other direction of the same device is kept: a
        // headset forgotten for output still serves as a microphone.
        if (suppressedUntilDisconnect_[UtilityAudioDirection::output].contains(device.uid)) {
            device.supportsOutput = false;
            device.outputVolume.reset();
            device.outputVolumeElements.reset();
        }
        if (suppressedUntilDisconnect_[UtilityAudioDirection::input].contains(device.uid)) {
            device.supportsInput = false;
            device.inputVolume.reset();
            device.inputVolumeElements.reset();
        }
        // With both directions suppressed there is nothing left to show, and the device is not put
        // back into the remembered list.
        if (device.supportsOutput || device.supportsInput) merged.push_back(std::move(device));
    }
    for (const UtilityAudioDevice& device : merged) {
        state_.remembered[device.uid] = device;
        if (!volumeMemoryEnabled_) continue;
        // Marks a device that has just come back and has a stored volume. The mark must be set
        // before the next loop, which would otherwise record the level the device came back with.
        // Stored at 0.3 and returning at 0.8, it stays at 0.3 in memory until a restore has
        // written it.
        for (UtilityAudioDirection which : kUtilityAudioDirections) {
            const auto& before = previous[which];
            const bool hasAverage = state_.volumes(which).contains(device.uid);
            if (before && !before->contains(device.uid) && hasAverage) pendingVolumeRestore_[which].insert(device.uid);
        }
        for (UtilityAudioDirection which : kUtilityAudioDirections) {
            const auto& elements =
                which == UtilityAudioDirection::output ? device.outputVolumeElements : device.inputVolumeElements;
            if (!elements || pendingVolumeRestore_[which].contains(device.uid)) continue;
            const auto& before = previous[which];
            // The live level is recorded on a first scan, for a device with no stored volume, or
            // for one that was already connected at the last refresh. In the last case a
            // difference is a change made while it was in use, so memory follows it.
            if (!before || !state_.volumes(which).contains(device.uid) || before->contains(device.uid))
                rememberVolumeLocked(*elements, device.uid, which);
        }
    }
    for (UtilityAudioDirection which : kUtilityAudioDirections) {
        std::vector<UtilityAudioDevice> discovered;
        for (const UtilityAudioDevice& device : merged)
            if (device.supports(which)) discovered.push_back(device);
        std::optional<std::string> currentDefault;
        // The default matters only for seeding an empty order, so a failure to read it leaves the
        // order sorted by name rather than failing the refresh.
        try {
            currentDefault = access_.defaultUID(which);
        } catch (const UtilityAudioError&) {
        }
        state_.order(which) = seededOrder(state_.order(which), discovered, currentDefault);
        std::set<std::string> connected;
        for (const UtilityAudioDevice& device : discovered) connected.insert(device.uid);
        // Replaced only after the comparisons above have used the old set. handleHardwareChange
        // compares this map before and after a refresh to tell a plugged or unplugged device from
        // a mere change of default.
        lastConnected_[which] = std::move(connected);
    }
    persistLocked();
    return true;
}

std::vector<std::string> UtilityAudioDeviceController::seededOrder(const std::vector<std::string>& existing,
                                                                   const std::vector<UtilityAudioDevice>& discovered,
                                                                   const std::optional<std::string>& currentDefault) {
    // Existing ranks are never reshuffled; newly found devices are appended. With B saved and A, B
    // and C found, the result is B, A, C. With nothing saved and C as the default it is C, A, B.
    std::vector<std::string> order = withoutPrivateAndRepeats(existing);
    std::vector<UtilityAudioDevice> sorted;
    for (const UtilityAudioDevice& device : discovered)
        if (!isPrivateEQDevice(device.uid)) sorted.push_back(device);
    const bool defaultFirst = order.empty() && currentDefault.has_value();
    std::stable_sort(sorted.begin(), sorted.end(), [&](const UtilityAudioDevice& a, const UtilityAudioDevice& b) {
        if (defaultFirst) {
            const bool aDefault = a.uid == *currentDefault;
            const bool bDefault = b.uid == *currentDefault;
            if (aDefault != bDefault) return aDefault;
        }
        // The UID breaks ties between devices of the same name, so two identical units get the
        // same relative order whatever order the server lists them in.
        if (const int byName = compareDeviceNames(a.name, b.name); byName != 0) return byName < 0;
        return a.uid < b.uid;
    });
    for (const UtilityAudioDevice& device : sorted)
        if (std::find(order.begin(), order.end(), device.uid) == order.end()) order.push_back(device.uid);
    return order;
}

std::optional<std::string> UtilityAudioDeviceController::preferredUID(const std::vector<std::string>& order,
                                                                      const std::set<std::string>& excluded,
                                                                      const std::set<std::string>& available) {
    // The first in rank that is connected and not excluded wins. With the order A, B, C, where A
    // is unplugged and B excluded, the result is C; if no device qualifies there is none.
    for (const std::string& uid : order) {
        if (!isPrivateEQDevice(uid) && available.contains(uid) && !excluded.contains(uid)) return uid;
    }
    return std::nullopt;
}

std::optional<std::string> UtilityAudioDeviceController::applyPreferredLocked(UtilityAudioDirection which) {
    // Makes the highest-ranked usable device the default and restores its volume. The result is
    // the device that should be in charge, and it may be returned before the switch has taken
    // place. None means that automation is off, no device qualifies, or a failure went to
    // reportAutomationError.
    if (!priorityAutomationEnabled_) return std::nullopt;
    const std::set<std::string>& connected = lastConnectedLocked(which);
    // A device the user selected outranks the order for as long as it is connected. It is returned
    // without touching the default or the volume, since select has already dealt with both.
    if (auto manual = manualOverride_.find(which);
        manual != manualOverride_.end() && connected.contains(manual->second))
        return manual->second;
    const auto preferred = preferredUID(state_.order(which), state_.excluded(which), connected);
    if (!preferred) return std::nullopt;
    bool changed = false;
    try {
        // No default at all: the last one just went, or a server that came back has not chosen
        // one yet (and may refuse a choice until its session manager is up). The server's own
        // choice arrives as a notice, and the preferred device is chosen then.
        const auto current = access_.defaultUIDIfAny(which);
        if (!current) return preferred;
        // The equaliser's own sink as the default, its output not yet known (its playback stream
        // not yet seen): the equaliser is taking the default over and plays to the device it
        // chose. Once its stream is seen the default reads as that device, and the preferred one
        // is chosen then if it differs; moved now, the default would stop the equaliser as it
        // starts.
        if (isPrivateEQDevice(*current)) return preferred;
        // Writing only on a difference avoids a needless notice and the wait for it. Memory of the
        // volume is still applied below, because a device may have reconnected while it was
        // already the default.
        if (*current != *preferred) {
            setDefaultDeviceLocked(*preferred, which);
            changed = true;
        }
        // No default at the read-back either: the server dropped its choice between the two
        // reads (one that came back settles it a moment later). As above, its next choice
        // arrives as a notice and the preferred device is chosen then; nothing failed.
        const auto readBack = access_.defaultUIDIfAny(which);
        if (!readBack) return preferred;
        if (*readBack != *preferred) raiseAudioError(Kind::readbackMismatch);
    } catch (const UtilityAudioError& error) {
        reportAutomationError(which, error);
        return std::nullopt;
    }
    restoreRememberedVolumeLocked(*preferred, which);
    record("priority", "verified", {{"changed", changed ? "true" : "false"}, {"direction", direction(which)}});
    return preferred;
}

void UtilityAudioDeviceController::waitForNotice(AudioObjectID object, const AudioPropertyAddress& address,
                                                 const std::function<void()>& change) {
    // Shared with the listener's callback, so a callback still running after removal or after this
    // function has returned touches live memory.
    auto notice = std::make_shared<Notice>();
    platform::audio::AudioDeviceSystem::ListenerToken token = 0;
    // The listener is in place before the change is made, since a notice sent between the change
    // and a later registration would be missed. It is delivered on listenerQueue_ because queue_
    // is blocked here by the wait itself.
    const AudioStatus status = access_.system().addListener(
        object, address, listenerQueue_,
        [notice] {
            std::lock_guard lock(notice->mutex);
            notice->arrived = true;
            notice->signalled.notify_all();
        },
        token);
    if (status != 0) raiseAudioError(Kind::propertyReadFailed, status);
    try {
        change();
        std::unique_lock lock(notice->mutex);
        // Running out of time is not an error here: some changes may bring no notice, for instance
        // when the value was already set. The wait only gives the server time to settle, and
        // callers decide success by reading the value back.
        notice->signalled.wait_for(lock, noticeWait_, [&] { return notice->arrived; });
    } catch (...) {
        // Both exits remove the listener, so a write that throws out of change leaves no
        // registration behind.
        access_.system().removeListener(token);
        throw;
    }
    access_.system().removeListener(token);
}

void UtilityAudioDeviceController::setDefaultDeviceLocked(const std::string& uid, UtilityAudioDirection which) {
    // The equaliser's own device is refused before anything is written, which holds for automation
    // and for select alike.
    if (isPrivateEQDevice(uid)) raiseAudioError(Kind::deviceNotFound);
    const AudioObjectID id = access_.deviceID(uid);
    const AudioPropertyAddress address{defaultSelector(which)};
    waitForNotice(kAudioSystemObject, address, [&] {
        const AudioStatus status = access_.system().writeUInt32(kAudioSystemObject, address, id);
        if (status != 0) raiseAudioError(Kind::propertyWriteFailed, status);
    });
    if (access_.defaultUID(which) != uid) raiseAudioError(Kind::readbackMismatch);
    // Remembers that this change was ours. The server's notice for it is handled later on queue_,
    // where handleHardwareChange matches it against this entry; without it, a choice made through
    // select would look like an outside change and lose its manual override.
    expectedDefault_[which] = uid;
}

void UtilityAudioDeviceController::rememberVolumeLocked(const UtilityAudioElementMap& elements, const std::string& uid,
                                                        UtilityAudioDirection which) {
    // Guards the division below. An empty map leaves the stored volume as it was.
    if (elements.empty()) return;
    float sum = 0;
    for (const auto& [element, value] : elements) sum += value;
    // The average is stored beside the single elements, so that a restore has something to go by
    // if the elements do not fit. Channels at 0.4 and 0.6 give 0.5. Saving is left to the caller.
    state_.volumes(which)[uid] = sum / static_cast<float>(elements.size());
    auto& memory = state_.volumeElements(which);
    if (!memory) memory.emplace();
    (*memory)[uid] = elements;
}

void UtilityAudioDeviceController::restoreRememberedVolumeLocked(const std::string& uid, UtilityAudioDirection which) {
    if (!volumeMemoryEnabled_) return;
    // A device with no stored volume keeps the level it has, and this counts as neither a failure
    // nor a restore.
    const auto average = state_.volumes(which).find(uid);
    if (average == state_.volumes(which).end()) return;
    try {
        const AudioObjectID id = access_.deviceID(uid);
        const auto scope = Access::scopeOf(which);
        // The elements are asked for anew because the device may offer other writable channels
        // than when its volume was stored; scalarRestoreValues fits the memory to those present
        // now.
        const auto elements = access_.scalarElements(id, AudioSelector::volume, scope, true);
        std::optional<UtilityAudioElementMap> remembered;
        if (const auto& memory = state_.volumeElements(which)) {
            if (auto found = memory->find(uid); found != memory->end()) remembered = found->second;
        }
        const auto values = Access::scalarRestoreValues(average->second, remembered, elements);
        if (!values) raiseAudioError(Kind::propertyUnavailable);
        const auto written = access_.writeScalarValues(*values, id, AudioSelector::volume, scope, elements);
        if (!Access::scalarSnapshotsMatch(*values, written, Access::kScalarTolerance))
            raiseAudioError(Kind::readbackMismatch);
        // Cleared only after the values read back have matched. After a failure the device stays
        // pending, so refreshes do not overwrite the stored volume with the level that was not
        // restored.
        pendingVolumeRestore_[which].erase(uid);
        record("volume_restore", "verified", {{"direction", direction(which)}});
    } catch (const UtilityAudioError& error) {
        // A failed restore is reported, not thrown, so a select that did switch the device still
        // succeeds.
        reportAutomationError(which, error);
    }
}

void UtilityAudioDeviceController::applyAutomationLocked() {
    // Priority includes the volume restore for the device it picks, so the second branch is needed
    // only when priority is off and the current default is left in charge.
    if (priorityAutomationEnabled_) {
        applyPreferredLocked(UtilityAudioDirection::output);
        applyPreferredLocked(UtilityAudioDirection::input);
    } else if (volumeMemoryEnabled_) {
        restoreDefaultVolumeLocked(UtilityAudioDirection::output);
        restoreDefaultVolumeLocked(UtilityAudioDirection::input);
    }
}

void UtilityAudioDeviceController::restoreDefaultVolumeLocked(UtilityAudioDirection which) {
    std::string uid;
    try {
        // Having no default device throws here and is reported for this direction, whereas
        // applyPreferredLocked treats that as a passing state.
        uid = access_.defaultUID(which);
    } catch (const UtilityAudioError& error) {
        reportAutomationError(which, error);
        return;
    }
    restoreRememberedVolumeLocked(uid, which);
}

void UtilityAudioDeviceController::seedMissingChannelVolumeMemoryLocked() {
    for (const auto& [uid, device] : state_.remembered) {
        if (!device.isConnected) continue;
        for (UtilityAudioDirection which : kUtilityAudioDirections) {
            const auto& elements =
                which == UtilityAudioDirection::output ? device.outputVolumeElements : device.inputVolumeElements;
            const auto& memory = state_.volumeElements(which);
            if (memory && memory->contains(uid)) continue;
            // Gives connected devices per-channel memory where only an average, or nothing, was
            // stored. A lone element 0 is passed over because the average of one value already
            // says everything. Where it does apply, rememberVolumeLocked replaces the stored
            // average as well.
            if (!elements || (elements->size() == 1 && elements->contains(0))) continue;
            rememberVolumeLocked(*elements, uid, which);
        }
    }
    persistLocked();
}

std::vector<UtilityAudioDevice> UtilityAudioDeviceController::devices(UtilityAudioDirection which) {
    return queue_.sync([&] {
        refreshState();
        const auto& order = state_.order(which);
        std::map<std::string, std::size_t> rank;
        for (std::size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
        std::vector<UtilityAudioDevice> result;
        for (const auto& [uid, device] : state_.remembered)
            if (device.supports(which)) result.push_back(device);
        // A device missing from the order gets order.size(), one past the last rank, so it sorts
        // behind the ranked ones and by name among its like. Disconnected devices are listed too,
        // as they come from the remembered list.
        const auto rankOf = [&](const std::string& uid) {
            const auto found = rank.find(uid);
            return found == rank.end() ? order.size() : found->second;
        };
        std::stable_sort(result.begin(), result.end(), [&](const UtilityAudioDevice& a, const UtilityAudioDevice& b) {
            const std::size_t ra = rankOf(a.uid);
            const std::size_t rb = rankOf(b.uid);
            if (ra != rb) return ra < rb;
            return compareDeviceNames(a.name, b.name) < 0;
        });
        return result;
    });
}

void UtilityAudioDeviceController::setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) {
    const bool changed = queue_.sync([&] {
        // Repeating the current settings does nothing: no refresh, no restore and no notice.
        if (priorityEnabled == priorityAutomationEnabled_ && volumeMemoryEnabled == volumeMemoryEnabled_) return false;
        const bool memoryWasOn = volumeMemoryEnabled_;
        priorityAutomationEnabled_ = priorityEnabled;
        volumeMemoryEnabled_ = volumeMemoryEnabled;
        if (!volumeMemoryEnabled_) {
            // With memory off, refreshState no longer records volumes, and leftover marks would be
            // acted on when memory is switched on again.
            pendingVolumeRestore_[UtilityAudioDirection::output].clear();
            pendingVolumeRestore_[UtilityAudioDirection::input].clear();
        } else if (!memoryWasOn) {
            seedMissingChannelVolumeMemoryLocked();
            for (UtilityAudioDirection which : kUtilityAudioDirections) {
                auto& pending = pendingVolumeRestore_[which];
                pending.clear();
                // Every stored volume is marked before the refresh below, because that refresh
                // records the live level of each connected device that is not marked. A device
                // stored at 0.3 and now at 0.7 would otherwise have 0.7 remembered, and there
                // would be nothing left to restore.
                for (const auto& [uid, volume] : state_.volumes(which)) pending.insert(uid);
            }
        }
        // When the server cannot be read, the new settings still stand and the notice still goes
        // out; the automation waits for a later refresh.
        if (refreshState()) applyAutomationLocked();
        return true;
    });
    if (changed) queue_.sync([this] { notify(); });
}

UtilityAudioDeviceController::AutomationState UtilityAudioDeviceController::automationState() {
    return queue_.sync([this] { return AutomationState{priorityAutomationEnabled_, volumeMemoryEnabled_}; });
}

std::map<UtilityAudioDirection, std::string> UtilityAudioDeviceController::automationFailures() {
    return queue_.sync([this] { return latestAutomationFailures_; });
}

void UtilityAudioDeviceController::setOrder(const std::vector<std::string>& order, UtilityAudioDirection which) {
    queue_.sync([&] {
        // Connected devices the caller left out are not added here. The next refreshState appends
        // them through seededOrder.
        state_.order(which) = withoutPrivateAndRepeats(order);
        persistLocked();
        if (priorityAutomationEnabled_) applyPreferredLocked(which);
        notify();
    });
}

bool UtilityAudioDeviceController::isIncluded(const std::string& uid, UtilityAudioDirection which) {
    if (isPrivateEQDevice(uid)) return false;
    return queue_.sync([&] { return !state_.excluded(which).contains(uid); });
}

void UtilityAudioDeviceController::setIncluded(bool included, const std::string& uid, UtilityAudioDirection which) {
    if (isPrivateEQDevice(uid)) return;
    queue_.sync([&] {
        if (included)
            state_.excluded(which).erase(uid);
        else
            state_.excluded(which).insert(uid);
        // Changing whether a device takes part also ends a manual choice of it. Otherwise
        // excluding the selected device would have no effect while it stayed connected, as the
        // override comes before the exclusions.
        if (auto manual = manualOverride_.find(which); manual != manualOverride_.end() && manual->second == uid)
            manualOverride_.erase(manual);
        persistLocked();
        if (priorityAutomationEnabled_) applyPreferredLocked(which);
        notify();
    });
}

void UtilityAudioDeviceController::forget(const std::string& uid, UtilityAudioDirection which) {
    queue_.sync([&] {
        if (auto found = state_.remembered.find(uid); found != state_.remembered.end()) {
            UtilityAudioDevice& device = found->second;
            // Only a connected device needs suppressing, as the next refresh would find it and add
            // it again. One that is absent simply returns as new when it is next plugged in.
            if (device.isConnected) suppressedUntilDisconnect_[which].insert(uid);
            if (which == UtilityAudioDirection::output) {
                device.supportsOutput = false;
                device.outputVolume.reset();
                device.outputVolumeElements.reset();
            } else {
                device.supportsInput = false;
                device.inputVolume.reset();
                device.inputVolumeElements.reset();
            }
            // The entry goes only when neither direction is left. Until then it keeps serving the
            // other direction, with that side's volume intact.
            if (!device.supportsOutput && !device.supportsInput) state_.remembered.erase(found);
        }
        std::erase(state_.order(which), uid);
        state_.excluded(which).erase(uid);
        state_.volumes(which).erase(uid);
        if (auto& memory = state_.volumeElements(which)) memory->erase(uid);
        pendingVolumeRestore_[which].erase(uid);
        // Taken out of the connected set at once, without waiting for a refresh, so the automation
        // call below works from a set that no longer holds the device.
        lastConnected_[which].erase(uid);
        if (auto manual = manualOverride_.find(which); manual != manualOverride_.end() && manual->second == uid)
            manualOverride_.erase(manual);
        if (auto expected = expectedDefault_.find(which); expected != expectedDefault_.end() && expected->second == uid)
            expectedDefault_.erase(expected);
        persistLocked();
        // Forgetting the last usable device leaves priority with nothing to choose, which would
        // pass silently. It is reported as deviceNotFound unless a failure for this direction is
        // already on record.
        if (priorityAutomationEnabled_ && !applyPreferredLocked(which) && !latestAutomationFailures_.contains(which))
            reportAutomationError(which, UtilityAudioError(Kind::deviceNotFound));
        notify();
    });
}

void UtilityAudioDeviceController::select(const std::string& uid, UtilityAudioDirection which) {
    bool changed = false;
    try {
        queue_.sync([&] {
            // Checks are made against a fresh reading. Without it, a device unplugged since the
            // last refresh could still look connected.
            if (!refreshState()) raiseAudioError(Kind::propertyUnavailable);
            const auto found = state_.remembered.find(uid);
            if (found == state_.remembered.end() || !found->second.isConnected || !found->second.isAlive)
                raiseAudioError(Kind::deviceNotFound);
            if (!found->second.supports(which)) raiseAudioError(Kind::directionUnavailable);
            if (access_.defaultUID(which) != uid) {
                changed = true;
                setDefaultDeviceLocked(uid, which);
            }
            if (access_.defaultUID(which) != uid) raiseAudioError(Kind::readbackMismatch);
            // Set only after the default has been confirmed, so a failed selection leaves the
            // previous override in place. From here on applyPreferredLocked keeps this device
            // until it leaves, the set of devices changes, or the default is moved from outside.
            manualOverride_[which] = uid;
            restoreRememberedVolumeLocked(uid, which);
        });
    } catch (const UtilityAudioError& error) {
        record("select", "failed", {{"error", error.caseDescription()}, {"direction", direction(which)}});
        // The failure is put in the journal and passed on to the caller, unlike automation errors,
        // which stop at the report.
        throw;
    }
    record("select", "verified", {{"changed", changed ? "true" : "false"}, {"direction", direction(which)}});
    queue_.sync([this] { notify(); });
}

std::string UtilityAudioDeviceController::currentDefaultUID(UtilityAudioDirection which) {
    return queue_.sync([&] { return access_.defaultUID(which); });
}

// ---- Controls ------------------------------------------------------------------------------

void UtilityAudioDeviceController::setVolume(float volume, const std::string& uid, UtilityAudioDirection which) {
    const float value = clampUnit(volume);
    try {
        queue_.sync([&] {
            const AudioObjectID id = access_.deviceID(uid);
            const auto scope = Access::scopeOf(which);
            const auto elements = access_.scalarElements(id, AudioSelector::volume, scope, true);
            const auto channels = access_.channelElements(id, scope);
            // One value may be written only where it cannot flatten a balance between channels: a
            // single main element, or a device whose only channel is the writable one. A stereo
            // device with volume on elements 1 and 2 alone is refused as propertyUnavailable.
            const bool mainOnly = elements.size() == 1 && elements.front() == kAudioMainElement;
            const bool oneChannel = channels.size() == 1 && elements == channels;
            if (!mainOnly && !oneChannel) raiseAudioError(Kind::propertyUnavailable);
            UtilityAudioElementMap targets;
            for (std::uint32_t element : elements) targets[element] = value;
            const auto written = access_.writeScalarValues(targets, id, AudioSelector::volume, scope, elements);
            // The device may round to its own steps. Asked for 0.50, a read-back of 0.52 passes
            // and 0.55 raises readbackMismatch.
            for (const auto& [element, readBack] : written)
                if (!Access::scalarSnapshotsMatch({{element, readBack}}, {{element, value}}, Access::kScalarTolerance))
                    raiseAudioError(Kind::readbackMismatch);
            // What the device really took is remembered, not what was asked for, and this happens
            // even with volume memory off. Clearing the pending mark keeps an outstanding restore
            // from overriding the level the user has just set.
            rememberVolumeLocked(written, uid, which);
            pendingVolumeRestore_[which].erase(uid);
            persistLocked();
        });
    } catch (const UtilityAudioError& error) {
        record("volume", "failed", {{"error", error.caseDescription()}, {"direction", direction(which)}});
        throw;
    }
    record("volume", "verified", {{"percent", percent(value)}, {"direction", direction(which)}});
    queue_.sync([this] { notify(); });
}

bool UtilityAudioDeviceController::microphoneMuted() {
    return queue_.sync([this] {
        // Throws when there is no default input or it has no readable mute, rather than answering
        // that the microphone is not muted.
        const AudioObjectID id = access_.deviceID(access_.defaultUID(UtilityAudioDirection::input));
        return access_.readUInt32(id, AudioSelector::mute, AudioScope::input) != 0;
    });
}

void UtilityAudioDeviceController::setMicrophoneMuted(bool muted) {
    try {
        queue_.sync([&] {
            const AudioObjectID id = access_.deviceID(access_.defaultUID(UtilityAudioDirection::input));
            // Read before anything is written, since this is the value a rollback puts back. If it
            // cannot be read, the mute is not attempted.
            const std::uint32_t previous = access_.readUInt32(id, AudioSelector::mute, AudioScope::input);
            const AudioPropertyAddress address{AudioSelector::mute, AudioScope::input};
            auto& system = access_.system();
            // Asked again before a rollback as well, because the device may have gone or lost the
            // control since the first write.
            const auto writable = [&] {
                bool settable = false;
                return system.hasProperty(id, address) && system.isSettable(id, address, settable) == 0 && settable;
            };
            // Only a value that reached the device is restored: a mute that could not be written
            // is reported as what it is, not as a failed restore.
            bool wrote = false;
            try {
                if (!writable()) raiseAudioError(Kind::propertyUnavailable);
                if (const AudioStatus status = system.writeUInt32(id, address, muted ? 1 : 0); status != 0)
                    raiseAudioError(Kind::propertyWriteFailed, status);
                wrote = true;
                const bool readBack = access_.readUInt32(id, AudioSelector::mute, AudioScope::input) != 0;
                if (readBack != muted) raiseAudioError(Kind::readbackMismatch);
            } catch (const UtilityAudioError&) {
                if (!wrote) throw;
                std::uint32_t restored = 0;
                // The restored value must also be read back. If any step fails, rollbackFailed
                // replaces the first error, telling the caller that the mute state is now
                // uncertain; otherwise the original error is thrown on below.
                if (!writable() || system.writeUInt32(id, address, previous) != 0 ||
                    system.readUInt32(id, address, restored) != 0 || restored != previous)
                    raiseAudioError(Kind::rollbackFailed);
                throw;
            }
        });
    } catch (const UtilityAudioError& error) {
        record("microphone_mute", "failed", {{"error", error.caseDescription()}, {"direction", "input"}});
        throw;
    }
    record("microphone_mute", "verified", {{"muted", muted ? "true" : "false"}, {"direction", "input"}});
    queue_.sync([this] { notify(); });
}

float UtilityAudioDeviceController::balance() {
    return queue_.sync([this] {
        const AudioObjectID id = access_.deviceID(access_.defaultUID(UtilityAudioDirection::output));
        return access_.readScalar(id, AudioSelector::balance, AudioScope::output);
    });
}

void UtilityAudioDeviceController::setBalance(float requested) {
    const float value = clampUnit(requested);
    try {
        queue_.sync([&] {
            const AudioObjectID id = access_.deviceID(access_.defaultUID(UtilityAudioDirection::output));
            const auto elements = access_.scalarElements(id, AudioSelector::balance, AudioScope::output, true);
            UtilityAudioElementMap targets;
            // Every writable balance element gets the same clamped value. writeScalarValues
            // restores the earlier elements itself if one of them fails midway.
            for (std::uint32_t element : elements) targets[element] = value;
            const auto written =
                access_.writeScalarValues(targets, id, AudioSelector::balance, AudioScope::output, elements);
            for (const auto& [element, readBack] : written)
                if (!Access::scalarSnapshotsMatch({{element, readBack}}, {{element, value}}, Access::kScalarTolerance))
                    raiseAudioError(Kind::readbackMismatch);
        });
    } catch (const UtilityAudioError& error) {
        record("balance", "failed", {{"error", error.caseDescription()}, {"direction", "output"}});
        throw;
    }
    record("balance", "verified", {{"percent", percent(value)}, {"direction", "output"}});
    queue_.sync([this] { notify(); });
}

std::vector<double> UtilityAudioDeviceController::sampleRateOptions(const std::vector<AudioRateRange>& ranges,
                                                                    double currentRate) {
    std::vector<AudioRateRange> valid;
    for (const AudioRateRange& range : ranges) {
        // Ranges that are not finite, not positive or reversed are ignored. With no valid range
        // left the result is empty, even though the current rate is a candidate.
        if (std::isfinite(range.minimum) && std::isfinite(range.maximum) && range.minimum > 0 &&
            range.minimum <= range.maximum)
            valid.push_back(range);
    }
    std::vector<double> candidates(std::begin(kStandardRates), std::end(kStandardRates));
    // A range of a single value names an exact rate, which may be missing from the standard list:
    // 12000 to 12000 adds 12000.
    for (const AudioRateRange& range : valid)
        if (range.minimum == range.maximum) candidates.push_back(range.minimum);
    candidates.push_back(currentRate);
    std::vector<double> options;
    for (double candidate : candidates) {
        if (!std::isfinite(candidate)) continue;
        if (std::find(options.begin(), options.end(), candidate) != options.end()) continue;
        // Each candidate must lie within a reported range, the current rate included. Ranges 44100
        // to 44100 and 48000 to 96000 give 44100, 48000, 64000, 88200 and 96000; 32000 and 176400
        // fall outside.
        if (std::any_of(valid.begin(), valid.end(),
                        [&](const AudioRateRange& r) { return candidate >= r.minimum && candidate <= r.maximum; }))
            options.push_back(candidate);
    }
    std::sort(options.begin(), options.end());
    return options;
}

bool UtilityAudioDeviceController::canApplySampleRate(double rate, const UtilityOutputSampleRateSnapshot& expected,
                                                      const UtilityOutputSampleRateSnapshot& current) {
    if (!std::isfinite(rate) || !current.isSettable) return false;
    // The generation rises when devices, the default output or its rates change. An equal UID is
    // therefore not enough: a device that was unplugged and came back between the two snapshots is
    // refused too.
    if (expected.deviceUID != current.deviceUID || expected.generation != current.generation) return false;
    // Negated so that a NaN on either side is refused, which a plain test for a large difference
    // would let through.
    if (!(std::fabs(expected.currentRate - current.currentRate) < kRateTolerance)) return false;
    return std::any_of(current.supportedRates.begin(), current.supportedRates.end(),
                       [&](double offered) { return std::fabs(offered - rate) < kRateTolerance; });
}

UtilityOutputSampleRateSnapshot UtilityAudioDeviceController::outputSampleRateLocked() {
    const std::string uid = access_.defaultUID(UtilityAudioDirection::output);
    // The equaliser's own device has no rate of its own to offer, so this is reported as
    // unavailable rather than as a failed read.
    if (isPrivateEQDevice(uid)) raiseAudioError(Kind::sampleRateUnavailable);
    const AudioObjectID id = access_.deviceID(uid);
    auto& system = access_.system();
    std::uint32_t streams = 0;
    if (system.streamCount(id, AudioScope::output, streams) != 0 || streams == 0) raiseAudioError(Kind::deviceNotFound);
    if (access_.readUInt32(id, AudioSelector::alive, AudioScope::global) == 0) raiseAudioError(Kind::deviceNotFound);
    // A server without a rate setting for its devices has no rate to show.
    const AudioPropertyAddress rateAddress{AudioSelector::nominalRate};
    if (!system.hasProperty(id, rateAddress)) raiseAudioError(Kind::propertyUnavailable);
    double rate = 0;
    if (const AudioStatus status = system.readFloat64(id, rateAddress, rate); status != 0)
        raiseAudioError(Kind::propertyReadFailed, status);
    if (!std::isfinite(rate) || !(rate > 0)) raiseAudioError(Kind::propertyReadFailed, 0);
    bool settable = false;
    // A query that fails counts as not settable. The snapshot is still delivered, and the rate is
    // shown but cannot be changed.
    settable = system.isSettable(id, rateAddress, settable) == 0 && settable;
    std::vector<AudioRateRange> ranges;
    if (system.hasProperty(id, {AudioSelector::availableRates})) {
        if (const AudioStatus status = system.readRateRanges(id, ranges); status != 0)
            raiseAudioError(Kind::propertyReadFailed, status);
    }
    // The reads above take several calls to the server, and the default may move in between.
    // Asking again keeps the rate of a device that is no longer the default from being presented
    // as the current one.
    if (access_.defaultUID(UtilityAudioDirection::output) != uid) raiseAudioError(Kind::outputChanged);
    UtilityOutputSampleRateSnapshot snapshot;
    snapshot.deviceUID = uid;
    snapshot.deviceName = access_.stringProperty(id, AudioSelector::name);
    snapshot.currentRate = rate;
    snapshot.supportedRates = sampleRateOptions(ranges, rate);
    // Without reported ranges there are no rates to choose from, so a writable rate property alone
    // does not make the rate settable.
    snapshot.isSettable = settable && !ranges.empty();
    snapshot.generation = sampleRateGeneration_;
    return snapshot;
}

UtilityOutputSampleRateSnapshot UtilityAudioDeviceController::outputSampleRate() {
    return queue_.sync([this] { return outputSampleRateLocked(); });
}

UtilityOutputSampleRateSnapshot UtilityAudioDeviceController::setOutputSampleRate(
    double rate, const UtilityOutputSampleRateSnapshot& expected) {
    auto after = queue_.sync([&] {
        const auto current = outputSampleRateLocked();
        const bool offered = std::any_of(current.supportedRates.begin(), current.supportedRates.end(),
                                         [&](double option) { return std::fabs(option - rate) < kRateTolerance; });
        // This test comes first so that a rate the device does not offer gets
        // sampleRateUnavailable. Once it has passed, the check below can fail only because device,
        // generation or current rate differ from what the caller saw, which is why that one means
        // outputChanged.
        if (!std::isfinite(rate) || !current.isSettable || current.supportedRates.empty() || !offered)
            raiseAudioError(Kind::sampleRateUnavailable);
        if (!canApplySampleRate(rate, expected, current)) raiseAudioError(Kind::outputChanged);
        const AudioObjectID id = access_.deviceID(current.deviceUID);
        const AudioPropertyAddress address{AudioSelector::nominalRate};
        waitForNotice(id, address, [&] {
            // Checked once more right before the write, after the listener has been set up, to
            // keep the time in which the default could move unnoticed short.
            if (access_.defaultUID(UtilityAudioDirection::output) != expected.deviceUID)
                raiseAudioError(Kind::outputChanged);
            if (const AudioStatus status = access_.system().writeFloat64(id, address, rate); status != 0)
                raiseAudioError(Kind::propertyWriteFailed, status);
        });
        // A complete new snapshot serves both as the read-back and as the result. It is taken
        // whether or not the notice came in time, so a device still at its old rate ends in
        // readbackMismatch.
        auto result = outputSampleRateLocked();
        if (result.deviceUID != expected.deviceUID) raiseAudioError(Kind::outputChanged);
        if (!(std::fabs(result.currentRate - rate) < kRateTolerance)) raiseAudioError(Kind::readbackMismatch);
        return result;
    });
    queue_.sync([this] { notify(); });
    return after;
}

// ---- Monitoring ----------------------------------------------------------------------------

platform::audio::AudioDeviceSystem::Listener UtilityAudioDeviceController::hop(
    std::function<void(UtilityAudioDeviceController&)> work) {
    // Listeners run on another queue, so the work is posted to queue_, where state may be touched.
    // The weak pointer is locked only there, after any destructor block queued before it. The
    // queue is captured by reference and must outlive every callback still in flight.
    return [weak = Weak(self_), &queue = queue_, work = std::move(work)] {
        queue.async([weak, work] {
            if (auto self = weak.lock()) work(**self);
        });
    };
}

void UtilityAudioDeviceController::installHardwareListeners() {
    for (AudioSelector selector : {AudioSelector::devices, AudioSelector::defaultOutput, AudioSelector::defaultInput}) {
        const AudioPropertyAddress address{selector};
        platform::audio::AudioDeviceSystem::ListenerToken token = 0;
        const AudioStatus status = access_.system().addListener(
            kAudioSystemObject, address, listenerQueue_,
            hop([selector](UtilityAudioDeviceController& self) { self.handleHardwareChange(selector); }), token);
        // A property that cannot be watched is skipped and the others are still installed, so the
        // controller works with fewer notices instead of failing to construct.
        if (status != 0) continue;
        queue_.sync([&] { hardwareListeners_.push_back({kAudioSystemObject, address, token}); });
    }
}

void UtilityAudioDeviceController::removeListeners(std::vector<Listener>& listeners) {
    for (const Listener& listener : listeners) access_.system().removeListener(listener.token);
    listeners.clear();
}

void UtilityAudioDeviceController::rebuildControlListenersLocked() {
    // Control listeners belong to the devices that are the defaults now, so they must be rebuilt
    // whenever a default may have moved. The old ones go first, or a device that stays the default
    // would report each change twice.
    removeListeners(controlListeners_);
    auto& system = access_.system();
    const auto refreshWork = hop([](UtilityAudioDeviceController& self) {
        self.refreshState();
        self.notify();
    });
    const auto rateWork = hop([](UtilityAudioDeviceController& self) {
        // Ages the snapshots handed out earlier: setOutputSampleRate refuses them as outputChanged
        // until the caller has read the rate again. Device state is not refreshed, as the saved
        // picture holds no rates.
        ++self.sampleRateGeneration_;
        self.notify();
    });
    const auto add = [&](AudioObjectID id, const AudioPropertyAddress& address,
                         const platform::audio::AudioDeviceSystem::Listener& work) {
        platform::audio::AudioDeviceSystem::ListenerToken token = 0;
        if (system.addListener(id, address, listenerQueue_, work, token) == 0)
            controlListeners_.push_back({id, address, token});
    };
    struct Row {
        UtilityAudioDirection direction;
        AudioSelector selector;
        AudioScope scope;
    };
    for (const Row& row : {Row{UtilityAudioDirection::output, AudioSelector::volume, AudioScope::output},
                           Row{UtilityAudioDirection::output, AudioSelector::balance, AudioScope::output},
                           Row{UtilityAudioDirection::input, AudioSelector::volume, AudioScope::input},
                           Row{UtilityAudioDirection::input, AudioSelector::mute, AudioScope::input}}) {
        // Each row has its own try, so a machine without an input device still gets its output
        // listeners.
        try {
            const AudioObjectID id = access_.deviceID(access_.defaultUID(row.direction));
            // The wildcard covers every element, so a change to a single channel is noticed as
            // well as one to the main element.
            add(id, {row.selector, row.scope, kAudioWildcardElement}, refreshWork);
        } catch (const UtilityAudioError&) {
        }
    }
    try {
        const std::string uid = access_.defaultUID(UtilityAudioDirection::output);
        // While the equaliser's device is the output there is no rate to follow, in line with
        // outputSampleRateLocked, which refuses it.
        if (isPrivateEQDevice(uid)) return;
        const AudioObjectID id = access_.deviceID(uid);
        add(id, {AudioSelector::nominalRate}, rateWork);
        add(id, {AudioSelector::availableRates}, rateWork);
    } catch (const UtilityAudioError&) {
    }
}

void UtilityAudioDeviceController::handleHardwareChange(AudioSelector selector) {
    // A change of default input cannot affect the output rate, so it leaves rate snapshots valid.
    if (selector == AudioSelector::devices || selector == AudioSelector::defaultOutput) ++sampleRateGeneration_;
    // Copied before the refresh replaces it. An equal map afterwards means that no device came or
    // went in either direction, so only the default itself can have changed.
    const auto before = lastConnected_;
    if (!refreshState()) {
        notify();
        return;
    }
    if (lastConnected_ == before) {
        if (selector == AudioSelector::defaultOutput || selector == AudioSelector::defaultInput) {
            const UtilityAudioDirection which =
                selector == AudioSelector::defaultOutput ? UtilityAudioDirection::output : UtilityAudioDirection::input;
            try {
                // None for a moment: the default device went and the next is not chosen yet.
                const std::optional<std::string> now = access_.defaultUIDIfAny(which);
                // The default is the one this controller set, so the notice is merely its echo.
                // The entry is used up, the override stays and no automation runs; only the
                // listeners move to the new device.
                if (auto expected = expectedDefault_.find(which);
                    expected != expectedDefault_.end() && expected->second == now) {
                    expectedDefault_.erase(expected);
                    rebuildControlListenersLocked();
                    notify();
                    return;
                }
                // The default was moved from outside, so an earlier manual choice no longer
                // stands. With priority on, the preferred device is put back; with volume memory
                // alone, the new default is accepted and gets its stored volume.
                manualOverride_.erase(which);
                if (priorityAutomationEnabled_)
                    applyPreferredLocked(which);
                else if (volumeMemoryEnabled_ && now)
                    restoreRememberedVolumeLocked(*now, which);
            } catch (const UtilityAudioError& error) {
                reportAutomationError(which, error);
            }
        }
    } else {
        // When devices come or go, the ranking decides afresh for both directions. Plugging in a
        // higher-ranked device therefore takes over even from one the user had selected by hand.
        manualOverride_.clear();
        applyAutomationLocked();
    }
    // Done after automation, so the listeners attach to the defaults it has just settled on and
    // not to those it replaced.
    rebuildControlListenersLocked();
    notify();
}

}  // namespace quillmar::utilities::audio
