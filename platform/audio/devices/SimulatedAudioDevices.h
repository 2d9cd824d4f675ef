#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDeviceSystem.h"

namespace quillmar::platform::audio {

// One device of the simulated set, as it is plugged in.
struct SimulatedAudioDevice {
    struct Scalar {
        float value = 0;
        bool settable = true;
    };

    std::string uid;
    std::string name;
    AudioTransport transport = AudioTransport::unknown;
    bool alive = true;
    // One entry per stream: its channel count. No entry, no streams in that direction.
    std::vector<std::uint32_t> outputStreams;
    std::vector<std::uint32_t> inputStreams;
    // Volume and balance elements: 0 is the main element, 1 to n the channels.
    std::map<std::uint32_t, Scalar> outputVolume;
    std::map<std::uint32_t, Scalar> inputVolume;
    std::map<std::uint32_t, Scalar> balance;
    std::optional<std::uint32_t> inputMute;
    bool muteSettable = true;
    std::optional<double> nominalRate;
    bool rateSettable = true;
    std::vector<AudioRateRange> rateRanges;

    // The built-in speakers: stereo, one writable main volume, a balance, 44.1 or 48 kHz.
    static SimulatedAudioDevice builtInSpeakers();
    // The built-in microphone: one channel, a writable main volume and mute.
    static SimulatedAudioDevice builtInMicrophone();
    // A USB interface with stereo output and input, volumes per channel, 44.1 to 192 kHz.
    static SimulatedAudioDevice usbInterface();
    // Bluetooth headphones: stereo output at 48 kHz, the ones that come and go.
    static SimulatedAudioDevice bluetoothHeadphones();
};

// An in-memory sound server: the tests' fake and the demo's backend. Every change a write or
// a test makes is announced to the listeners of the properties it touches, on their queues.
// Thread-safe.
class SimulatedAudioDevices final : public AudioDeviceSystem {
public:
    SimulatedAudioDevices() = default;
    // The speakers, the microphone and the USB interface plugged in, the speakers and the
    // microphone the defaults; the headphones come with plugIn().
    static void addStandardSet(SimulatedAudioDevices& devices);

    // Plugs a device in (a new object id each time, as a real server gives); the first output
    // or input device becomes that direction's default.
    AudioObjectID plugIn(SimulatedAudioDevice device);
    // Unplugs it; a default it was moves to the first remaining device of that direction.
    void unplug(const std::string& uid);
    // What the system's own sound settings do: make a device the default.
    void setDefault(AudioScope direction, const std::string& uid);
    // Changes a property from outside (a volume key, another program) and announces it.
    void setScalar(const std::string& uid, AudioSelector selector, AudioScope scope, std::uint32_t element,
                   float value);
    void setRateRanges(const std::string& uid, std::vector<AudioRateRange> ranges);
    // Every call fails with kAudioStatusUnreachable while the server is away.
    void setReachable(bool reachable);

    // A quirk of one property: after `afterWrites` good writes, the next `times` writes (all
    // of them when negative) fail with `writeStatus`, or when that is 0, store the value plus
    // `offset`.
    struct Quirk {
        AudioStatus writeStatus = 0;
        double offset = 0;
        int afterWrites = 0;
        int times = -1;
    };
    void setQuirk(const std::string& uid, const AudioPropertyAddress& address, Quirk quirk);
    // Default-device writes are accepted but not carried out.
    void setIgnoresDefaultWrites(bool ignores);

    std::optional<SimulatedAudioDevice> device(const std::string& uid) const;
    std::optional<std::string> defaultUID(AudioScope direction) const;
    // How many writes reached the devices (quirky or not): a refused change writes nothing.
    int writeCount() const;
    std::size_t listenerCount() const;

    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
    AudioStatus isSettable(AudioObjectID object, const AudioPropertyAddress& address, bool& settable) override;
    AudioStatus readDeviceList(std::vector<AudioObjectID>& devices) override;
    AudioStatus translateUID(const std::string& uid, AudioObjectID& device) override;
    AudioStatus streamCount(AudioObjectID device, AudioScope scope, std::uint32_t& count) override;
    AudioStatus channelLayout(AudioObjectID device, AudioScope scope, std::vector<std::uint32_t>& channels) override;
    AudioStatus readRateRanges(AudioObjectID device, std::vector<AudioRateRange>& ranges) override;
    AudioStatus readString(AudioObjectID object, const AudioPropertyAddress& address, std::string& value) override;
    AudioStatus readUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t& value) override;
    AudioStatus writeUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t value) override;
    AudioStatus readFloat32(AudioObjectID object, const AudioPropertyAddress& address, float& value) override;
    AudioStatus writeFloat32(AudioObjectID object, const AudioPropertyAddress& address, float value) override;
    AudioStatus readFloat64(AudioObjectID object, const AudioPropertyAddress& address, double& value) override;
    AudioStatus writeFloat64(AudioObjectID object, const AudioPropertyAddress& address, double value) override;
    AudioStatus addListener(AudioObjectID object, const AudioPropertyAddress& address, DispatchQueue& queue,
                            Listener listener, ListenerToken& token) override;
    void removeListener(ListenerToken token) override;

private:
    struct Registration {
        AudioObjectID object;
        AudioPropertyAddress address;
        DispatchQueue* queue;
        Listener listener;
    };
    struct QuirkState {
        Quirk quirk;
        int writes = 0;
    };

    SimulatedAudioDevice* findLocked(AudioObjectID id);
    AudioObjectID idOfLocked(const std::string& uid) const;
    std::map<std::uint32_t, SimulatedAudioDevice::Scalar>* scalarsLocked(SimulatedAudioDevice& device,
                                                                         const AudioPropertyAddress& address);
    bool hasPropertyLocked(AudioObjectID object, const AudioPropertyAddress& address);
    // The value a write stores, or the status it fails with.
    AudioStatus applyQuirkLocked(const std::string& uid, const AudioPropertyAddress& address, double& value);
    void announceLocked(AudioObjectID object, const AudioPropertyAddress& address);
    void moveDefaultLocked(AudioScope direction);

    mutable std::mutex mutex_;
    std::map<AudioObjectID, SimulatedAudioDevice> devices_;
    std::vector<AudioObjectID> order_;
    AudioObjectID nextID_ = 100;
    AudioObjectID defaultOutput_ = kAudioUnknownObject;
    AudioObjectID defaultInput_ = kAudioUnknownObject;
    bool reachable_ = true;
    bool ignoresDefaultWrites_ = false;
    int writeCount_ = 0;
    std::map<std::pair<std::string, std::tuple<AudioSelector, AudioScope, std::uint32_t>>, QuirkState> quirks_;
    std::map<ListenerToken, Registration> listeners_;
    ListenerToken nextToken_ = 1;
};

}  // namespace quillmar::platform::audio
