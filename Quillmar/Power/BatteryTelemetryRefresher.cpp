#include "Quillmar/Power/BatteryTelemetryRefresher.h"

#include <utility>

namespace quillmar::power {

BatteryTelemetryRefresher::BatteryTelemetryRefresher(Collaborators collaborators)
    : c_(std::move(collaborators)),
      timer_(c_.mainQueue, refreshInterval, [this] { refreshBatteryTelemetry(Seed::never); }) {
    // The page's initial reading: nothing known yet, and certainly not a full battery.
    powerInfo_.batteryPercent.reset();
}

BatteryTelemetryRefresher::~BatteryTelemetryRefresher() {
    timer_.stop();
}

base::Subscription BatteryTelemetryRefresher::subscribe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

void BatteryTelemetryRefresher::start() {
    refreshBatteryTelemetry(Seed::ifEmpty);
    timer_.start();
}

void BatteryTelemetryRefresher::stop() {
    timer_.stop();
}

void BatteryTelemetryRefresher::refreshBatteryTelemetry(Seed seed) {
    const std::uint64_t refresh = ++issued_;
    auto read = c_.readPowerSource;
    BatteryTelemetryLog& log = c_.log;
    platform::DispatchQueue& mainQueue = c_.mainQueue;
    c_.readQueue.async([read, &log, &mainQueue, refresh, seed, weak = anchor_.weak()] {
        auto info = read();
        // A reading without a charge is no sample: the history is only read back.
        auto records = info.batteryPercent
                           ? log.appendAndLoadRecentShared(*info.batteryPercent, info.temperature, info.isCharging)
                           : log.loadRecentShared();
        mainQueue.async([weak, refresh, seed, info = std::move(info), records = std::move(records)]() mutable {
            Anchor::with(weak, [&](BatteryTelemetryRefresher& self) {
                self.readingDone(refresh, std::move(info), std::move(records), seed);
            });
        });
    });
}

void BatteryTelemetryRefresher::readingDone(std::uint64_t refresh, controlcore::PowerSourceInfo info,
                                            SharedTelemetryRecords records, Seed seed) {
    if (refresh <= applied_) return;  // a newer refresh is already shown
    applied_ = refresh;
    // A reading that changes nothing on screen wakes no chart: the log hands on the same records
    // when nothing came or left, and a long history is not compared record by record.
    if (info != powerInfo_ || records != records_) {
        powerInfo_ = std::move(info);
        records_ = std::move(records);
        changed();
    }
    if (seed != Seed::ifEmpty || !records_.empty()) return;
    c_.log.loadRecentAsync(BatteryTelemetryLog::recentHours, c_.mainQueue,
                           [weak = anchor_.weak(), refresh](const std::vector<BatteryTelemetryRecord>& seeded) {
                               Anchor::with(weak, [&](BatteryTelemetryRefresher& self) {
                                   if (self.applied_ != refresh) return;  // a newer refresh came in meanwhile
                                   self.records_ = seeded;
                                   self.changed();
                               });
                           });
}

}  // namespace quillmar::power
