#pragma once

#include "platform/smc/SMCService.h"
#include "platform/smc/SysfsAttributes.h"

namespace quillmar::platform {

// The SMC of a Linux machine, answered from the kernel's attributes: the fans of the
// `applesmc` platform device (a Mac running Linux), otherwise hwmon `pwmN` fans; temperatures
// from applesmc's named sensors, a processor hwmon or thermal zone; the charge limit from a
// `power_supply` battery's end threshold. A key the machine lacks is not found; a machine
// with none of these has no SMC. Writes go only where the kernel offers them, only inside the
// ranges it reports, and count only when the attribute reads back what was written.
class SysfsSMCService final : public SMCService {
public:
    explicit SysfsSMCService(SysfsAttributes& attributes) : attributes_(attributes) {}

    // Whether the machine offers any interface this service answers from.
    bool available();

    OpenResult open() override;

private:
    SysfsAttributes& attributes_;
};

}  // namespace quillmar::platform
