#include "platform/tools/BatteryControl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimClient.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {

std::unique_ptr<HwsimBatteryControl> HwsimBatteryControl::open(const ToolContext& context, std::string& error,
                                                               std::shared_ptr<BatterySudoWriter> privileged) {
    HwsimSMCService::Options options;
    options.socket = context.hwsimSocket;
    options.callTimeout = context.timeout;
    auto opened = HwsimSMCService(options).open();
    if (!opened.connection) {
        error = opened.error;
        return nullptr;
    }
    if (!privileged)
        privileged =
            std::make_shared<BatterySudoWriter>(std::make_shared<SystemProcessRunner>(ToolPaths(context.root)));
    return std::unique_ptr<HwsimBatteryControl>(
        new HwsimBatteryControl(context, std::move(opened.connection), std::move(privileged)));
}

HwsimBatteryControl::HwsimBatteryControl(ToolContext context, std::unique_ptr<SMCConnection> connection,
                                         std::shared_ptr<BatterySudoWriter> privileged)
    : context_(std::move(context)), connection_(std::move(connection)), privileged_(std::move(privileged)) {}

// The SMC refuses writes from users other than root; the tool then takes the privileged path
// its install set up, which permits only the tool's own switch values.
bool HwsimBatteryControl::write(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    SMCKeyClient client(*connection_);
    const auto written = client.write(key, bytes);
    if (written.ok()) return true;
    if (written.kernelResult != kIOReturnNotPrivileged || !privileged_) return false;
    return privileged_->write(key, bytes);
}

// Writes `byte` to the first byte of each key that exists, leaving its other bytes as read.
// True when at least one key exists and every existing one holds the value afterwards.
bool HwsimBatteryControl::setKeys(const std::vector<const char*>& keys, std::uint8_t byte) {
    SMCKeyClient client(*connection_);
    bool found = false;
    for (const char* key : keys) {
        auto value = client.read(key);
        if (value.keyNotFound()) continue;
        if (!value.ok()) return false;
        found = true;
        if (value.bytes[0] == byte) continue;
        std::vector<std::uint8_t> bytes(value.bytes.begin(), value.bytes.begin() + value.dataSize);
        bytes[0] = byte;
        if (!write(key, bytes)) return false;
    }
    return found;
}

std::optional<int> HwsimBatteryControl::chargeLevel() {
    auto reply = hwsimRequest({{"cmd", "power_sources"}}, context_.hwsimSocket, context_.timeout);
    if (!reply || reply->value("status", "") != "ok") return std::nullopt;
    auto sources = reply->value("sources", nlohmann::json::array());
    if (!sources.is_array() || sources.empty() || !sources[0].is_object()) return std::nullopt;
    const auto& battery = sources[0];
    auto current = battery.find("Current Capacity");
    auto maximum = battery.find("Max Capacity");
    if (current == battery.end() || !current->is_number() || maximum == battery.end() || !maximum->is_number() ||
        maximum->get<double>() <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(current->get<double>() / maximum->get<double>() * 100.0));
}

bool HwsimBatteryControl::setChargingEnabled(bool enabled) {
    SMCKeyClient client(*connection_);
    auto modern = client.read("CHTE");
    if (modern.ok()) {
        std::vector<std::uint8_t> target(modern.dataSize, 0);
        target[0] = enabled ? 0x00 : 0x01;
        if (std::equal(target.begin(), target.end(), modern.bytes.begin())) return true;
        return write("CHTE", target);
    }
    if (!modern.keyNotFound()) return false;
    return setKeys({"CH0B", "CH0C"}, enabled ? 0x00 : 0x02);
}

bool HwsimBatteryControl::setAdapterDischarge(bool enabled) {
    SMCKeyClient client(*connection_);
    auto modern = client.read("CHIE");
    if (modern.ok()) {
        const std::uint8_t target = enabled ? 0x08 : 0x00;
        if (modern.bytes[0] == target) return true;
        return write("CHIE", {target});
    }
    if (!modern.keyNotFound()) return false;
    return setKeys({"CH0J", "CH0I"}, enabled ? 0x01 : 0x00);
}

}  // namespace quillmar::platform
