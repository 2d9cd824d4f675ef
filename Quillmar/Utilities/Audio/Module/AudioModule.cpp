#include "Quillmar/Utilities/Audio/Module/AudioModule.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::utilities::app {

AudioModule::AudioModule(const AppWorkbenchServices& needs, UtilityActivityLog& log)
    // Reaching the sound server is left to the first use, on the audio work queue.
    // (The needs themselves are gone by then; what they refer to is not.)
    : devices([&backends = needs.backends, &queues = needs.queues, &mainQueue = needs.mainQueue,
               &defaults = needs.defaults, &log] {
          audio::DeferredAudioDevices::Built built;
          built.system = backends.audioDevices();
          built.parts = audio::assembleAudioDevices({
              .queues = queues,
              .mainQueue = mainQueue,
              .defaults = defaults,
              .activityLog = log,
              .system = *built.system,
          });
          return built;
      }),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.audio")) {}

workbench::WorkbenchAreaMaker AudioModule::area() {
    return audio::AudioWorkbenchArea::maker(*workQueue, devices);
}

}  // namespace quillmar::utilities::app
