/*
 * Carries a tool's SMC calls and JSON requests straight to the simulator: struct calls run on the
 * machine lent out by withMachine, requests go to HwsimCommands, and both use the privilege flag
 * fixed at construction.
 */
#include "platform/hwsim/HwsimToolMachine.h"

#include "platform/hwsim/HwsimCommands.h"

namespace quillmar::platform {

HwsimToolMachine::HwsimToolMachine(SimulationDriver& driver, bool privileged)
    : driver_(driver), privileged_(privileged), smc_(driver, privileged) {}

IOReturn HwsimToolMachine::Connection::callStructMethod(std::uint32_t selector, const SMCKeyData_t& input,
                                                        SMCKeyData_t& output) {
    return driver_.withMachine(
        [&](SimulatedMachine& machine) { return machine.smcCall(selector, input, output, privileged_); });
}

std::optional<nlohmann::json> HwsimToolMachine::request(const nlohmann::json& request, std::string&) {
    try {
        return HwsimCommands::handle(driver_, request, privileged_);
    } catch (const std::exception& e) {
        // A thrown exception becomes an ordinary error reply, so the error string stays untouched.
        return nlohmann::json{{"status", "error"}, {"message", std::string("request failed: ") + e.what()}};
    }
}

}  // namespace quillmar::platform
