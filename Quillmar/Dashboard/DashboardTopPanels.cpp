/*
 * Turns the view state and the manager's values into display-ready figures: the telemetry row and
 * three pressure cards, each figure with its text and colour. The telemetry row settles what is
 * unknown while it builds each figure, whereas the pressure cards are built from the last figures
 * and then blanked together when the daemon's are stale. Narrower gaps, such as an unknown CPU
 * share or an SSD sensor that cannot be read now, are handled where the single figure is made.
 */
#include "Quillmar/Dashboard/DashboardTopPanels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::DynamicColor;

// Where a card's gauge stops growing: a negative or undefined share is empty, more than the
// whole is full.
double gauge(double share) {
    // NaN needs its own test: it fails every comparison, so it would pass the check below zero and
    // come out of std::min still NaN.
    if (std::isnan(share) || share < 0) return 0;
    return std::min(share, 1.0);
}

// The SSD gauge is full at this temperature.
constexpr double kSsdGaugeCelsius = 80;

}  // namespace

// The members are initialised in the order the header declares them. manager_ must stay ahead of
// formats_ and summaries_, which are built from it because the parameter has been moved from by
// then. The state and localizer are held by reference and must outlive this object.
DashboardTopPanels::DashboardTopPanels(const DashboardViewState& state, DashboardManagerValues manager,
                                       const l10n::Localizer& localizer)
    : state_(state),
      manager_(std::move(manager)),
      localizer_(localizer),
      formats_(state, manager_),
      summaries_(state, manager_, localizer) {}

DynamicColor DashboardTopPanels::cpuColor(double celsius) {
    if (celsius >= 90) return DS::red();
    if (celsius >= 75) return DS::orange();
    return DS::green();
}

// The higher threshold is tested first, so `red` must not be below `orange` or the orange step is
// never reached. With 70 and 45, a value of 70 is red, 45 orange and 44.9 the plain text colour.
DynamicColor DashboardTopPanels::byThresholds(double value, double red, double orange) {
    if (value >= red) return DS::red();
    if (value >= orange) return DS::orange();
    return DS::textPri();
}

std::string DashboardTopPanels::percentText(double value) {
    return DashboardNumericText::fixed(value, 1) + "%";
}

std::string DashboardTopPanels::known(std::string text) const {
    return state_.daemonFiguresStale ? std::string(kUnknownFigure) : text;
}

std::vector<DashboardMiniMetricContent> DashboardTopPanels::telemetryMetrics() const {
    const bool stale = state_.daemonFiguresStale;
    // The model is the machine's own and stays readable while the daemon is silent; the CPU figure
    // loses both its text and its temperature colour.
    std::vector<DashboardMiniMetricContent> metrics = {
        {tr("metric.model"), summaries_.dashboardModelLabel(), DS::textPri(), true},
        {tr("metric.cpu"), known(state_.cpuText), stale ? DS::grey() : cpuColor(), false},
    };
    // Without a hardware profile (no daemon yet) the number of fans is unknown, not none.
    if (state_.fanCountUnknown) {
        metrics.push_back({tr("metric.fan"), std::string(kUnknownFigure), DS::grey(), false});
        return metrics;
    }
    // The count is already clamped, so a negative one lands in the fanless row as 0 does.
    const std::int64_t fans = summaries_.dashboardFanSlots();
    if (fans < 1) {
        metrics.push_back({tr("metric.fan"), tr("dashboard.metric.fanless"), DS::grey(), false});
        return metrics;
    }
    // Two separate reasons give a dash: no speed was read, or the figures are stale. A known speed
    // of 0 still reads "0 RPM".
    const auto speed = [&](std::int64_t rpm) {
        return state_.fanSpeedsKnown ? known(std::to_string(rpm) + " RPM") : std::string(kUnknownFigure);
    };
    metrics.push_back({tr("metric.fan0"), speed(state_.fan0RPM), DS::cyan(), false});
    // Three or more fans also end with these two rows.
    if (fans >= 2) metrics.push_back({tr("metric.fan1"), speed(state_.fan1RPM), DS::blue(), false});
    return metrics;
}

std::array<ActivityPressureCardContent, 3> DashboardTopPanels::pressureCards() const {
    std::array<ActivityPressureCardContent, 3> cards = {cpuCard(), memoryCard(), storageCard()};
    if (!state_.daemonFiguresStale) return cards;
    // Titles, row labels and the detail kind survive, so the cards keep their shape and only the
    // figures go.
    for (auto& card : cards) {
        card.status = kUnknownFigure;
        card.color = DS::grey();
        card.gaugeValue = 0;
        // Pointers to both sides let the loop write into the card itself instead of into copies.
        for (auto* side : {&card.left, &card.right}) {
            for (auto& metric : *side) {
                metric.value = kUnknownFigure;
                metric.color = DS::textPri();
            }
        }
    }
    return cards;
}

// One flag covers the system, user and idle shares alike.
std::string DashboardTopPanels::shareText(double value) const {
    return state_.cpuShareKnown ? percentText(value) : std::string(kUnknownFigure);
}

// The thread count hangs on the process count's flag too, so both go unknown together.
std::string DashboardTopPanels::countText(std::int64_t value) const {
    return state_.processCountKnown ? std::to_string(value) : std::string(kUnknownFigure);
}

// The memory pressure words the daemon and the local reading use, in the window's language;
// another word is shown as it came.
std::string DashboardTopPanels::levelText(const std::string& level) const {
    static constexpr std::array<std::string_view, 7> known = {"critical", "high", "medium", "warn",
                                                              "warning",  "low",  "normal"};
    std::string lower = level;
    // The cast to unsigned char is required: std::tolower is undefined for the negative values a
    // plain char can hold in non-ASCII text.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only listed words become keys, so "Warning" looks up "dashboard.memory_level.warning", while
    // an unlisted word returns with its original capitals.
    if (std::find(known.begin(), known.end(), lower) == known.end()) return level;
    return tr("dashboard.memory_level." + lower);
}

ActivityPressureCardContent DashboardTopPanels::cpuCard() const {
    const auto processes = static_cast<double>(state_.processCount);
    // System 20 and user 30 make 50, a half-full gauge; an unknown share leaves it empty.
    const double busy = state_.cpuShareKnown ? state_.cpuSystemPercent + state_.cpuUserPercent : 0;
    return {
        .title = "metric.cpu_load",
        .status = tr("metric.temperature") + " " + state_.cpuText,
        .color = formats_.cpuPressureColor(),
        .gaugeValue = gauge(busy / 100),
        .left = {{"metric.system", shareText(state_.cpuSystemPercent), byThresholds(state_.cpuSystemPercent, 70, 45)},
                 {"metric.user", shareText(state_.cpuUserPercent), byThresholds(state_.cpuUserPercent, 70, 45)},
                 {"metric.idle", shareText(state_.cpuIdlePercent), DS::textPri()}},
        .right = {{"metric.threads", countText(state_.threadCount),
                   byThresholds(static_cast<double>(state_.threadCount), 7000, 4000)},
                  {"metric.processes", countText(state_.processCount), byThresholds(processes, 1000, 700)}},
        .detail = PressureDetail::cpu,
    };
}

ActivityPressureCardContent DashboardTopPanels::memoryCard() const {
    // The colours come from numbers parsed back out of the display texts, so those texts must stay
    // parseable. A swap text that parses to 5 is orange, being at least 4 but below 8.
    const auto gigabytes = [](const std::string& text) { return DashboardValueFormats::parseByteText(text); };
    return {
        .title = "metric.memory_pressure",
        .status = levelText(state_.memoryLevel),
        .color = DashboardValueFormats::memoryColor(state_.memoryLevel),
        .gaugeValue = formats_.memoryPressureGaugeValue(),
        .left = {{"metric.used", state_.memoryUsedGB, formats_.memoryUsageColor()},
                 {"metric.swap", state_.swapUsedText, byThresholds(gigabytes(state_.swapUsedText), 8, 4)},
                 {"metric.cache", state_.cachedFilesText, DS::textPri()}},
        .right = {{"metric.app_memory", state_.appMemoryText, byThresholds(gigabytes(state_.appMemoryText), 48, 36)},
                  {"metric.wired_memory", state_.wiredMemoryText,
                   byThresholds(gigabytes(state_.wiredMemoryText), 14, 8)},
                  {"metric.compressed_memory", state_.compressedMemoryText,
                   byThresholds(gigabytes(state_.compressedMemoryText), 6, 2)}},
        .detail = PressureDetail::memory,
    };
}

ActivityPressureCardContent DashboardTopPanels::storageCard() const {
    // A dash here means there is no sensor at all. It is kept apart from a silent one, so the
    // sensor row reads "none" in the first case and still "SMC" in the second.
    const bool noSensor = state_.ssdTempText == "-";
    // The SMC reads the SSD's sensor: while the hardware does not answer, the figure is the
    // last one read, not the drive's temperature now.
    const bool silent = !state_.hardwareAnswering && !noSensor;
    // The status and the first row share this text and colour, so they cannot disagree.
    const std::string temperature = silent ? std::string(kUnknownFigure) : state_.ssdTempText;
    const DynamicColor color = silent ? DS::grey() : formats_.ssdTemperatureColor();
    return {
        .title = "metric.ssd_storage",
        .status = temperature,
        .color = color,
        .gaugeValue = silent ? 0 : gauge(DashboardValueFormats::parseNumeric(state_.ssdTempText) / kSsdGaugeCelsius),
        .left = {{"metric.ssd_temperature", temperature, color},
                 {"metric.sensor", noSensor ? tr("common.none") : "SMC", DS::textPri()}},
        .right = {{"metric.memory", levelText(state_.memoryLevel),
                   DashboardValueFormats::memoryColor(state_.memoryLevel)},
                  {"metric.processes", countText(state_.processCount),
                   byThresholds(static_cast<double>(state_.processCount), 1000, 700)}},
        .detail = PressureDetail::storage,
    };
}

}  // namespace quillmar::dashboard
