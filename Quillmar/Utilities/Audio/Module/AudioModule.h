#pragma once

#include <functional>
#include <memory>

#include "Quillmar/Utilities/Audio/DeferredAudioDevices.h"
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::audio {

// The audio devices area as the app builds it: the sound server reached on first use, over the
// device system `system` makes, and the queue its switches' work runs on.
struct AudioModule {
    using SystemMaker = std::function<std::unique_ptr<platform::audio::AudioDeviceSystem>()>;
    // `system` is called once, at the first use, on the area's work queue; what it refers to
    // outlives the module.
    AudioModule(const workbench::WorkbenchModuleNeeds& needs, SystemMaker system);
    workbench::WorkbenchAreaEntry area();

    DeferredAudioDevices devices;
    // Stops after the model, before the devices its work reaches.
    std::unique_ptr<platform::DispatchQueue> workQueue;
    // The sample-rate card and the devices' sheet on the workbench pages.
    views::AudioWorkbenchViews cards;
};

}  // namespace quillmar::utilities::audio
