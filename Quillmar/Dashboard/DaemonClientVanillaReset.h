#pragma once

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"

namespace quillmar::dashboard {

// The reset through the app's daemon client, on its command lane, with the command's own
// time-out; a request made while one is still on its way shares that one's answer.
class DaemonClientVanillaReset final : public DashboardVanillaReset {
public:
    explicit DaemonClientVanillaReset(controlcore::DaemonClient& client) : client_(client) {}

    void resetToVanilla(std::function<void(const Answer&)> completion) override;

private:
    controlcore::DaemonClient& client_;
};

}  // namespace quillmar::dashboard
