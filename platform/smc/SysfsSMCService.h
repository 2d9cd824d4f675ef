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
// ranges it reports, and count only when the attribute reads back what was written.
//
// Vanilla is what the machine had when the service first found it: every fan's mode (a fan
// found manual is handed back automatic all the same) and the battery's thresholds. They are
// recorded in `vanillaRecord` before the first write and the record is removed once every
// attribute is back as found; a record still there at the next start is what a run that
// ended without handing back left, and `restoreVanilla` puts it back. Turning a fan automatic
// puts its found automatic mode back; a charge limit of 100 puts the found thresholds back.
class SysfsSMCService final : public SMCService {
public:
    // Without a record path nothing survives the process (tests of the attributes alone).
    explicit SysfsSMCService(SysfsAttributes& attributes, std::filesystem::path vanillaRecord = {});
    ~SysfsSMCService() override;

    // Whether the machine offers any interface this service answers from; what it found is
    // what the next `open` hands out, so the machine is looked over once.
    bool available();

    OpenResult open() override;

    // Whether what `available` found includes a battery's end threshold (the charge limit).
    bool offersChargeLimit() const { return chargeLimit_; }

    // Puts every recorded attribute back as found: the record of an earlier run when one is
    // left, else what this run recorded before its first write. True when each of them reads
    // back as found, or when nothing is recorded (nothing is written then).
    bool restoreVanilla();

    class Vanilla;

private:
    SysfsAttributes& attributes_;
    std::shared_ptr<Vanilla> vanilla_;
    std::mutex mutex_;
    std::unique_ptr<SMCConnection> discovered_;  // found by `available`, not yet opened
    bool chargeLimit_ = false;
};

}  // namespace quillmar::platform
