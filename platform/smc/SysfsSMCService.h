#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/core/SysfsAttributes.h"
#include "platform/smc/SMCService.h"

namespace quillmar::platform {

// The SMC of a Linux machine, answered from the kernel's attributes: the fans of the
// `applesmc` platform device (a Mac running Linux), otherwise hwmon `pwmN` fans; temperatures
// from applesmc's named sensors, a processor hwmon or thermal zone; the charge limit from a
// `power_supply` battery's end threshold. A key the machine lacks is not found; a machine
// with none of these has no SMC. Writes go only where the kernel offers them, only inside the
// ranges it reports. A write the kernel took counts, even where the driver rounds it (the
// read-back is what the machine does); a battery threshold the firmware holds elsewhere than
// asked does not. A refused write is kept with the kernel's reason in plain words
// (`writeRefusal`).
//
// The devices are found once, and again only when the kernel says they changed
// (`devicesChanged`, on a uevent) or a key's device no longer answers as the one found.
//
// Vanilla is what the machine had when the service first found it: every fan's mode (a fan
// found manual is handed back automatic all the same) and the battery's thresholds. They are
// recorded in `vanillaRecord` before the first write and the record is removed once every
// attribute is back as found on the device it came from (a device that went keeps its record
// until it is back); a record still there at the next start is what a run that ended without
// handing back left, and `restoreVanilla` puts it back. Turning a fan automatic puts its found
// automatic mode back (a pwm fan's duty cycle first); a charge limit of 100 puts the found
// thresholds back.
class SysfsSMCService final : public SMCService {
public:
    // Without a record path nothing survives the process (tests of the attributes alone).
    explicit SysfsSMCService(SysfsAttributes& attributes, std::filesystem::path vanillaRecord = {});
    ~SysfsSMCService() override;

    // Whether the machine offers any interface this service answers from; what it found is
    // what the next `open` hands out, so the machine is looked over once.
    bool available();

    OpenResult open() override;
    std::optional<WriteRefusal> writeRefusal(const std::string& key) const override;

    // The kernel said a device came or went: every connection finds the devices again before
    // its next call, and refusals of devices that changed are forgotten.
    void devicesChanged();

    // Whether what `available` found includes a battery's end threshold (the charge limit).
    bool offersChargeLimit() const { return chargeLimit_; }

    // Puts every recorded attribute back as found: the record of an earlier run when one is
    // left, else what this run recorded before its first write. True when each of them reads
    // back as found, or when nothing is recorded (nothing is written then).
    bool restoreVanilla();

    class Vanilla;
    struct Shared;

private:
    SysfsAttributes& attributes_;
    std::shared_ptr<Vanilla> vanilla_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;
    std::unique_ptr<SMCConnection> discovered_;  // found by `available`, not yet opened
    bool chargeLimit_ = false;
};

}  // namespace quillmar::platform
