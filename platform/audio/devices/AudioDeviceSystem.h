#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform::audio {

// The sound server's devices seen as objects with properties: the system object holds the
// device list and the default devices; each device holds its name, streams, volumes and rate.
// Every read and write answers with a status, 0 for success; anything else is the backend's
// own error number, which callers pass on to the user unchanged.
using AudioObjectID = std::uint32_t;
using AudioStatus = std::int32_t;

inline constexpr AudioObjectID kAudioSystemObject = 1;
inline constexpr AudioObjectID kAudioUnknownObject = 0;
inline constexpr std::uint32_t kAudioMainElement = 0;
inline constexpr std::uint32_t kAudioWildcardElement = 0xFFFFFFFFu;

// Statuses a backend may answer with besides its own: the object is unknown (a device that is
// gone), the property is missing, the server is not reachable at all, or the server went away
// and is being reached again (it answers once it is back, and the listeners hear so).
inline constexpr AudioStatus kAudioStatusBadObject = -66;
inline constexpr AudioStatus kAudioStatusUnknownProperty = -67;
inline constexpr AudioStatus kAudioStatusNotSettable = -68;
inline constexpr AudioStatus kAudioStatusUnreachable = -69;
inline constexpr AudioStatus kAudioStatusReconnecting = -70;

// The waits between tries to reach a sound server that went away: the first, doubling up to the
// longest. Short, so that a restarted server is found about as soon as it answers; a try is one
// local connection attempt, cheap enough to repeat every second for as long as it takes.
struct AudioServerReconnect {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds maximum{1000};
};

enum class AudioSelector : std::uint32_t {
    devices,         // system: the device list
    defaultOutput,   // system: the default output device
    defaultInput,    // system: the default input device
    deviceUID,       // device: its stable identity
    name,            // device: its name
    streams,         // device, output or input: how many streams it has in that direction
    alive,           // device: 0 once it has gone
    transport,       // device: its transport-type code
    volume,          // device, output or input, per element: 0 to 1
    channelLayout,   // device, output or input: the channel count of each stream
    balance,         // device, output, per element: 0 (left) to 1 (right)
    mute,            // device, input: 0 or 1
    nominalRate,     // device: the sample rate in Hz
    availableRates,  // device: the rate ranges it accepts
};

enum class AudioScope : std::uint32_t { global, output, input };

struct AudioPropertyAddress {
    AudioSelector selector;
    AudioScope scope = AudioScope::global;
    std::uint32_t element = kAudioMainElement;

    bool operator==(const AudioPropertyAddress&) const = default;
    // True when a notice for `changed` reaches a listener registered for this address.
    bool covers(const AudioPropertyAddress& changed) const {
        return selector == changed.selector && scope == changed.scope &&
               (element == kAudioWildcardElement || changed.element == kAudioWildcardElement ||
                element == changed.element);
    }
};

// The system object's properties: the device list and the default devices, all global.
inline bool systemObjectHasProperty(const AudioPropertyAddress& address) {
    return address.scope == AudioScope::global &&
           (address.selector == AudioSelector::devices || address.selector == AudioSelector::defaultOutput ||
            address.selector == AudioSelector::defaultInput);
}

// Whether a device has a property that every device has in the same scopes (its identity, and
// its streams in each direction); absent for the properties that depend on the device.
inline std::optional<bool> deviceHasCommonProperty(const AudioPropertyAddress& address) {
    switch (address.selector) {
        case AudioSelector::deviceUID:
        case AudioSelector::name:
        case AudioSelector::alive:
        case AudioSelector::transport:
            return address.scope == AudioScope::global;
        case AudioSelector::streams:
        case AudioSelector::channelLayout:
            return address.scope != AudioScope::global;
        default:
            return std::nullopt;
    }
}

struct AudioRateRange {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const AudioRateRange&) const = default;
};

// Transport-type codes, as the device reports them.
enum class AudioTransport : std::uint32_t {
    unknown = 0,
    builtIn = 0x626c746e,        // "bltn"
    usb = 0x75736220,            // "usb "
    bluetooth = 0x626c7565,      // "blue"
    virtualDevice = 0x76697274,  // "virt"
};

class AudioDeviceSystem {
public:
    using Listener = std::function<void()>;
    using ListenerToken = std::uint64_t;

    virtual ~AudioDeviceSystem() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) = 0;
    virtual AudioStatus isSettable(AudioObjectID object, const AudioPropertyAddress& address, bool& settable) = 0;

    virtual AudioStatus readDeviceList(std::vector<AudioObjectID>& devices) = 0;
    // The device with this UID; status 0 with kAudioUnknownObject when there is none.
    virtual AudioStatus translateUID(const std::string& uid, AudioObjectID& device) = 0;
    // How many streams the device has in the scope's direction (0 for none).
    virtual AudioStatus streamCount(AudioObjectID device, AudioScope scope, std::uint32_t& count) = 0;
    // The channel count of each of the device's streams in the scope's direction.
    virtual AudioStatus channelLayout(AudioObjectID device, AudioScope scope, std::vector<std::uint32_t>& channels) = 0;
    virtual AudioStatus readRateRanges(AudioObjectID device, std::vector<AudioRateRange>& ranges) = 0;

    virtual AudioStatus readString(AudioObjectID object, const AudioPropertyAddress& address, std::string& value) = 0;
    virtual AudioStatus readUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t& value) = 0;
    virtual AudioStatus writeUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t value) = 0;
    virtual AudioStatus readFloat32(AudioObjectID object, const AudioPropertyAddress& address, float& value) = 0;
    virtual AudioStatus writeFloat32(AudioObjectID object, const AudioPropertyAddress& address, float value) = 0;
    virtual AudioStatus readFloat64(AudioObjectID object, const AudioPropertyAddress& address, double& value) = 0;
    virtual AudioStatus writeFloat64(AudioObjectID object, const AudioPropertyAddress& address, double value) = 0;

    // Calls `listener` on `queue` after each change of the property (a wildcard element
    // hears every element). The queue must outlive the registration.
    virtual AudioStatus addListener(AudioObjectID object, const AudioPropertyAddress& address, DispatchQueue& queue,
                                    Listener listener, ListenerToken& token) = 0;
    virtual void removeListener(ListenerToken token) = 0;
};

}  // namespace quillmar::platform::audio
