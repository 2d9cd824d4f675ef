#include "platform/tools/BatteryControl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/simlink/HwsimClient.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {
namespace {

// Writes `byte` to the first byte of each key that exists, leaving its other bytes as read.
// True when at least one key exists and every existing one holds the value afterwards.
bool setKeys(SMCKeyClient& client, const std::vector<const char*>& keys, std::uint8_t byte) {
    bool found = false;
    for (const char* key : keys) {
        auto value = client.read(key);
        if (value.keyNotFound()) continue;
        if (!value.ok()) return false;
        found = true;
        if (value.bytes[0] == byte) continue;
        std::vector<std::uint8_t> bytes(value.bytes.begin(), value.bytes.begin() + value.dataSize);
        bytes[0] = byte;
        if (!client.write(key, bytes).ok()) return false;
    }
    return found;
}

}  // namespace

std::unique_ptr<HwsimBatteryControl> HwsimBatteryControl::open(const ToolContext& context, std::string& error) {
    HwsimSMCService::Options options;
    options.socket = context.hwsimSocket;
    options.callTimeout = context.timeout;
    auto opened = HwsimSMCService(options).open();
    if (!opened.connection) {
        error = opened.error;
        return nullptr;
    }
    return std::unique_ptr<HwsimBatteryControl>(new HwsimBatteryControl(context, std::move(opened.connection)));
}

HwsimBatteryControl::HwsimBatteryControl(ToolContext context, std::unique_ptr<SMCConnection> connection)
    : context_(std::move(context)), connection_(std::move(connection)) {}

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
        return client.write("CHTE", target).ok();
    }
    if (!modern.keyNotFound()) return false;
    return setKeys(client, {"CH0B", "CH0C"}, enabled ? 0x00 : 0x02);
}

bool HwsimBatteryControl::setAdapterDischarge(bool enabled) {
    SMCKeyClient client(*connection_);
    auto modern = client.read("CHIE");
    if (modern.ok()) {
        const std::uint8_t target = enabled ? 0x08 : 0x00;
        if (modern.bytes[0] == target) return true;
        return client.write("CHIE", {target}).ok();
    }
    if (!modern.keyNotFound()) return false;
    return setKeys(client, {"CH0J", "CH0I"}, enabled ? 0x01 : 0x00);
}

}  // namespace quillmar::platform
