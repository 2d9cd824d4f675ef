#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"

#include <utility>

namespace quillmar::fanpage {

bool ThermalManagerFanConfigurationSender::send(const std::string& reason,
                                                const controlcore::FanConfiguration& configuration,
                                                Completion completion) {
    return manager_.applyFanConfigurationNow(reason, configuration, std::move(completion));
}

}  // namespace quillmar::fanpage
