#include "platform/tools/HostToolMachine.h"

namespace quillmar::platform {
namespace {

constexpr const char* kNoSleepSetting =
    "this system keeps no sleep-disable setting: sleep is held off only while a program holds "
    "logind's sleep inhibitor";

// An SMC that could not be opened: every call fails as a missing device does.
class AbsentSMC final : public SMCConnection {
public:
    IOReturn callStructMethod(std::uint32_t, const SMCKeyData_t&, SMCKeyData_t& output) override {
        output = SMCKeyData_t{};
        return kIOReturnNoDevice;
    }
};

nlohmann::json refused(const std::string& message) {
    return {{"status", "error"}, {"message", message}};
}

}  // namespace

HostToolMachine::HostToolMachine(HostHardware& hardware) : hardware_(hardware) {}

// Opened at the first use: `pmset` never needs it.
SMCConnection& HostToolMachine::smc() {
    if (smc_) return *smc_;
    auto opened = hardware_.smc().open();
    smc_ = std::move(opened.connection);
    if (!smc_) {
        smcError_ = opened.error.empty() ? "the SMC cannot be opened" : opened.error;
        smc_ = std::make_unique<AbsentSMC>();
    }
    return *smc_;
}

const std::string& HostToolMachine::smcError() {
    smc();
    return smcError_;
}

std::optional<nlohmann::json> HostToolMachine::request(const nlohmann::json& request, std::string&) {
    const std::string command = request.value("cmd", "");
    if (command == "power_sources") {
        return nlohmann::json{{"status", "ok"}, {"sources", hardware_.powerSources().powerSourceDescriptions()}};
    }
    // Nothing here keeps the machine awake, so the setting reads off and turning it off holds;
    // only turning it on has no place to go.
    if (command == "power_settings") return nlohmann::json{{"status", "ok"}, {"sleep_disabled", false}};
    if (command == "set_sleep_disabled") {
        if (request.value("disabled", true)) return refused(kNoSleepSetting);
        return nlohmann::json{{"status", "ok"}};
    }
    return refused("not a request this machine answers: " + command);
}

bool HostToolMachine::sleepDisplays(std::string& error) {
    error = "the displays belong to the desktop session, which puts them to sleep itself";
    return false;
}

}  // namespace quillmar::platform
