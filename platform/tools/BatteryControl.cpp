#include "platform/tools/BatteryControl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {

std::unique_ptr<SMCBatteryControl> SMCBatteryControl::open(const ToolContext& context, std::string& error,
                                                           std::shared_ptr<BatterySudoWriter> privileged) {
    HostHardware::Options options;
    options.root = context.root;
    options.hwsimSocket = context.hwsimSocket;
    options.hwsimTimeout = context.timeout;
    auto hardware = std::make_unique<HostHardware>(options);
    auto opened = hardware->smc().open();
    if (!opened.connection) {
        error = opened.error;
        return nullptr;
    }
    if (!privileged)
        privileged =
            std::make_shared<BatterySudoWriter>(std::make_shared<SystemProcessRunner>(ToolPaths(context.root)));
    return std::unique_ptr<SMCBatteryControl>(
        new SMCBatteryControl(std::move(hardware), std::move(opened.connection), std::move(privileged)));
}

SMCBatteryControl::SMCBatteryControl(std::unique_ptr<HostHardware> hardware, std::unique_ptr<SMCConnection> connection,
                                     std::shared_ptr<BatterySudoWriter> privileged)
    : hardware_(std::move(hardware)), connection_(std::move(connection)), privileged_(std::move(privileged)) {}

// The SMC refuses writes from users other than root; the tool then takes the privileged path
// its install set up, which permits only the tool's own switch values.
bool SMCBatteryControl::write(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    SMCKeyClient client(*connection_);
    const auto written = client.write(key, bytes);
    if (written.ok()) return true;
    if (written.kernelResult != kIOReturnNotPrivileged || !privileged_) return false;
    return privileged_->write(key, bytes);
}

// Writes `byte` to the first byte of each key that exists, leaving its other bytes as read.
// Whether every existing one holds the value afterwards; absent when none exists.
std::optional<bool> SMCBatteryControl::setKeys(const std::vector<const char*>& keys, std::uint8_t byte) {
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
    if (!found) return std::nullopt;
    return true;
}

std::optional<int> SMCBatteryControl::chargeLevel() {
    const auto sources = hardware_->powerSources().powerSourceDescriptions();
    if (sources.empty() || !sources[0].is_object()) return std::nullopt;
    const auto& battery = sources[0];
    auto current = battery.find("Current Capacity");
    auto maximum = battery.find("Max Capacity");
    if (current == battery.end() || !current->is_number() || maximum == battery.end() || !maximum->is_number() ||
        maximum->get<double>() <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(current->get<double>() / maximum->get<double>() * 100.0));
}

bool SMCBatteryControl::holdAtLimit(int limit) {
    if (!hardware_->kernelSMC() || limit < 1 || limit > 100) return false;
    SMCKeyClient client(*connection_);
    const auto threshold = client.read("BCLM");
    if (!threshold.ok()) return false;
    if (threshold.bytes[0] == limit) return true;
    if (lastLimit_ && lastLimit_->limit == limit && lastLimit_->readBack == threshold.bytes[0]) return lastLimit_->held;
    const bool written = write("BCLM", {static_cast<std::uint8_t>(limit)});
    const auto after = client.read("BCLM");
    if (!after.ok()) {
        lastLimit_.reset();
        return false;
    }
    lastLimit_ = HeldLimit{limit, after.bytes[0], written && after.bytes[0] == limit};
    return lastLimit_->held;
}

bool SMCBatteryControl::releaseLimit() {
    if (!hardware_->kernelSMC()) return true;
    SMCKeyClient client(*connection_);
    const auto threshold = client.read("BCLM");
    if (threshold.keyNotFound()) return true;
    // 100 puts the thresholds back as the machine had them, whatever they read now.
    return threshold.ok() && write("BCLM", {100});
}

bool SMCBatteryControl::setChargingEnabled(bool enabled) {
    SMCKeyClient client(*connection_);
    auto modern = client.read("CHTE");
    if (modern.ok()) {
        std::vector<std::uint8_t> target(modern.dataSize, 0);
        target[0] = enabled ? 0x00 : 0x01;
        if (std::equal(target.begin(), target.end(), modern.bytes.begin())) return true;
        return write("CHTE", target);
    }
    if (!modern.keyNotFound()) return false;
    return setKeys({"CH0B", "CH0C"}, enabled ? 0x00 : 0x02).value_or(false);
}

bool SMCBatteryControl::setAdapterDischarge(bool enabled) {
    SMCKeyClient client(*connection_);
    auto modern = client.read("CHIE");
    if (modern.ok()) {
        const std::uint8_t target = enabled ? 0x08 : 0x00;
        if (modern.bytes[0] == target) return true;
        return write("CHIE", {target});
    }
    if (!modern.keyNotFound()) return false;
    // A machine with no adapter switch at all (a kernel battery without forced discharge)
    // never lets the adapter go: off is what it is, on it cannot do.
    return setKeys({"CH0J", "CH0I"}, enabled ? 0x01 : 0x00).value_or(!enabled);
}

}  // namespace quillmar::platform
