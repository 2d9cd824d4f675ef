/*
 * Keeps the study's current snapshot fresh while the sheet is open and turns it into display texts
 * and tones. open starts a timer whose ticks call reload; each reload reads the store on the load
 * queue and hands the result back to the main queue, where it replaces the snapshot and
 * subscribers are told. Every load carries a rising number, which decides on arrival whether it
 * may still be applied. The formatting functions hold no state and feed metricCells, which the
 * sheet draws.
 */
#include "Quillmar/Power/OnlyPowerEnergyModalModel.h"

#include <cmath>
#include <utility>

#include "Quillmar/Power/OnlyPowerEnergyChartModel.h"
#include "Quillmar/Power/PowerNumberText.h"

namespace quillmar::power {

OnlyPowerEnergyModalModel::OnlyPowerEnergyModalModel(Collaborators collaborators)
    : c_(collaborators), timer_(c_.mainQueue, refreshInterval, [this] { reload(); }) {}

OnlyPowerEnergyModalModel::~OnlyPowerEnergyModalModel() {
    // The timer's callback holds a plain this, so it must not fire once destruction has begun.
    timer_.stop();
}

base::Subscription OnlyPowerEnergyModalModel::subscribe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

void OnlyPowerEnergyModalModel::open() {
    open_ = true;
    snapshot_ = {};
    // Numbers handed out before this opening become too old. With issued_ at 7, the next load is
    // 8, so openedAt_ is 8 and a late load 7 is dropped. This, like open_, must be set before
    // reload, which takes the next number and does nothing while closed.
    openedAt_ = issued_ + 1;
    applied_ = issued_;
    reload();
    timer_.start();
    changed();
}

// The last snapshot stays until the next open clears it. A load still running is not cancelled;
// its result is discarded on arrival.
void OnlyPowerEnergyModalModel::close() {
    open_ = false;
    timer_.stop();
    changed();
}

void OnlyPowerEnergyModalModel::reload() {
    if (!open_) return;
    const std::uint64_t load = ++issued_;
    // Read before queueing, so the snapshot belongs to the moment of the request however long the
    // load waits.
    const auto now = c_.clock.now();
    const OnlyPowerEnergyStore& store = c_.store;
    platform::DispatchQueue& mainQueue = c_.mainQueue;
    // The job captures the store and the main queue by reference and the model only weakly: the
    // model may go away during a load, but the store and the queue must outlive it.
    c_.loadQueue.async([&store, &mainQueue, now, load, weak = anchor_.weak()] {
        auto snapshot = store.load(now);
        mainQueue.async([weak, load, snapshot = std::move(snapshot)]() mutable {
            Anchor::with(weak, [&](OnlyPowerEnergyModalModel& self) {
                // A closed sheet, an earlier opening, or an older load than the one shown.
                if (!self.open_ || load < self.openedAt_ || load <= self.applied_) return;
                self.applied_ = load;
                self.snapshot_ = std::move(snapshot);
                self.changed();
            });
        });
    });
}

std::string OnlyPowerEnergyModalModel::formatEnergy(double wattHours) {
    if (wattHours >= 1000) return PowerNumberText::fixed(wattHours / 1000.0, 2) + "kWh";
    return PowerNumberText::fixed(wattHours, 1) + "Wh";
}

std::string OnlyPowerEnergyModalModel::formatHours(double hours) {
    // Rounding to whole minutes before splitting avoids a "1h 60m": 1.999 hours is 119.94 minutes,
    // becomes 120 and reads "2h 0m".
    const double rounded = std::round(hours * 60.0);
    // Has to come before the cast, as converting a NaN or an infinity to an integer is undefined.
    if (!std::isfinite(rounded)) return "\u2014";
    const auto minutes = static_cast<long long>(rounded);
    if (minutes < 60) return std::to_string(minutes) + "m";
    return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
}

std::string OnlyPowerEnergyModalModel::healthText(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent)) return "\u2014";
    return std::to_string(static_cast<long long>(std::round(*percent))) + "%";
}

PowerTone OnlyPowerEnergyModalModel::healthTone(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent)) return PowerTone::grey;
    return *percent >= 80 ? PowerTone::green : PowerTone::orange;
}

std::string OnlyPowerEnergyModalModel::coverageText(double hours, double elapsedHours) {
    return std::to_string(OnlyPowerEnergyChartModel::coveragePercent(hours, elapsedHours)) + "%";
}

// Compares the unrounded share, and tests the elapsed time first to avoid dividing by zero. 23 of
// 24 hours is about 95.8 and green; 22 is about 91.7 and orange.
PowerTone OnlyPowerEnergyModalModel::coverageTone(double hours, double elapsedHours) {
    return elapsedHours > 0 && hours / elapsedHours * 100.0 >= 95 ? PowerTone::green : PowerTone::orange;
}

std::string_view OnlyPowerEnergyModalModel::savingsStatusKey(const OnlyPowerEnergySnapshot& snapshot) {
    if (snapshot.elapsedHours > 0 && snapshot.policyVerifiedHours != 0) return "power.energy.saved.collecting";
    return "power.energy.saved.policy_required";
}

// The order is a contract with the sheet, which matches cells by index. Only the last three tones
// depend on the snapshot, and the label is a translation key that the sheet resolves.
std::vector<OnlyPowerEnergyModalModel::MetricCell> OnlyPowerEnergyModalModel::metricCells(
    const OnlyPowerEnergySnapshot& s) {
    const std::string cycle = s.cycleCount ? std::to_string(*s.cycleCount) : std::string("\u2014");
    return {
        {"bolt.fill", PowerTone::blue, formatEnergy(s.systemEnergyWh), "power.energy.today"},
        {"powerplug.fill", PowerTone::green, formatHours(s.adapterOnlyHours), "power.energy.adapter_time"},
        {"battery.50percent", PowerTone::orange, formatHours(s.batteryUseHours), "power.energy.battery_time"},
        {"battery.25percent", PowerTone::orange, formatEnergy(s.batteryDischargeWh), "power.energy.battery_energy"},
        {"arrow.triangle.2.circlepath", PowerTone::cyan, PowerNumberText::fixed(s.observedEFC, 3), "power.energy.efc"},
        {"gauge.with.dots.needle.33percent", PowerTone::grey, cycle, "power.energy.cycle"},
        {"heart.text.square.fill", healthTone(s.batteryMaximumCapacityPercent),
         healthText(s.batteryMaximumCapacityPercent), "power.energy.battery_efficiency"},
        {"checkmark.circle", coverageTone(s.coveredHours, s.elapsedHours), coverageText(s.coveredHours, s.elapsedHours),
         "power.energy.coverage"},
        {"checkmark.shield", coverageTone(s.policyVerifiedHours, s.elapsedHours),
         coverageText(s.policyVerifiedHours, s.elapsedHours), "power.energy.policy_coverage"},
    };
}

}  // namespace quillmar::power
