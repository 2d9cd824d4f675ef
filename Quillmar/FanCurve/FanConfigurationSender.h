#pragma once

#include <functional>
#include <string>

#include "Quillmar/ControlCore/FanConfigurationAnswer.h"

namespace quillmar::fanpage {

// The page's one way to the daemon: hands the central state object's current fan
// configuration over as "set_fan_config". The exchange runs off the main queue.
class FanConfigurationSender {
public:
    using Completion = std::function<void(const controlcore::FanConfigurationAnswer&)>;

    virtual ~FanConfigurationSender() = default;

    // Sends the mode, curves and flags the manager holds now, under `presetName`. True when
    // sent: `completion` then runs once on the main queue. False when nothing was sent
    // (shutting down, or no safe fan control): the completion never runs.
    virtual bool send(const std::string& reason, const std::string& presetName, Completion completion) = 0;
};

}  // namespace quillmar::fanpage
