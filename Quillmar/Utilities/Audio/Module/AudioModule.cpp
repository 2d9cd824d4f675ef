#include "Quillmar/Utilities/Audio/Module/AudioModule.h"

#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"

namespace quillmar::utilities::audio {

AudioModule::AudioModule(const workbench::WorkbenchModuleNeeds& needs, SystemMaker system)
    // Reaching the sound server is left to the first use, on the audio work queue.
    // (The needs themselves are gone by then; what they refer to is not.)
    : devices([system = std::move(system), &queues = needs.queues, &mainQueue = needs.mainQueue,
               &defaults = needs.defaults, &log = needs.log] {
          DeferredAudioDevices::Built built;
          built.system = system();
          built.parts = assembleAudioDevices({
              .queues = queues,
              .mainQueue = mainQueue,
              .defaults = defaults,
              .activityLog = log,
              .system = *built.system,
          });
          return built;
      }),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.audio")) {}

workbench::WorkbenchAreaEntry AudioModule::area() {
    return {AudioWorkbenchArea::start, AudioWorkbenchArea::maker(*workQueue, devices)};
}

}  // namespace quillmar::utilities::audio
