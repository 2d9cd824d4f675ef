/*
 * Chooses the audio backend by the host root: "/" gets the PulseAudio client, any other root the
 * simulated set. A client that is neither connected nor retrying is replaced by the unavailable
 * backend, which takes over its failure text.
 */
#include "platform/audio/devices/AudioDeviceSystemFactory.h"

#include "platform/audio/devices/PipeWireGraphSettings.h"
#include "platform/audio/devices/PulseAudioDevices.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"

namespace quillmar::platform::audio {

std::unique_ptr<AudioDeviceSystem> makeAudioDeviceSystem(const HostRoot& root, const ProcessEnvironment& environment) {
    if (root.root() != std::filesystem::path("/")) {
        auto simulated = std::make_unique<SimulatedAudioDevices>();
        SimulatedAudioDevices::addStandardSet(*simulated);
        return simulated;
    }
    std::shared_ptr<PipeWireGraphSettings> graph = std::make_shared<PipeWireGraphSettings>(std::string());
    // Without a reachable graph the client is given a null pointer; the graph is not tried again
    // later.
    if (!graph->connected()) graph.reset();
    auto pulse = std::make_unique<PulseAudioDevices>(environment.value("PULSE_SERVER").value_or(""), graph);
    // Not there yet, the server is tried again: one that starts after the app is found.
    if (pulse->connected() || pulse->retrying()) return pulse;
    return std::make_unique<UnavailableAudioDevices>(pulse->failure());
}

}  // namespace quillmar::platform::audio
