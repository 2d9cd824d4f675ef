#pragma once

#include "platform/hwsim/SimulationDriver.h"
#include "platform/tools/ToolMachine.h"

namespace quillmar::platform {

// The machine as a tool run inside the simulator sees it: the same SMC calls and requests a
// client of the socket makes, answered directly, with the privileges of the client the tool
// runs for.
class HwsimToolMachine final : public ToolMachine {
public:
    HwsimToolMachine(SimulationDriver& driver, bool privileged);

    SMCConnection& smc() override { return smc_; }
    std::optional<nlohmann::json> request(const nlohmann::json& request, std::string& error) override;

private:
    class Connection final : public SMCConnection {
    public:
        Connection(SimulationDriver& driver, bool privileged) : driver_(driver), privileged_(privileged) {}
        IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) override;

    private:
        SimulationDriver& driver_;
        const bool privileged_;
    };

    SimulationDriver& driver_;
    const bool privileged_;
    Connection smc_;
};

}  // namespace quillmar::platform
