#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Power/OnlyPowerEnergySnapshot.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/PowerTone.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::power {

// The power-only study sheet: today's figures, loaded when the sheet opens and every ten
// seconds while it is open, each load off the interface's thread; the nine metric cells and
// the savings line. A load that started before a newer one, or that ends after the sheet
// closed, is dropped. Main queue only.
class OnlyPowerEnergyModalModel {
public:
    static constexpr std::chrono::seconds refreshInterval{10};

    struct Collaborators {
        const OnlyPowerEnergyStore& store;
        const platform::Clock& clock;        // the wall time of each load
        platform::DispatchQueue& loadQueue;  // reads the file
        platform::DispatchQueue& mainQueue;
    };

    struct MetricCell {
        std::string_view symbol{};
        PowerTone tone = PowerTone::grey;
        std::string value{};
        std::string_view labelKey{};

        friend bool operator==(const MetricCell&, const MetricCell&) = default;
    };

    explicit OnlyPowerEnergyModalModel(Collaborators collaborators);
    ~OnlyPowerEnergyModalModel();

    OnlyPowerEnergyModalModel(const OnlyPowerEnergyModalModel&) = delete;
    OnlyPowerEnergyModalModel& operator=(const OnlyPowerEnergyModalModel&) = delete;

    base::Subscription subscribe(std::function<void()> handler) const;

    // Starts from the empty snapshot, loads at once and then every ten seconds.
    void open();
    // Stops the loads; one still running is dropped when it ends.
    void close();
    bool isOpen() const { return open_; }
    void reload();

    const OnlyPowerEnergySnapshot& snapshot() const { return snapshot_; }

    // "12.3Wh", "1.23kWh".
    static std::string formatEnergy(double wattHours);
    // "45m", "2h 5m".
    static std::string formatHours(double hours);
    static std::string healthText(std::optional<double> maximumCapacityPercent);
    static PowerTone healthTone(std::optional<double> maximumCapacityPercent);
    static std::string coverageText(double hours, double elapsedHours);
    static PowerTone coverageTone(double hours, double elapsedHours);
    static std::string_view savingsStatusKey(const OnlyPowerEnergySnapshot& snapshot);
    static std::vector<MetricCell> metricCells(const OnlyPowerEnergySnapshot& snapshot);

private:
    using Anchor = base::WeakAnchor<OnlyPowerEnergyModalModel>;

    void changed() { revision_.announce(); }

    Collaborators c_;
    OnlyPowerEnergySnapshot snapshot_;
    bool open_ = false;
    std::uint64_t issued_ = 0;    // loads started
    std::uint64_t applied_ = 0;   // the newest load whose result is shown
    std::uint64_t openedAt_ = 0;  // loads started before this one belong to an earlier opening
    platform::RepeatingTimer timer_;
    base::ChangeSignal revision_;
    Anchor anchor_{this};  // last: loads still running stop reaching this once it goes
};

}  // namespace quillmar::power
