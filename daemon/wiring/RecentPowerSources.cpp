#include "daemon/wiring/RecentPowerSources.h"

namespace quillmar::wiring {

RecentPowerSources::RecentPowerSources(platform::PowerSources& machine, const platform::Clock& clock,
                                       platform::Clock::Duration maximumAge)
    : descriptions_([&machine] { return machine.powerSourceDescriptions(); }, clock, maximumAge),
      registry_([&machine] { return machine.batteryRegistryProperties(); }, clock, maximumAge) {}

}  // namespace quillmar::wiring
