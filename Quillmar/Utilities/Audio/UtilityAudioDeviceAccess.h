#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Audio/UtilityAudioTypes.h"
#include "platform/audio/devices/AudioDeviceSystem.h"

namespace quillmar::utilities::audio {

// Reads and writes the sound server's device properties for the device controller: devices
// as snapshots, the default devices, and scalar properties element by element, each write
// read back and undone when it does not hold. Keeps no state; everything throws
// UtilityAudioError.
class UtilityAudioDeviceAccess {
public:
    using ObjectID = platform::audio::AudioObjectID;
    using Selector = platform::audio::AudioSelector;
    using Scope = platform::audio::AudioScope;

    // Absolute difference a read-back may show and still count as the value written.
    static constexpr float kScalarTolerance = 0.03f;

    explicit UtilityAudioDeviceAccess(platform::audio::AudioDeviceSystem& system) : system_(system) {}

    platform::audio::AudioDeviceSystem& system() const { return system_; }

    std::string stringProperty(ObjectID object, Selector selector) const;
    std::uint32_t readUInt32(ObjectID object, Selector selector, Scope scope) const;
    // The default device's UID; none while the direction has no default device (defaultUID
    // throws deviceNotFound then). A server that cannot be read throws either way.
    std::optional<std::string> defaultUIDIfAny(UtilityAudioDirection direction) const;
    std::string defaultUID(UtilityAudioDirection direction) const;
    ObjectID deviceID(const std::string& uid) const;
    // One snapshot per live device that is not the equaliser's, in the server's order; a
    // device whose identity, name or streams cannot be read is left out.
    std::vector<UtilityAudioDevice> liveDevices() const;

    std::vector<std::uint32_t> channelElements(ObjectID object, Scope scope) const;
    std::vector<std::uint32_t> scalarElements(ObjectID object, Selector selector, Scope scope,
                                              bool requireSettable) const;
    UtilityAudioElementMap readWritableScalarSnapshot(ObjectID object, Selector selector, Scope scope) const;
    float readScalar(ObjectID object, Selector selector, Scope scope) const;
    // Writes each element in turn and reads it back; on the first failure the elements already
    // written are restored in reverse order. Returns the values read back.
    UtilityAudioElementMap writeScalarValues(const UtilityAudioElementMap& values, ObjectID object, Selector selector,
                                             Scope scope, const std::vector<std::uint32_t>& elements) const;

    static bool scalarSnapshotsMatch(const UtilityAudioElementMap& a, const UtilityAudioElementMap& b, float tolerance);
    static std::optional<UtilityAudioElementMap> scalarRestoreValues(
        float rememberedAverage, const std::optional<UtilityAudioElementMap>& rememberedElements,
        const std::vector<std::uint32_t>& writableElements);

    static Scope scopeOf(UtilityAudioDirection direction) {
        return direction == UtilityAudioDirection::output ? Scope::output : Scope::input;
    }

private:
    std::optional<UtilityAudioDevice> snapshot(ObjectID id) const;
    bool isSettable(ObjectID object, const platform::audio::AudioPropertyAddress& address) const;
    float readElement(ObjectID object, Selector selector, Scope scope, std::uint32_t element) const;

    platform::audio::AudioDeviceSystem& system_;
};

}  // namespace quillmar::utilities::audio
