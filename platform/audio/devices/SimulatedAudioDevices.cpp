/*
 * Plays a sound server in memory, with faults that can be set up in advance. One group of methods
 * acts as the outside world: it plugs devices in and out, moves defaults, changes values and sets
 * quirks. The other group answers the calls a client makes. A client's write passes the
 * reachability and property checks, then applyQuirkLocked, which may refuse or shift it, and then
 * it is stored and announced to the matching listeners. Both groups share the device table, the
 * plug order and the listeners under one mutex, and methods ending in Locked expect it to be held.
 */
#include "platform/audio/devices/SimulatedAudioDevices.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform::audio {

namespace {

// Turns an address into an ordered key for quirks_. A quirk is therefore found by exact selector,
// scope and element, whereas listeners are matched through covers().
std::tuple<AudioSelector, AudioScope, std::uint32_t> keyOf(const AudioPropertyAddress& address) {
    return {address.selector, address.scope, address.element};
}

// A device counts for a direction when it has at least one stream there. Any scope other than
// output is treated as input.
bool supports(const SimulatedAudioDevice& device, AudioScope direction) {
    return direction == AudioScope::output ? !device.outputStreams.empty() : !device.inputStreams.empty();
}

}  // namespace

// The default output after addStandardSet, as it is plugged in first. Its two rate ranges are
// single points, so 44100 and 48000 are accepted but 46000 is refused by writeFloat64.
SimulatedAudioDevice SimulatedAudioDevice::builtInSpeakers() {
    SimulatedAudioDevice device;
    device.uid = "BuiltInSpeakerDevice";
    device.name = "Built-in Speakers";
    device.transport = AudioTransport::builtIn;
    // The list holds one entry per stream, and the entry is its channel count: {2} is one stream
    // of two channels, so streamCount gives 1.
    device.outputStreams = {2};
    // The key is the element, and the pair is the value and whether a client may write it.
    device.outputVolume = {{0, {0.5f, true}}};
    device.balance = {{0, {0.5f, true}}};
    device.nominalRate = 48000;
    device.rateRanges = {{44100, 44100}, {48000, 48000}};
    return device;
}

// Has no output streams, so plugIn and moveDefaultLocked pass it over when they pick a default
// output.
SimulatedAudioDevice SimulatedAudioDevice::builtInMicrophone() {
    SimulatedAudioDevice device;
    device.uid = "BuiltInMicrophoneDevice";
    device.name = "Built-in Microphone";
    device.transport = AudioTransport::builtIn;
    device.inputStreams = {1};
    device.inputVolume = {{0, {0.75f, true}}};
    // Giving the mute a value is what makes the property exist: 0 means present and not muted,
    // while an empty optional makes hasProperty answer no.
    device.inputMute = 0;
    device.nominalRate = 48000;
    device.rateRanges = {{48000, 48000}};
    return device;
}

// The one preset with streams both ways, so unplugging it can move both defaults.
SimulatedAudioDevice SimulatedAudioDevice::usbInterface() {
    SimulatedAudioDevice device;
    device.uid = "usb-interface-4ch";
    device.name = "USB Audio Interface";
    device.transport = AudioTransport::usb;
    device.outputStreams = {2};
    device.inputStreams = {2};
    // The volume sits on elements 1 and 2 with nothing on 0. A client that asks for element 0 is
    // told the property is unknown and has to go channel by channel.
    device.outputVolume = {{1, {0.6f, true}}, {2, {0.6f, true}}};
    device.inputVolume = {{1, {0.4f, true}}, {2, {0.4f, true}}};
    device.balance = {{1, {0.5f, true}}, {2, {0.5f, true}}};
    device.inputMute = 0;
    device.nominalRate = 44100;
    // A continuous range: any whole rate from 44100 to 192000 is accepted, unlike the single-point
    // ranges of the other presets.
    device.rateRanges = {{44100, 192000}};
    return device;
}

// Not part of addStandardSet. Plugged in after that set, it leaves the default output where it is,
// since plugIn fills just an empty default.
SimulatedAudioDevice SimulatedAudioDevice::bluetoothHeadphones() {
    SimulatedAudioDevice device;
    device.uid = "bluez-headphones-a4:c1";
    device.name = "Bluetooth Headphones";
    device.transport = AudioTransport::bluetooth;
    device.outputStreams = {2};
    device.outputVolume = {{0, {0.3f, true}}};
    device.balance = {{0, {0.5f, true}}};
    device.nominalRate = 48000;
    device.rateRanges = {{48000, 48000}};
    return device;
}

// The order decides the defaults. On an empty system the speakers become the default output and
// the microphone the default input; the USB interface comes last and takes neither, but is the
// next in line for both.
void SimulatedAudioDevices::addStandardSet(SimulatedAudioDevices& devices) {
    devices.plugIn(SimulatedAudioDevice::builtInSpeakers());
    devices.plugIn(SimulatedAudioDevice::builtInMicrophone());
    devices.plugIn(SimulatedAudioDevice::usbInterface());
}

// Adds the device under a fresh id, so a device that is unplugged and plugged in again comes back
// with a different one. Uids are not checked for repeats here; see idOfLocked.
AudioObjectID SimulatedAudioDevices::plugIn(SimulatedAudioDevice device) {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = nextID_++;
    // Both directions are worked out before the device is moved into the table, because its stream
    // lists can't be relied on after the move.
    const bool output = supports(device, AudioScope::output);
    const bool input = supports(device, AudioScope::input);
    devices_.emplace(id, std::move(device));
    order_.push_back(id);
    // Announced once the device is in both the table and the order, so a listener that reads the
    // list back finds it there.
    announceLocked(kAudioSystemObject, {AudioSelector::devices});
    if (output && defaultOutput_ == kAudioUnknownObject) {
        defaultOutput_ = id;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultOutput});
    }
    if (input && defaultInput_ == kAudioUnknownObject) {
        defaultInput_ = id;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultInput});
    }
    return id;
}

// An unknown uid changes nothing and announces nothing. Listeners registered on the device stay
// until removeListener, and its quirks stay too, because they are keyed by uid rather than id.
void SimulatedAudioDevices::unplug(const std::string& uid) {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = idOfLocked(uid);
    // Without this return, an unknown uid would equal an empty default below and announce a move
    // that didn't happen.
    if (id == kAudioUnknownObject) return;
    devices_.erase(id);
    // Must come before the defaults move: moveDefaultLocked walks order_ and looks up each id with
    // at(), which throws for an id that is no longer in the table.
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    announceLocked(kAudioSystemObject, {AudioSelector::devices});
    if (defaultOutput_ == id) moveDefaultLocked(AudioScope::output);
    if (defaultInput_ == id) moveDefaultLocked(AudioScope::input);
}

// Picks the device plugged in earliest among those with streams in that direction. With the
// standard set, unplugging the speakers skips the microphone and lands on the USB interface. If no
// device fits, the default becomes kAudioUnknownObject, and that is announced as well.
void SimulatedAudioDevices::moveDefaultLocked(AudioScope direction) {
    AudioObjectID next = kAudioUnknownObject;
    for (AudioObjectID candidate : order_) {
        if (supports(devices_.at(candidate), direction)) {
            next = candidate;
            break;
        }
    }
    if (direction == AudioScope::output) {
        defaultOutput_ = next;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultOutput});
    } else {
        defaultInput_ = next;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultInput});
    }
}

// Moves a default from outside, as a user would in the system's settings. It doesn't count as a
// write, meets no quirk and ignores setIgnoresDefaultWrites. The device's streams aren't checked
// here, so the caller picks one that fits the direction.
void SimulatedAudioDevices::setDefault(AudioScope direction, const std::string& uid) {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = idOfLocked(uid);
    if (id == kAudioUnknownObject) return;
    if (direction == AudioScope::output) {
        defaultOutput_ = id;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultOutput});
    } else {
        defaultInput_ = id;
        announceLocked(kAudioSystemObject, {AudioSelector::defaultInput});
    }
}

// Changes a volume or balance from outside. Unlike writeFloat32 it ignores the settable flag and
// quirks, leaves the write count alone and stores the value as given, without clamping it to 0 to
// 1.
void SimulatedAudioDevices::setScalar(const std::string& uid, AudioSelector selector, AudioScope scope,
                                      std::uint32_t element, float value) {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = idOfLocked(uid);
    if (id == kAudioUnknownObject) return;
    const AudioPropertyAddress address{selector, scope, element};
    auto* scalars = scalarsLocked(devices_.at(id), address);
    // The element must exist already; otherwise operator[] below would create it and give the
    // device a new property.
    if (scalars == nullptr || !scalars->contains(element)) return;
    (*scalars)[element].value = value;
    announceLocked(id, address);
}

// The current rate is left as it is, even when the new ranges no longer include it. They take
// effect for the next writeFloat64.
void SimulatedAudioDevices::setRateRanges(const std::string& uid, std::vector<AudioRateRange> ranges) {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = idOfLocked(uid);
    if (id == kAudioUnknownObject) return;
    devices_.at(id).rateRanges = std::move(ranges);
    announceLocked(id, {AudioSelector::availableRates});
}

// Announces nothing and keeps the devices, defaults and listeners, so once reachable again the
// calls answer from the same state, including changes made from outside in the meantime.
void SimulatedAudioDevices::setReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
}

// The uid needn't be plugged in yet. For writes to the default devices it is "system", the name
// writeUInt32 looks up. Setting a quirk again replaces the old one and starts its count of writes
// from zero.
void SimulatedAudioDevices::setQuirk(const std::string& uid, const AudioPropertyAddress& address, Quirk quirk) {
    std::lock_guard lock(mutex_);
    quirks_[{uid, keyOf(address)}] = QuirkState{quirk, 0};
}

// While this is set, a valid write of a default device reports success but changes and announces
// nothing, so a client finds out only by reading the default back.
void SimulatedAudioDevices::setIgnoresDefaultWrites(bool ignores) {
    std::lock_guard lock(mutex_);
    ignoresDefaultWrites_ = ignores;
}

// Returns a copy taken under the lock, so changing it doesn't affect the simulated device.
std::optional<SimulatedAudioDevice> SimulatedAudioDevices::device(const std::string& uid) const {
    std::lock_guard lock(mutex_);
    const AudioObjectID id = idOfLocked(uid);
    if (id == kAudioUnknownObject) return std::nullopt;
    return devices_.at(id);
}

// Empty when there is no default in that direction, because kAudioUnknownObject finds no entry in
// the table.
std::optional<std::string> SimulatedAudioDevices::defaultUID(AudioScope direction) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(direction == AudioScope::output ? defaultOutput_ : defaultInput_);
    if (found == devices_.end()) return std::nullopt;
    return found->second.uid;
}

// Counts the writes that reached applyQuirkLocked. That includes writes a quirk refused, ignored
// default writes and rates outside the ranges, but not those turned away earlier as unreachable,
// unknown or not settable.
int SimulatedAudioDevices::writeCount() const {
    std::lock_guard lock(mutex_);
    return writeCount_;
}

std::size_t SimulatedAudioDevices::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

// The pointer is into the table, so it is good only while the lock is held and the device stays
// plugged in.
SimulatedAudioDevice* SimulatedAudioDevices::findLocked(AudioObjectID id) {
    const auto found = devices_.find(id);
    return found == devices_.end() ? nullptr : &found->second;
}

// Searches by uid and returns the first match, so if two devices share a uid the second can't be
// reached by it.
AudioObjectID SimulatedAudioDevices::idOfLocked(const std::string& uid) const {
    for (const auto& [id, device] : devices_)
        if (device.uid == uid) return id;
    return kAudioUnknownObject;
}

// Maps an address to the element table that holds it, or null for anything that isn't a volume or
// an output balance. It doesn't look at the element; callers check that separately.
std::map<std::uint32_t, SimulatedAudioDevice::Scalar>* SimulatedAudioDevices::scalarsLocked(
    SimulatedAudioDevice& device, const AudioPropertyAddress& address) {
    if (address.selector == AudioSelector::volume) {
        if (address.scope == AudioScope::output) return &device.outputVolume;
        if (address.scope == AudioScope::input) return &device.inputVolume;
    }
    if (address.selector == AudioSelector::balance && address.scope == AudioScope::output) return &device.balance;
    return nullptr;
}

// The gate for reads and writes: once it says yes for a device, the callers dereference
// findLocked, the mute and the rate, and use at() on the element, without checking again.
// Loosening a case here means adding checks there.
bool SimulatedAudioDevices::hasPropertyLocked(AudioObjectID object, const AudioPropertyAddress& address) {
    if (!reachable_) return false;
    if (object == kAudioSystemObject) return systemObjectHasProperty(address);
    SimulatedAudioDevice* device = findLocked(object);
    if (device == nullptr) return false;
    // An empty answer means the property isn't one of the common ones, and the switch decides; a
    // plain no is final.
    if (auto common = deviceHasCommonProperty(address)) return *common;
    switch (address.selector) {
        case AudioSelector::volume:
        case AudioSelector::balance: {
            auto* scalars = scalarsLocked(*device, address);
            return scalars != nullptr && scalars->contains(address.element);
        }
        case AudioSelector::mute:
            return address.scope == AudioScope::input && address.element == kAudioMainElement &&
                   device->inputMute.has_value();
        case AudioSelector::nominalRate:
        // The list of rates depends on the nominal rate too: a device without a current rate has
        // neither property, whatever its ranges say.
        case AudioSelector::availableRates:
            return address.scope == AudioScope::global && device->nominalRate.has_value();
        default:
            return false;
    }
}

bool SimulatedAudioDevices::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
    // Opened before the lock in the client's calls, so it also spans the wait for the mutex. The
    // methods that act from outside don't open one.
    BlockingCall blocking{"sound server", "hasProperty"};
    std::lock_guard lock(mutex_);
    return hasPropertyLocked(object, address);
}

AudioStatus SimulatedAudioDevices::isSettable(AudioObjectID object, const AudioPropertyAddress& address,
                                              bool& settable) {
    BlockingCall blocking{"sound server", "isSettable"};
    std::lock_guard lock(mutex_);
    // Checked on its own first, because hasPropertyLocked also says no when unreachable and the
    // client would get the wrong status.
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    // Set after the checks, so a failed call leaves the caller's variable untouched.
    settable = false;
    if (object == kAudioSystemObject) {
        // The default devices can be written; the device list changes only through plugIn and
        // unplug.
        settable = address.selector != AudioSelector::devices;
        return 0;
    }
    SimulatedAudioDevice& device = *findLocked(object);
    if (auto* scalars = scalarsLocked(device, address)) settable = scalars->at(address.element).settable;
    if (address.selector == AudioSelector::mute) settable = device.muteSettable;
    if (address.selector == AudioSelector::nominalRate) settable = device.rateSettable;
    return 0;
}

AudioStatus SimulatedAudioDevices::readDeviceList(std::vector<AudioObjectID>& devices) {
    BlockingCall blocking{"sound server", "readDeviceList"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    // Devices come in the order they were plugged in, the same order moveDefaultLocked searches.
    devices = order_;
    return 0;
}

// An unknown uid is not an error: the status is 0 and the device is kAudioUnknownObject, so
// callers must check both.
AudioStatus SimulatedAudioDevices::translateUID(const std::string& uid, AudioObjectID& device) {
    BlockingCall blocking{"sound server", "translateUID"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    device = idOfLocked(uid);
    return 0;
}

// Counts the entries of channelLayout and leaves the checks and the lock to it. On failure the
// count is 0 and the status is passed on.
AudioStatus SimulatedAudioDevices::streamCount(AudioObjectID object, AudioScope scope, std::uint32_t& count) {
    BlockingCall blocking{"sound server", "streamCount"};
    std::vector<std::uint32_t> streams;
    const AudioStatus status = channelLayout(object, scope, streams);
    count = static_cast<std::uint32_t>(streams.size());
    return status;
}

AudioStatus SimulatedAudioDevices::channelLayout(AudioObjectID object, AudioScope scope,
                                                 std::vector<std::uint32_t>& channels) {
    BlockingCall blocking{"sound server", "channelLayout"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    SimulatedAudioDevice* device = findLocked(object);
    if (device == nullptr) return kAudioStatusBadObject;
    // Streams belong to a direction, so the global scope has no layout. A direction without
    // streams succeeds with an empty list.
    if (scope == AudioScope::global) return kAudioStatusUnknownProperty;
    channels = scope == AudioScope::output ? device->outputStreams : device->inputStreams;
    return 0;
}

AudioStatus SimulatedAudioDevices::readRateRanges(AudioObjectID object, std::vector<AudioRateRange>& ranges) {
    BlockingCall blocking{"sound server", "readRateRanges"};
    std::lock_guard lock(mutex_);
    if (!hasPropertyLocked(object, {AudioSelector::availableRates})) return kAudioStatusUnknownProperty;
    ranges = findLocked(object)->rateRanges;
    return 0;
}

AudioStatus SimulatedAudioDevices::readString(AudioObjectID object, const AudioPropertyAddress& address,
                                              std::string& value) {
    BlockingCall blocking{"sound server", "readString"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    SimulatedAudioDevice& device = *findLocked(object);
    if (address.selector == AudioSelector::deviceUID)
        value = device.uid;
    else if (address.selector == AudioSelector::name)
        value = device.name;
    else
        return kAudioStatusUnknownProperty;
    return 0;
}

AudioStatus SimulatedAudioDevices::readUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                              std::uint32_t& value) {
    BlockingCall blocking{"sound server", "readUInt32"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    // The system object has no entry in the device table, so it is answered before findLocked is
    // dereferenced. With no default device the value is kAudioUnknownObject and the status still
    // 0.
    if (object == kAudioSystemObject) {
        if (address.selector == AudioSelector::defaultOutput)
            value = defaultOutput_;
        else if (address.selector == AudioSelector::defaultInput)
            value = defaultInput_;
        else
            return kAudioStatusUnknownProperty;
        return 0;
    }
    SimulatedAudioDevice& device = *findLocked(object);
    switch (address.selector) {
        case AudioSelector::alive:
            value = device.alive ? 1 : 0;
            return 0;
        case AudioSelector::transport:
            value = static_cast<std::uint32_t>(device.transport);
            return 0;
        case AudioSelector::mute:
            value = *device.inputMute;
            return 0;
        default:
            return kAudioStatusUnknownProperty;
    }
}

// Applies the quirk set for this exact uid and address, if there is one. A status other than 0
// means the caller must store and announce nothing; otherwise the value may have been shifted.
// With afterWrites 1 and times 2, the first write passes unchanged, the second and third are
// affected, and the fourth passes again.
AudioStatus SimulatedAudioDevices::applyQuirkLocked(const std::string& uid, const AudioPropertyAddress& address,
                                                    double& value) {
    ++writeCount_;
    const auto found = quirks_.find({uid, keyOf(address)});
    if (found == quirks_.end()) return 0;
    QuirkState& state = found->second;
    const int index = state.writes++;
    if (index < state.quirk.afterWrites) return 0;
    // A negative times means the quirk doesn't wear off.
    if (state.quirk.times >= 0 && index >= state.quirk.afterWrites + state.quirk.times) return 0;
    // A status to fail with takes precedence, so the offset is then not applied.
    if (state.quirk.writeStatus != 0) return state.quirk.writeStatus;
    value += state.quirk.offset;
    return 0;
}

AudioStatus SimulatedAudioDevices::writeUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                               std::uint32_t value) {
    BlockingCall blocking{"sound server", "writeUInt32"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    if (object == kAudioSystemObject) {
        if (address.selector == AudioSelector::devices) return kAudioStatusNotSettable;
        // For a default device the value written is a device id. An id that isn't plugged in, or a
        // device without streams in that direction, is refused before the quirk and so isn't
        // counted as a write.
        SimulatedAudioDevice* target = findLocked(value);
        const AudioScope direction =
            address.selector == AudioSelector::defaultOutput ? AudioScope::output : AudioScope::input;
        if (target == nullptr || !supports(*target, direction)) return kAudioStatusBadObject;
        // An id can't sensibly be shifted, so the quirk's offset goes into a throwaway; its status
        // still counts.
        double ignored = 0;
        if (const AudioStatus status = applyQuirkLocked("system", address, ignored); status != 0) return status;
        if (ignoresDefaultWrites_) return 0;
        AudioObjectID& current = direction == AudioScope::output ? defaultOutput_ : defaultInput_;
        current = value;
        announceLocked(kAudioSystemObject, address);
        return 0;
    }
    SimulatedAudioDevice& device = *findLocked(object);
    if (address.selector != AudioSelector::mute) return kAudioStatusNotSettable;
    if (!device.muteSettable) return kAudioStatusNotSettable;
    double stored = value;
    if (const AudioStatus status = applyQuirkLocked(device.uid, address, stored); status != 0) return status;
    // Stored as given apart from the quirk's offset, not reduced to 0 or 1: a client that writes 2
    // reads 2 back.
    device.inputMute = static_cast<std::uint32_t>(stored);
    announceLocked(object, address);
    return 0;
}

AudioStatus SimulatedAudioDevices::readFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                               float& value) {
    BlockingCall blocking{"sound server", "readFloat32"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    auto* scalars = scalarsLocked(*findLocked(object), address);
    if (scalars == nullptr) return kAudioStatusUnknownProperty;
    value = scalars->at(address.element).value;
    return 0;
}

AudioStatus SimulatedAudioDevices::writeFloat32(AudioObjectID object, const AudioPropertyAddress& address,
                                                float value) {
    BlockingCall blocking{"sound server", "writeFloat32"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address)) return kAudioStatusUnknownProperty;
    SimulatedAudioDevice& device = *findLocked(object);
    auto* scalars = scalarsLocked(device, address);
    if (scalars == nullptr) return kAudioStatusUnknownProperty;
    auto& scalar = scalars->at(address.element);
    if (!scalar.settable) return kAudioStatusNotSettable;
    double stored = value;
    if (const AudioStatus status = applyQuirkLocked(device.uid, address, stored); status != 0) return status;
    // Clamped after the quirk, so an offset can't leave the range: 0.95 with an offset of 0.1 is
    // stored as 1. A request outside 0 to 1 succeeds with the nearest end, and the client sees
    // that on reading back.
    scalar.value = static_cast<float>(std::clamp(stored, 0.0, 1.0));
    announceLocked(object, address);
    return 0;
}

AudioStatus SimulatedAudioDevices::readFloat64(AudioObjectID object, const AudioPropertyAddress& address,
                                               double& value) {
    BlockingCall blocking{"sound server", "readFloat64"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address) || address.selector != AudioSelector::nominalRate)
        return kAudioStatusUnknownProperty;
    value = *findLocked(object)->nominalRate;
    return 0;
}

AudioStatus SimulatedAudioDevices::writeFloat64(AudioObjectID object, const AudioPropertyAddress& address,
                                                double value) {
    BlockingCall blocking{"sound server", "writeFloat64"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (!hasPropertyLocked(object, address) || address.selector != AudioSelector::nominalRate)
        return kAudioStatusUnknownProperty;
    SimulatedAudioDevice& device = *findLocked(object);
    if (!device.rateSettable) return kAudioStatusNotSettable;
    double stored = value;
    // The quirk comes before the search through the ranges, so a large offset can turn a supported
    // rate into one that is refused.
    if (const AudioStatus status = applyQuirkLocked(device.uid, address, stored); status != 0) return status;
    // Hardware runs at whole rates: a request off by a fraction lands on the rate it is near.
    for (const AudioRateRange& range : device.rateRanges) {
        // The half on either side lets in rates that round to an end of the range. With 44100 to
        // 192000, a request of 44099.6 is stored as 44100; 192000.5 rounds to 192001 and the clamp
        // brings it back to 192000.
        if (stored >= range.minimum - 0.5 && stored <= range.maximum + 0.5) {
            device.nominalRate = std::clamp(std::round(stored), range.minimum, range.maximum);
            announceLocked(object, address);
            return 0;
        }
    }
    return kAudioStatusNotSettable;
}

// The object must exist, but the property isn't checked. The queue is kept as a bare pointer, so
// it has to outlive the registration.
AudioStatus SimulatedAudioDevices::addListener(AudioObjectID object, const AudioPropertyAddress& address,
                                               DispatchQueue& queue, Listener listener, ListenerToken& token) {
    BlockingCall blocking{"sound server", "addListener"};
    std::lock_guard lock(mutex_);
    if (!reachable_) return kAudioStatusUnreachable;
    if (object != kAudioSystemObject && findLocked(object) == nullptr) return kAudioStatusBadObject;
    token = nextToken_++;
    listeners_.emplace(token, Registration{object, address, &queue, std::move(listener)});
    return 0;
}

// Works while unreachable too, and an unknown token does nothing. It drops the registration but
// doesn't recall a listener already handed to its queue.
void SimulatedAudioDevices::removeListener(ListenerToken token) {
    BlockingCall blocking{"sound server", "removeListener"};
    std::lock_guard lock(mutex_);
    listeners_.erase(token);
}

// Hands the listener to its queue instead of calling it, because the lock is held here and a
// listener that reads back needs it. The listener isn't told the new value. Values aren't
// compared, so writing the same volume twice announces twice.
void SimulatedAudioDevices::announceLocked(AudioObjectID object, const AudioPropertyAddress& address) {
    for (const auto& [token, registration] : listeners_) {
        // The registered address is the one that may be the wider; turning the test round would
        // change which listeners hear of a change.
        if (registration.object == object && registration.address.covers(address))
            registration.queue->async(registration.listener);
    }
}

}  // namespace quillmar::platform::audio
