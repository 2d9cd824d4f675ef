/*
 * Builds the fan page from the services it was given and keeps the preset queue that its pages
 * share.
 */
#include "Quillmar/FanCurve/FanCurveModule.h"

#include <optional>
#include <utility>

#include "Quillmar/FanCurve/FanCurvePage.h"

namespace quillmar::fanpage {

// The queue is made from services_, not from the moved-from parameter, so services_ has to be
// declared before presetQueue_.
FanCurveModule::FanCurveModule(FanCurveServices services)
    : services_(std::move(services)), presetQueue_(services_.queues.makeQueue("com.quillmar.ui.fan-presets")) {}

FanCurveModule::~FanCurveModule() = default;

QWidget* FanCurveModule::makePage(const uikit::PageContext& context) {
    std::optional<FanPresetStore::LoadResult> presetsAtStart;
    // std::exchange sets the flag and returns its old value, so the presets loaded at start go to
    // one page at most; a later page gets nullopt.
    if (!std::exchange(presetsAtStartHandedOn_, true)) presetsAtStart = services_.presetsAtStart;
    return new FanCurvePage(
        {
            .mainQueue = services_.mainQueue,
            .presetQueue = *presetQueue_,
            .fan = services_.fan,
            .capabilities = services_.capabilities,
            .selectedLanguage = services_.selectedLanguage,
            .localizer = services_.localizer,
            .sender = services_.sender,
            .presetStore = services_.presetStore,
            .cpuTemperature = services_.cpuTemperature,
            .refreshMacOSFanCurveAnalysis = services_.refreshMacOSFanCurveAnalysis,
            .presetsAtStart = std::move(presetsAtStart),
            .connection = services_.connection,
        },
        context.kit);
}

}  // namespace quillmar::fanpage
