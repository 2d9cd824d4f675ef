#include "daemon/wiring/RecentPowerSources.h"

namespace quillmar::wiring {

RecentPowerSources::RecentPowerSources(platform::PowerSources& machine, const platform::Clock& clock,
                                       platform::Clock::Duration maximumAge)
    : reading_([&machine] { return std::make_shared<const Reading>(machine.read()); }, clock, maximumAge) {}

}  // namespace quillmar::wiring
