/*
 * Turns each status check into published values and a one-line summary, and tells the caller
 * whether availability changed since the check before. It also counts heartbeats up to a slow
 * cycle.
 */
#include "Quillmar/ControlCore/DaemonConnectionState.h"

#include <cmath>

namespace quillmar::controlcore {

std::string DaemonConnectionState::daemonStatusTextFor(const std::optional<DaemonStatus>& status) {
    if (!status) return "quillmar-node is not reachable";
    const double cpu = status->cpu_temp.value_or(0);
    // The cast drops the fraction, so 52.9 shows as 52. NaN, infinity and values too large for a
    // long long become 0, since converting them would be undefined behaviour.
    const long long wholeCPU = std::isfinite(cpu) && std::abs(cpu) < 9.0e18 ? static_cast<long long>(cpu) : 0;
    const std::string battery =
        status->battery_percent ? std::to_string(*status->battery_percent) + "%" : std::string("N/A");
    return "CPU " + std::to_string(wholeCPU) + "°C · Fan " + std::to_string(status->fan0.value_or(0)) + "/" +
           std::to_string(status->fan1.value_or(0)) + " RPM · Battery " + battery;
}

DaemonConnectionState::Change DaemonConnectionState::recordStatus(const std::optional<DaemonStatus>& status,
                                                                  WallTime checkedAt) {
    const bool available = status.has_value();
    if (available) lastAnsweredAt.set(checkedAt);
    daemonAvailable.set(available);
    runtimeLastCheckedAt.set(checkedAt);
    daemonStatusText.set(daemonStatusTextFor(status));

    // Before the first check the optional is empty and equals neither true nor false, so that
    // check reports becameAvailable or becameUnavailable.
    if (lastDaemonConnectionState_ == available) return available ? Change::stillAvailable : Change::stillUnavailable;
    lastDaemonConnectionState_ = available;
    return available ? Change::becameAvailable : Change::becameUnavailable;
}

bool DaemonConnectionState::countHeartbeat() {
    // With the count at 11, the next beat makes it 12, which resets it to 0 and returns true.
    if (++heartbeatTickCount_ < kSlowCycleBeats) return false;
    heartbeatTickCount_ = 0;
    return true;
}

}  // namespace quillmar::controlcore
