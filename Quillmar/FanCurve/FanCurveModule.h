#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/PageModule.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::fanpage {

// What the fan page takes from the app. Everything referred to outlives the module.
struct FanCurveServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    controlcore::FanState& fan;  // the central state object's fan settings
    const controlcore::HardwareCapabilityStore& capabilities;
    const base::Published<std::string>& selectedLanguage;
    const l10n::Localizer& localizer;
    FanConfigurationSender& sender;
    const FanPresetStore& presetStore;
    // What the app's one start-up load of the presets file found; the first page reports it.
    const FanPresetStore::LoadResult& presetsAtStart;
    const base::Published<double>& cpuTemperature;  // °C, the curve's operating marker
    std::function<void()> refreshMacOSFanCurveAnalysis;
    // Whether the daemon answers; none: taken as answering.
    const controlcore::DaemonConnectionState* connection = nullptr;
};

// The fan page's part of the app: the queue its presets file is read and written on, and the
// page itself each time the window shows it. The first page made starts from the app's
// start-up load of the presets; later ones read the file.
class FanCurveModule final : public uikit::PageModule {
public:
    explicit FanCurveModule(FanCurveServices services);
    ~FanCurveModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

private:
    FanCurveServices services_;
    std::unique_ptr<platform::DispatchQueue> presetQueue_;
    bool presetsAtStartHandedOn_ = false;
};

}  // namespace quillmar::fanpage
