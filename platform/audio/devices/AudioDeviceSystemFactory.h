#pragma once

#include <memory>
#include <string>

#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"

namespace quillmar::platform::audio {

// A sound server that is not there: every read and write fails with kAudioStatusUnreachable,
// so the controls report their "unavailable" errors instead of pretending.
class UnavailableAudioDevices final : public AudioDeviceSystem {
public:
    explicit UnavailableAudioDevices(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

    bool hasProperty(AudioObjectID, const AudioPropertyAddress&) override { return false; }
    AudioStatus isSettable(AudioObjectID, const AudioPropertyAddress&, bool&) override { return unreachable(); }
    AudioStatus readDeviceList(std::vector<AudioObjectID>&) override { return unreachable(); }
    AudioStatus translateUID(const std::string&, AudioObjectID&) override { return unreachable(); }
    AudioStatus streamCount(AudioObjectID, AudioScope, std::uint32_t&) override { return unreachable(); }
    AudioStatus channelLayout(AudioObjectID, AudioScope, std::vector<std::uint32_t>&) override { return unreachable(); }
    AudioStatus readRateRanges(AudioObjectID, std::vector<AudioRateRange>&) override { return unreachable(); }
    AudioStatus readString(AudioObjectID, const AudioPropertyAddress&, std::string&) override { return unreachable(); }
    AudioStatus readUInt32(AudioObjectID, const AudioPropertyAddress&, std::uint32_t&) override {
        return unreachable();
    }
    AudioStatus writeUInt32(AudioObjectID, const AudioPropertyAddress&, std::uint32_t) override {
        return unreachable();
    }
    AudioStatus readFloat32(AudioObjectID, const AudioPropertyAddress&, float&) override { return unreachable(); }
    AudioStatus writeFloat32(AudioObjectID, const AudioPropertyAddress&, float) override { return unreachable(); }
    AudioStatus readFloat64(AudioObjectID, const AudioPropertyAddress&, double&) override { return unreachable(); }
    AudioStatus writeFloat64(AudioObjectID, const AudioPropertyAddress&, double) override { return unreachable(); }
    AudioStatus addListener(AudioObjectID, const AudioPropertyAddress&, DispatchQueue&, Listener,
                            ListenerToken&) override {
        return unreachable();
    }
    void removeListener(ListenerToken) override {}

private:
    static AudioStatus unreachable() { return kAudioStatusUnreachable; }
    std::string reason_;
};

// The audio devices a program at `root` works with: below a private root the simulated device
// set; at "/" the session's sound server over the PulseAudio protocol (with PipeWire's graph
// rate where PipeWire runs), which keeps trying a server that does not answer yet, or, when the
// client library cannot run at all, UnavailableAudioDevices.
std::unique_ptr<AudioDeviceSystem> makeAudioDeviceSystem(const HostRoot& root, const ProcessEnvironment& environment);

}  // namespace quillmar::platform::audio
