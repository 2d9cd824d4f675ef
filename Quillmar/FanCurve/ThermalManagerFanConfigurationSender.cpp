#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"

#include <utility>

namespace quillmar::fanpage {

bool ThermalManagerFanConfigurationSender::send(const std::string& reason, const std::string& presetName,
                                                Completion completion) {
    return manager_.applyFanConfigurationNow(reason, presetName, std::move(completion));
}

}  // namespace quillmar::fanpage
