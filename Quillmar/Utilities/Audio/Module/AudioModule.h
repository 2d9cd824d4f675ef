#pragma once

#include <memory>

#include "Quillmar/Utilities/Audio/DeferredAudioDevices.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The audio devices area as the app builds it: the sound server reached on first use, over the
// backend the factory makes, and the queue its switches' work runs on.
struct AudioModule {
    AudioModule(const AppWorkbenchServices& needs, UtilityActivityLog& log);
    workbench::WorkbenchAreaMaker area();

    audio::DeferredAudioDevices devices;
    // Stops after the model, before the devices its work reaches.
    std::unique_ptr<platform::DispatchQueue> workQueue;
};

}  // namespace quillmar::utilities::app
