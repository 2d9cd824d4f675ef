#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/SharedTelemetryRecords.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::power {

// What the power panel's charts draw: the last power-source reading and the battery history.
// While the panel is shown it reads the power source every ten seconds, off the interface's
// thread, records the reading in the history and takes the history back. A refresh that
// started before the one shown is dropped when it ends late; the seeding read the first
// refresh may need runs off the interface's thread too. Main queue only.
class BatteryTelemetryRefresher {
public:
    static constexpr std::chrono::seconds refreshInterval{10};

    struct Collaborators {
        std::function<controlcore::PowerSourceInfo()> readPowerSource;  // blocks: runs on `readQueue`
        platform::DispatchQueue& readQueue;
        BatteryTelemetryLog& log;
        platform::DispatchQueue& mainQueue;
    };

    enum class Seed { ifEmpty, never };

    explicit BatteryTelemetryRefresher(Collaborators collaborators);
    ~BatteryTelemetryRefresher();

    BatteryTelemetryRefresher(const BatteryTelemetryRefresher&) = delete;
    BatteryTelemetryRefresher& operator=(const BatteryTelemetryRefresher&) = delete;

    base::Subscription subscribe(std::function<void()> handler) const;

    // One refresh with seeding, then one every ten seconds.
    void start();
    void stop();
    bool isRunning() const { return timer_.isRunning(); }
    void refreshBatteryTelemetry(Seed seed);

    // Not charging, the charge unknown and nothing else until the first reading is in.
    const controlcore::PowerSourceInfo& powerInfo() const { return powerInfo_; }
    std::span<const BatteryTelemetryRecord> telemetryRecords() const { return records_.get(); }
    // The same records, to hand on without a copy.
    const SharedTelemetryRecords& sharedTelemetryRecords() const { return records_; }

private:
    using Anchor = base::WeakAnchor<BatteryTelemetryRefresher>;

    void readingDone(std::uint64_t refresh, controlcore::PowerSourceInfo info, SharedTelemetryRecords records,
                     Seed seed);
    void changed() { revision_.announce(); }

    Collaborators c_;
    controlcore::PowerSourceInfo powerInfo_;
    SharedTelemetryRecords records_;
    std::uint64_t issued_ = 0;
    std::uint64_t applied_ = 0;
    platform::RepeatingTimer timer_;
    base::ChangeSignal revision_;
    Anchor anchor_{this};  // last: readings still on their way stop reaching this once it goes
};

}  // namespace quillmar::power
