/*
 * Makes the two audio queues and the device controller that works on them, and returns all three
 * as one owned bundle.
 */
#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"

namespace quillmar::utilities::audio {

AudioDevicesParts assembleAudioDevices(const AudioDevicesNeeds& needs) {
    AudioDevicesParts parts;
    parts.queue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-audio");
    parts.listenerQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-audio.events");
    // The queues are dereferenced here, so they must be made first; held by pointer, they keep
    // their addresses when the parts are moved.
    parts.controller = std::make_unique<UtilityAudioDeviceController>(UtilityAudioDeviceControllerNeeds{
        .defaults = needs.defaults,
        .system = needs.system,
        .queue = *parts.queue,
        .listenerQueue = *parts.listenerQueue,
        .mainQueue = needs.mainQueue,
        .activityLog = needs.activityLog,
        .monitor = needs.monitor,
    });
    return parts;
}

}  // namespace quillmar::utilities::audio
