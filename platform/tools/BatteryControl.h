#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/simlink/HostHardware.h"
#include "platform/smc/SMCConnection.h"
#include "platform/tools/BatterySudoWriter.h"
#include "platform/tools/ToolContext.h"

namespace quillmar::platform {

// What the `battery` tool does to the machine: read the charge level and switch charging
// and adapter discharge through the SMC keys the machine has (the current "CHTE"/"CHIE"
// keys, or the older "CH0B"/"CH0C" and "CH0J"/"CH0I"). Reads first and writes only on a
// change, so a loop that holds a state does not rewrite the SMC every pass.
class BatteryControl {
public:
    virtual ~BatteryControl() = default;
    virtual std::optional<int> chargeLevel() = 0;  // whole percent; absent when unknown
    virtual bool setChargingEnabled(bool enabled) = 0;
    virtual bool setAdapterDischarge(bool enabled) = 0;
    // Hands the limit to a machine that stops charging at a threshold of its own; false where
    // it keeps none, and the charging switch holds the limit instead.
    virtual bool holdAtLimit(int limit) {
        (void)limit;
        return false;
    }
    // Gives the machine its own threshold back; true where it keeps none.
    virtual bool releaseLimit() { return true; }
};

// The battery of the machine HostHardware chooses below the context's host root (the kernel's
// or the simulated Mac's): its SMC connection for the switches and the charge threshold, its
// power-source description for the level. Run as a user the SMC does not let write (the
// console user, as the daemon runs the tool), a write goes through the privileged path instead
// (BatterySudoWriter).
class SMCBatteryControl final : public BatteryControl {
public:
    // Absent with `error` set when the machine has no SMC. Without `privileged`, the sudo path
    // below the context's host root.
    static std::unique_ptr<SMCBatteryControl> open(const ToolContext& context, std::string& error,
                                                   std::shared_ptr<BatterySudoWriter> privileged = nullptr);
    std::optional<int> chargeLevel() override;
    bool setChargingEnabled(bool enabled) override;
    bool setAdapterDischarge(bool enabled) override;
    // The kernel's end threshold ("BCLM"); the simulated Mac is held by its switches.
    bool holdAtLimit(int limit) override;
    bool releaseLimit() override;

private:
    SMCBatteryControl(std::unique_ptr<HostHardware> hardware, std::unique_ptr<SMCConnection> connection,
                      std::shared_ptr<BatterySudoWriter> privileged);

    std::optional<bool> setKeys(const std::vector<const char*>& keys, std::uint8_t byte);
    bool write(const std::string& key, const std::vector<std::uint8_t>& bytes);

    // The limit last handed to the kernel's threshold, what it read back then and whether it
    // held: while the threshold still reads the same, the same limit is not written again (a
    // refusal or a firmware's rounding would only be met again).
    struct HeldLimit {
        int limit = 0;
        std::uint8_t readBack = 0;
        bool held = false;
    };
    std::optional<HeldLimit> lastLimit_;

    // In this order, so the connection goes before the hardware it was opened from.
    std::unique_ptr<HostHardware> hardware_;
    std::unique_ptr<SMCConnection> connection_;
    std::shared_ptr<BatterySudoWriter> privileged_;
};

}  // namespace quillmar::platform
