/*
 * Turns the model's state into the finished texts, colours and page names that the dashboard's
 * widgets show. Each function reads the model anew and keeps nothing, so a result is only as
 * current as the moment it was asked for. DashboardPage takes the arrays by index, which makes
 * their order part of the contract. Raw state words and missing readings are turned into something
 * readable here, so the widgets need no such cases.
 */
#include "Quillmar/Dashboard/DashboardPageLayout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;

std::string upper(std::string text) {
    // Works byte by byte, so it suits ASCII words: "paused" becomes "PAUSED". The parameter is
    // unsigned char because toupper is undefined for negative values, which bytes of UTF-8 text
    // can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The daemon's and the watchdog's state words the runtime card knows, in the window's language;
// another word is the daemon's own and shows as it came.
std::string stateWord(const DashboardPageModel& page, const std::string& word) {
    static constexpr std::array<std::string_view, 6> known = {"connected", "checking", "disconnected",
                                                              "armed",     "alive",    "unknown"};
    // The match is exact and case-sensitive: "armed" looks up "dashboard.runtime.state.armed",
    // while "Armed" is not found and shows as "ARMED". A word added to the list needs a
    // translation under that prefix.
    if (std::find(known.begin(), known.end(), word) == known.end()) return upper(word);
    return page.tr("dashboard.runtime.state." + word);
}

}  // namespace

std::array<DashboardStatusCardContent, 3> DashboardPageLayout::primaryCards() const {
    return {fanCard(), batteryCard(), sleepCard()};
}

// The page asked about in canNavigate and the targetPage must be the same, here and in the other
// cards, or the button would be enabled for one page and lead to another.
DashboardStatusCardContent DashboardPageLayout::fanCard() const {
    const auto summaries = page_.summaries();
    return {
        .title = page_.tr("팬"),
        .subtitle = summaries.fanModeSummary(),
        .primary = summaries.fanPolicyDisplayName(),
        .primaryLabel = page_.tr("현재 프리셋"),
        .metrics = summaries.fanStatusMetrics(),
        .color = page_.formats().fanActiveColor(),
        .systemImage = "wind",
        .actionTitle = page_.tr("팬 커브 자세히"),
        .isActionDisabled = !page_.canNavigate("fancurve"),
        .targetPage = "fancurve",
    };
}

// hasBattery picks the title, figure, label and icon together. With a battery at 80 percent the
// card reads "80%"; without one it reads "Desktop" with a plug. Both lead to the same page.
DashboardStatusCardContent DashboardPageLayout::batteryCard() const {
    const auto summaries = page_.summaries();
    const bool battery = page_.state().hasBattery;
    return {
        .title = page_.tr(battery ? "battery_sensor" : "dcs_power"),
        .subtitle = summaries.batteryModeSummary(),
        .primary = battery ? chargeText() : "Desktop",
        .primaryLabel = page_.tr(battery ? "현재 충전량" : "배터리 없음"),
        .metrics = summaries.batteryStatusMetrics(),
        .color = page_.formats().batteryDashboardColor(),
        .systemImage = battery ? "battery.75" : "powerplug.fill",
        .actionTitle = page_.tr("전력 · 배터리 자세히"),
        .isActionDisabled = !page_.canNavigate("power"),
        .targetPage = "power",
    };
}

DashboardStatusCardContent DashboardPageLayout::sleepCard() const {
    const auto summaries = page_.summaries();
    return {
        .title = page_.tr("dcs_sleep"),
        .subtitle = summaries.sleepModeSummary(),
        .primary = summaries.sleepPrimaryValue(),
        .primaryLabel = page_.tr("현재 모드"),
        .metrics = summaries.sleepStatusMetrics(),
        .color = page_.formats().sleepActiveColor(),
        .systemImage = "moon.zzz.fill",
        .actionTitle = page_.tr("시스템 통제 자세히"),
        .isActionDisabled = !page_.canNavigate("sleep"),
        .targetPage = "sleep",
    };
}

std::string DashboardPageLayout::tickerStatus() const {
    // Counts the rows on show, not the whole timeline: 20 events give 8, and 3 give 3.
    const std::string rows = std::to_string(tickerEvents().size());
    return l10n::L10n::format(page_.tr("dashboard.event_log.latest_count"), {rows});
}

std::vector<DashboardEvent> DashboardPageLayout::tickerEvents() const {
    const auto& timeline = page_.state().timeline;
    // The minimum keeps the end iterator inside a timeline shorter than eight; an empty one gives
    // an empty list. Nothing is sorted here, so the model has to hold the newest event first.
    return {timeline.begin(), timeline.begin() + static_cast<std::ptrdiff_t>(std::min(timeline.size(), kTickerRows))};
}

// The watchdog's colour is chosen from the raw word, not the translated one, so it is the same in
// every language. Only "armed" is green; any other word, "alive" included, is orange.
std::array<CompactRuntimePillContent, 4> DashboardPageLayout::runtimePills() const {
    const auto& state = page_.state();
    return {{
        {page_.tr("dashboard.runtime.pill.daemon"), stateWord(page_, state.daemonStatus),
         page_.formats().daemonPresentationColor()},
        {page_.tr("dashboard.runtime.pill.watchdog"), stateWord(page_, state.watchdogStatus),
         state.watchdogStatus == "armed" ? DS::green() : DS::orange()},
        {page_.tr("dashboard.runtime.pill.driver"), page_.currentDriverText(), DS::blue()},
        {page_.tr("dashboard.runtime.pill.model"), state.hardwareModel, DS::grey()},
    }};
}

std::string DashboardPageLayout::lastUpdatedBadge() const {
    return page_.tr("Last") + " " + page_.lastUpdatedText();
}

std::string DashboardPageLayout::refreshTitle() const {
    return page_.tr("refresh_status");
}

// DashboardPage disables the button on the same flag, so the busy title and the disabled state go
// together.
std::string DashboardPageLayout::resetTitle() const {
    return page_.tr(page_.isVanillaResetInFlight() ? "dashboard.reset_vanilla.busy" : "dashboard.reset_vanilla");
}

std::string DashboardPageLayout::chargeText() const {
    const auto& percent = page_.state().batteryPercent;
    // Checked before the value, because a percentage may still be held when the daemon's figures
    // are stale: a kept 80 then shows as "-". Below, the test is for a reading being there, so a
    // charge of 0 still counts as one.
    if (page_.state().daemonFiguresStale) return "-";
    return percent ? std::to_string(*percent) + "%" : "-";
}

std::string DashboardPageLayout::batteryText() const {
    // The battery is asked about first, so a desktop keeps its own text even while the figures are
    // stale.
    return page_.state().hasBattery ? chargeText() : page_.tr("배터리 없음");
}

std::string DashboardPageLayout::heatAlertTitle() const {
    const auto& alert = page_.state().heatProtectionAlert;
    // The default is used only when there is no alert; an alert with an empty title shows that
    // empty title.
    return alert ? alert->title : page_.tr("dashboard.heat_protection.default_title");
}

std::string DashboardPageLayout::heatAlertMessage() const {
    const auto& alert = page_.state().heatProtectionAlert;
    return alert ? alert->message : std::string();
}

std::string DashboardPageLayout::heatAlertButton() const {
    return page_.tr("common.ok");
}

}  // namespace quillmar::dashboard
