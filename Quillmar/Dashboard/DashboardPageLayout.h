#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Dashboard/CompactRuntimePillContent.h"
#include "Quillmar/Dashboard/DashboardEvent.h"
#include "Quillmar/Dashboard/DashboardStatusCardContent.h"

namespace quillmar::dashboard {

class DashboardPageModel;

// What the dashboard's lower rows show: the fan, battery (or power) and sleep cards, the
// event ticker and the runtime panel, plus the texts of the sensor sheet's battery tile and
// of the heat alert. Pure; evaluate and drop (it refers to the page's current state).
class DashboardPageLayout {
public:
    // The ticker's rows, and the number its status names whatever it shows.
    static constexpr std::size_t kTickerRows = 8;

    static constexpr std::string_view kTickerTitleKey = "dashboard.event_log.title";
    static constexpr std::string_view kTickerSubtitleKey = "dashboard.event_log.subtitle";
    static constexpr std::string_view kRuntimeTitleKey = "dashboard.runtime.title";
    static constexpr std::string_view kRuntimeSubtitleKey = "dashboard.runtime.subtitle";

    explicit DashboardPageLayout(const DashboardPageModel& page) : page_(page) {}

    // Fan, battery or power, sleep.
    std::array<DashboardStatusCardContent, 3> primaryCards() const;
    DashboardStatusCardContent fanCard() const;
    DashboardStatusCardContent batteryCard() const;
    DashboardStatusCardContent sleepCard() const;

    std::string tickerStatus() const;
    // The first eight events, newest first.
    std::vector<DashboardEvent> tickerEvents() const;

    // Daemon, watchdog, driver and model.
    std::array<CompactRuntimePillContent, 4> runtimePills() const;
    std::string lastUpdatedBadge() const;
    std::string refreshTitle() const;
    std::string resetTitle() const;

    // The charge with "%", "-" while no reading told it, or "No battery" on a desktop.
    std::string batteryText() const;
    // The heat alert; a default title and no message without a payload.
    std::string heatAlertTitle() const;
    std::string heatAlertMessage() const;
    std::string heatAlertButton() const;

private:
    std::string chargeText() const;

    const DashboardPageModel& page_;
};

}  // namespace quillmar::dashboard
