/*
 * Reads and writes the properties of audio devices through the device system and turns its status
 * codes into UtilityAudioError. The small property readers carry the rest: a device snapshot is
 * put together from them, and scalar controls such as volume go through a choice of elements,
 * either the main one or the separate channels. Writes are read back element by element and undone
 * when one fails. The last two functions work on remembered values alone and don't touch a device.
 */
#include "Quillmar/Utilities/Audio/UtilityAudioDeviceAccess.h"

#include <cmath>
#include <set>

namespace quillmar::utilities::audio {
namespace {

using platform::audio::AudioPropertyAddress;
using platform::audio::AudioStatus;
using platform::audio::kAudioMainElement;
using platform::audio::kAudioSystemObject;
using Kind = UtilityAudioError::Kind;

// A read that failed: a device that went meanwhile is not found, anything else a failed read.
[[noreturn]] void raiseReadFailure(AudioStatus status) {
    if (status == platform::audio::kAudioStatusBadObject) raiseAudioError(Kind::deviceNotFound);
    raiseAudioError(Kind::propertyReadFailed, status);
}

// A NaN on either side makes the comparison false, so it counts as a mismatch.
bool within(float a, float b, float tolerance) {
    // Both sides as the 32-bit values they are, so a difference of exactly the tolerance holds.
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= static_cast<double>(tolerance) + 1e-6;
}

}  // namespace

std::string UtilityAudioDeviceAccess::stringProperty(ObjectID object, Selector selector) const {
    std::string value;
    const AudioStatus status = system_.readString(object, {selector}, value);
    if (status != 0) raiseReadFailure(status);
    return value;
}

// Asks whether the property exists first, so that a device lacking it gives propertyUnavailable
// and not a failed read with a status.
std::uint32_t UtilityAudioDeviceAccess::readUInt32(ObjectID object, Selector selector, Scope scope) const {
    const AudioPropertyAddress address{selector, scope};
    if (!system_.hasProperty(object, address)) raiseAudioError(Kind::propertyUnavailable);
    std::uint32_t value = 0;
    const AudioStatus status = system_.readUInt32(object, address, value);
    if (status != 0) raiseReadFailure(status);
    return value;
}

// Takes two reads: the system object gives the default device's ID, then that device gives its
// UID. An empty result means there is no default at the moment; other failures are thrown.
std::optional<std::string> UtilityAudioDeviceAccess::defaultUIDIfAny(UtilityAudioDirection direction) const {
    const Selector selector =
        direction == UtilityAudioDirection::output ? Selector::defaultOutput : Selector::defaultInput;
    std::uint32_t device = 0;
    const AudioStatus status = system_.readUInt32(kAudioSystemObject, {selector}, device);
    // Raised directly and not through raiseReadFailure: the object asked is the system itself, so
    // a bad-object status must not come out as a missing device.
    if (status != 0) raiseAudioError(Kind::propertyReadFailed, status);
    // Between one default device going and the next being chosen there is none.
    if (device == platform::audio::kAudioUnknownObject) return std::nullopt;
    try {
        return stringProperty(device, Selector::deviceUID);
    } catch (const UtilityAudioError& error) {
        // The device can go between the two reads, which amounts to having no default.
        if (error.kind() == Kind::deviceNotFound) return std::nullopt;
        throw;
    }
}

std::string UtilityAudioDeviceAccess::defaultUID(UtilityAudioDirection direction) const {
    auto uid = defaultUIDIfAny(direction);
    if (!uid) raiseAudioError(Kind::deviceNotFound);
    return std::move(*uid);
}

UtilityAudioDeviceAccess::ObjectID UtilityAudioDeviceAccess::deviceID(const std::string& uid) const {
    ObjectID device = 0;
    const AudioStatus status = system_.translateUID(uid, device);
    if (status != 0) raiseReadFailure(status);
    // A successful translation can still yield 0, which is handled as an unknown UID.
    if (device == 0) raiseAudioError(Kind::deviceNotFound);
    return device;
}

// Fails as a whole only when the list itself can't be read; a device for which snapshot gives
// nothing is left out.
std::vector<UtilityAudioDevice> UtilityAudioDeviceAccess::liveDevices() const {
    std::vector<ObjectID> ids;
    const AudioStatus status = system_.readDeviceList(ids);
    if (status != 0) raiseAudioError(Kind::propertyReadFailed, status);
    std::vector<UtilityAudioDevice> devices;
    for (ObjectID id : ids) {
        if (auto device = snapshot(id)) devices.push_back(std::move(*device));
    }
    return devices;
}

// Gives nothing for a device that can't be identified, is a private EQ device or has no streams in
// either direction. Other failed reads leave a default or an empty field, so the device stays
// listed.
std::optional<UtilityAudioDevice> UtilityAudioDeviceAccess::snapshot(ObjectID id) const {
    UtilityAudioDevice device;
    try {
        device.uid = stringProperty(id, Selector::deviceUID);
        if (isPrivateEQDevice(device.uid)) return std::nullopt;
        device.name = stringProperty(id, Selector::name);
    } catch (const UtilityAudioError&) {
        return std::nullopt;
    }
    std::uint32_t streams = 0;
    device.supportsOutput = system_.streamCount(id, Scope::output, streams) == 0 && streams != 0;
    streams = 0;
    device.supportsInput = system_.streamCount(id, Scope::input, streams) == 0 && streams != 0;
    if (!device.supportsOutput && !device.supportsInput) return std::nullopt;
    try {
        device.isAlive = readUInt32(id, Selector::alive, Scope::global) != 0;
    } catch (const UtilityAudioError&) {
        // An unreadable alive flag doesn't hide the device: it is taken to be alive.
        device.isAlive = true;
    }
    try {
        device.transport = readUInt32(id, Selector::transport, Scope::global);
    } catch (const UtilityAudioError&) {
        device.transport = 0;
    }
    for (UtilityAudioDirection direction : kUtilityAudioDirections) {
        if (!device.supports(direction)) continue;
        std::optional<UtilityAudioElementMap> elements;
        try {
            // Throws when no volume element is settable. The catch then leaves the map empty and
            // the device is listed without a volume in this direction.
            elements = readWritableScalarSnapshot(id, Selector::volume, scopeOf(direction));
        } catch (const UtilityAudioError&) {
        }
        std::optional<float> volume;
        if (elements) {
            // A single volume is given only when one element speaks for the whole direction: the
            // main element, or the sole channel of a one-channel device. Elements {1: 0.4, 2: 0.6}
            // are kept as a map with no single volume, while a mono device with {1: 0.4} gets 0.4.
            // A stereo device with just channel 1 settable gets none, because its layout has two
            // channels.
            const auto channels = channelElements(id, scopeOf(direction));
            const bool mainOnly = elements->size() == 1 && elements->contains(0);
            const bool oneChannel =
                channels.size() == 1 && elements->size() == 1 && elements->contains(channels.front());
            if (mainOnly || oneChannel) volume = elements->begin()->second;
        }
        if (direction == UtilityAudioDirection::output) {
            device.outputVolumeElements = elements;
            device.outputVolume = volume;
        } else {
            device.inputVolumeElements = elements;
            device.inputVolume = volume;
        }
    }
    device.isConnected = true;
    return device;
}

// Numbers the channels from 1 across all streams: streams of 2 and 4 channels give 1 to 6. A
// layout that can't be read gives an empty list.
std::vector<std::uint32_t> UtilityAudioDeviceAccess::channelElements(ObjectID object, Scope scope) const {
    std::vector<std::uint32_t> streams;
    if (system_.channelLayout(object, scope, streams) != 0) return {};
    std::uint32_t total = 0;
    for (std::uint32_t channels : streams) total += channels;
    std::vector<std::uint32_t> elements;
    for (std::uint32_t channel = 1; channel <= total; ++channel) elements.push_back(channel);
    return elements;
}

// A failed query counts as not settable.
bool UtilityAudioDeviceAccess::isSettable(ObjectID object, const AudioPropertyAddress& address) const {
    bool settable = false;
    return system_.isSettable(object, address, settable) == 0 && settable;
}

// Picks the elements that stand for a control and never returns an empty list. The main element
// wins over the channels, but with requireSettable it must also be settable. With a read-only main
// element and settable channels 1 and 2, reading uses the main element and writing uses {1, 2}.
std::vector<std::uint32_t> UtilityAudioDeviceAccess::scalarElements(ObjectID object, Selector selector, Scope scope,
                                                                    bool requireSettable) const {
    const bool mainPresent = system_.hasProperty(object, {selector, scope, kAudioMainElement});
    std::vector<std::uint32_t> result;
    if (requireSettable) {
        if (mainPresent && isSettable(object, {selector, scope, kAudioMainElement})) {
            result = {kAudioMainElement};
        } else {
            for (std::uint32_t channel : channelElements(object, scope)) {
                const AudioPropertyAddress address{selector, scope, channel};
                if (system_.hasProperty(object, address) && isSettable(object, address)) result.push_back(channel);
            }
        }
    } else {
        const std::vector<std::uint32_t> candidates =
            mainPresent ? std::vector<std::uint32_t>{kAudioMainElement} : channelElements(object, scope);
        for (std::uint32_t element : candidates) {
            if (system_.hasProperty(object, {selector, scope, element})) result.push_back(element);
        }
    }
    if (result.empty()) raiseAudioError(Kind::propertyUnavailable);
    return result;
}

float UtilityAudioDeviceAccess::readElement(ObjectID object, Selector selector, Scope scope,
                                            std::uint32_t element) const {
    const AudioPropertyAddress address{selector, scope, element};
    if (!system_.hasProperty(object, address)) raiseAudioError(Kind::propertyUnavailable);
    float value = 0;
    const AudioStatus status = system_.readFloat32(object, address, value);
    if (status != 0) raiseReadFailure(status);
    return value;
}

// Reads the same elements a write would use, so the keys fit a later writeScalarValues.
UtilityAudioElementMap UtilityAudioDeviceAccess::readWritableScalarSnapshot(ObjectID object, Selector selector,
                                                                            Scope scope) const {
    UtilityAudioElementMap values;
    for (std::uint32_t element : scalarElements(object, selector, scope, true))
        values[element] = readElement(object, selector, scope, element);
    return values;
}

float UtilityAudioDeviceAccess::readScalar(ObjectID object, Selector selector, Scope scope) const {
    const auto elements = scalarElements(object, selector, scope, false);
    float sum = 0;
    for (std::uint32_t element : elements) sum += readElement(object, selector, scope, element);
    // A plain average: channels at 0.4 and 0.6 give 0.5. The divisor can't be zero because
    // scalarElements throws when it finds nothing.
    return sum / static_cast<float>(elements.size());
}

// Writes the elements in order and returns the values read back, or restores those already written
// and throws. Suppose channels 1 and 2 are to be set and channel 2 reads back outside the
// tolerance: 2 and then 1 get their previous values again, and readbackMismatch is thrown.
UtilityAudioElementMap UtilityAudioDeviceAccess::writeScalarValues(const UtilityAudioElementMap& values,
                                                                   ObjectID object, Selector selector, Scope scope,
                                                                   const std::vector<std::uint32_t>& elements) const {
    UtilityAudioElementMap previous;
    // Every old value is read before the first write, so a failure here leaves the device
    // unchanged.
    for (std::uint32_t element : elements) previous[element] = readElement(object, selector, scope, element);

    std::vector<std::uint32_t> written;
    UtilityAudioElementMap result;
    std::optional<UtilityAudioError> failure;
    for (std::uint32_t element : elements) {
        try {
            const auto target = values.find(element);
            // An element without a target value fails like a refused write, and the ones before it
            // are rolled back.
            if (target == values.end()) raiseAudioError(Kind::propertyUnavailable);
            const AudioStatus status = system_.writeFloat32(object, {selector, scope, element}, target->second);
            if (status != 0) raiseAudioError(Kind::propertyWriteFailed, status);
            // Noted before the read-back, so an element that took a wrong value is restored as
            // well. One whose write was refused is not on the list.
            written.push_back(element);
            const float readBack = readElement(object, selector, scope, element);
            if (!within(readBack, target->second, kScalarTolerance)) raiseAudioError(Kind::readbackMismatch);
            result[element] = readBack;
        } catch (const UtilityAudioError& error) {
            failure = error;
            break;
        }
    }
    if (!failure) return result;

    bool restored = true;
    // A failed restore doesn't end the loop; the remaining elements still get their old values
    // back.
    for (auto element = written.rbegin(); element != written.rend(); ++element) {
        const AudioPropertyAddress address{selector, scope, *element};
        const float value = previous.at(*element);
        float readBack = 0;
        if (system_.writeFloat32(object, address, value) != 0 || !system_.hasProperty(object, address) ||
            system_.readFloat32(object, address, readBack) != 0 || !within(readBack, value, kScalarTolerance))
            restored = false;
    }
    // A failed rollback replaces the first error, because the device may now be left between the
    // old and new values.
    if (!restored) raiseAudioError(Kind::rollbackFailed);
    throw *failure;
}

bool UtilityAudioDeviceAccess::scalarSnapshotsMatch(const UtilityAudioElementMap& a, const UtilityAudioElementMap& b,
                                                    float tolerance) {
    // Equal sizes, with each element of a found in b, mean that both maps hold the same elements.
    if (a.size() != b.size()) return false;
    for (const auto& [element, value] : a) {
        const auto other = b.find(element);
        if (other == b.end() || !within(value, other->second, tolerance)) return false;
    }
    return true;
}

// Decides what to write to bring back a remembered volume, or gives nothing when the memory
// doesn't fit the device's present elements.
std::optional<UtilityAudioElementMap> UtilityAudioDeviceAccess::scalarRestoreValues(
    float rememberedAverage, const std::optional<UtilityAudioElementMap>& rememberedElements,
    const std::vector<std::uint32_t>& writableElements) {
    // The finite check is needed because NaN would pass both range comparisons. The average has to
    // be valid even when remembered elements are used in its place.
    if (!std::isfinite(rememberedAverage) || rememberedAverage < 0 || rememberedAverage > 1) return std::nullopt;
    const std::set<std::uint32_t> writable(writableElements.begin(), writableElements.end());
    if (rememberedElements) {
        std::set<std::uint32_t> keys;
        for (const auto& [element, value] : *rememberedElements) {
            if (!std::isfinite(value) || value < 0 || value > 1) return std::nullopt;
            keys.insert(element);
        }
        // The elements must match exactly, whatever their order. Values remembered for {1, 2} are
        // not used on a device that now has just the main element writable, and the average isn't
        // tried either.
        if (keys != writable) return std::nullopt;
        return rememberedElements;
    }
    // An average alone is restored only to a lone main element; spread over channels it would lose
    // their balance.
    if (writableElements.size() == 1 && writableElements.front() == kAudioMainElement)
        return UtilityAudioElementMap{{kAudioMainElement, rememberedAverage}};
    return std::nullopt;
}

}  // namespace quillmar::utilities::audio
