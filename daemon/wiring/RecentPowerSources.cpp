/*
 * Supplies the shared reading of `machine`, held by reference, to a holder given a clock and
 * maximum age.
 */
#include "daemon/wiring/RecentPowerSources.h"

namespace quillmar::wiring {

RecentPowerSources::RecentPowerSources(platform::PowerSources& machine, const platform::Clock& clock,
                                       platform::Clock::Duration maximumAge)
    : reading_([&machine] { return machine.sharedReading(); }, clock, maximumAge) {}

}  // namespace quillmar::wiring
