#pragma once

#include <memory>

#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::utilities::audio {

// What the audio devices area is built from. Everything referred to outlives the parts.
struct AudioDevicesNeeds {
    platform::QueueFactory& queues;
    platform::DispatchQueue& mainQueue;
    platform::DefaultsStore& defaults;
    UtilityActivityLog& activityLog;
    // The sound server: the platform's real backend, or its simulation in the demo.
    platform::audio::AudioDeviceSystem& system;
    bool monitor = true;
};

// The device controller with its two queues. The controller goes first (it takes its
// registrations back on its queue); then the listener queue stops, handing its last notices to
// the controller queue, which stops last and drops them.
struct AudioDevicesParts {
    std::unique_ptr<platform::DispatchQueue> queue;
    std::unique_ptr<platform::DispatchQueue> listenerQueue;
    std::unique_ptr<UtilityAudioDeviceController> controller;
};

AudioDevicesParts assembleAudioDevices(const AudioDevicesNeeds& needs);

}  // namespace quillmar::utilities::audio
