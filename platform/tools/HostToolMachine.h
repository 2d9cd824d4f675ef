#pragma once

#include <memory>
#include <string>

#include "platform/simlink/HostHardware.h"
#include "platform/tools/ToolMachine.h"

namespace quillmar::platform {

// The machine HostHardware chose, as a stand-in tool asks it when that is the kernel's: its
// SMC and its power sources. Linux has no system-wide switch that keeps the machine awake once
// set (sleep is held off only while a process holds logind's inhibitor lock): the setting reads
// off, and turning it on is refused, saying why. A tool run has no display session of its own,
// so putting the displays to sleep is refused too; neither is ever pretended.
class HostToolMachine final : public ToolMachine {
public:
    explicit HostToolMachine(HostHardware& hardware);

    // Why the SMC could not be opened; empty when it was.
    const std::string& smcError();

    SMCConnection& smc() override;
    std::optional<nlohmann::json> request(const nlohmann::json& request, std::string& error) override;
    bool sleepDisplays(std::string& error) override;

private:
    HostHardware& hardware_;
    std::unique_ptr<SMCConnection> smc_;
    std::string smcError_;
};

}  // namespace quillmar::platform
