#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DaemonStatus.h"
#include "platform/core/Clock.h"

namespace quillmar::controlcore {

class HardwareCapabilityStore;

// The app's picture of the daemon: whether it answered the last check and what it said, the
// hardware it reported and how far the app-lease heartbeat is into its slow cycle. Written
// only by the manager; pages observe it. Main queue only, but for the heartbeat count, which
// belongs to the heartbeat queue.
class DaemonConnectionState {
public:
    using WallTime = platform::Clock::WallTime;

    // What a check found against the check before it.
    enum class Change { becameAvailable, becameUnavailable, stillAvailable, stillUnavailable };

    // Every twelfth beat (about once a minute) completes a slow cycle.
    static constexpr int kSlowCycleBeats = 12;

    explicit DaemonConnectionState(const HardwareCapabilityStore& capabilities) : capabilities_(capabilities) {}

    DaemonConnectionState(const DaemonConnectionState&) = delete;
    DaemonConnectionState& operator=(const DaemonConnectionState&) = delete;

    base::Published<bool> daemonAvailable{false};
    base::Published<std::string> daemonStatusText{"Not checked"};
    base::Published<std::optional<WallTime>> runtimeLastCheckedAt{std::nullopt};
    // When the daemon last answered a check; none while it never has.
    base::Published<std::optional<WallTime>> lastAnsweredAt{std::nullopt};

    // The daemon was looked for and is not there: what the app shows of it is out of date and
    // nothing it would do can be asked of it. False before the first check.
    bool isOutage() const { return runtimeLastCheckedAt.value().has_value() && !daemonAvailable.value(); }

    // The hardware profile the daemon reported, with its own published values.
    const HardwareCapabilityStore& capabilities() const { return capabilities_; }
    // Beats since the last slow cycle, 0…11.
    int heartbeatTickCount() const { return heartbeatTickCount_; }

    // The daemon answered some exchange at `at` (not a check): the figures may date from then.
    void noteAnsweredAt(WallTime at) {
        if (!lastAnsweredAt.value() || *lastAnsweredAt.value() < at) lastAnsweredAt.set(at);
    }
    // Publishes one availability check; a reply of any kind counts as available.
    Change recordStatus(const std::optional<DaemonStatus>& status, WallTime checkedAt);
    // Publishes that an exchange found no daemon at the socket, without asking it again.
    Change recordUnreachable(WallTime checkedAt) { return recordStatus(std::nullopt, checkedAt); }
    // Counts one beat; true when it completes a slow cycle, which starts the count again.
    // Heartbeat queue.
    bool countHeartbeat();

    // "CPU 52°C · Fan 1200/0 RPM · Battery 87%", or that the daemon is not reachable.
    static std::string daemonStatusTextFor(const std::optional<DaemonStatus>& status);

private:
    const HardwareCapabilityStore& capabilities_;
    std::optional<bool> lastDaemonConnectionState_;  // none until the first check
    std::atomic<int> heartbeatTickCount_{0};
};

}  // namespace quillmar::controlcore
