#include "Quillmar/Dashboard/DashboardStatusSummaries.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Quillmar/Dashboard/DashboardHardwareName.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::dashboard {
namespace {

// The daemon's power-policy states with a text of their own; others go by their display name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPowerStateTexts = {{
    {"charge_protector_hold_until_drop_floor", "보호 대기"},
    {"power_only_hold_until_drop_floor", "보호 대기"},
    {"charging_to_target", "목표까지 충전"},
    {"charge_to_target", "목표까지 충전"},
    {"power_only_at_target", "목표 유지"},
    {"safety_drain_active", "드레인"},
    {"temporary_full_charge", "완충 중"},
    {"unmanaged", "기본"},
}};

// Short words of the cards' figures, in the window's language.
constexpr std::string_view kOffKey = "dashboard.metric.off";
constexpr std::string_view kFanlessKey = "dashboard.metric.fanless";

}  // namespace

std::int64_t DashboardStatusSummaries::dashboardFanSlots() const {
    return std::max<std::int64_t>(state_.fanCount, 0);
}

std::string DashboardStatusSummaries::dashboardModelLabel() const {
    const std::string marketing = shared::UnicodeText::trimmingWhitespaceAndNewlines(state_.hardwareMarketingName);
    if (!marketing.empty() && marketing != "-") return marketing;
    return DashboardHardwareName::friendlyModelName(
        shared::UnicodeText::trimmingWhitespaceAndNewlines(state_.hardwareModel));
}

std::string DashboardStatusSummaries::unknownState() const {
    return tr("daemon_outage.unknown_state");
}

std::vector<DashboardStatusMetric> DashboardStatusSummaries::unknownValues(
    std::vector<DashboardStatusMetric> metrics) const {
    if (!state_.daemonFiguresStale) return metrics;
    for (auto& metric : metrics) metric.value = std::string(kUnknownValue);
    return metrics;
}

std::string DashboardStatusSummaries::fanPolicyDisplayName() const {
    if (state_.daemonFiguresStale) return std::string(kUnknownValue);
    if (state_.fanPolicyEnabled) return localizer_.displayName(state_.fanPresetName, manager_.selectedLanguage);
    if (manager_.fanModeIsManual) return tr(manager_.isUnifiedFanControl ? "Manual 통합" : "Manual 개별");
    if (manager_.smartAppPresetEnabled) return "Smart App";
    return tr("macOS 기본");
}

std::string DashboardStatusSummaries::fanModeSummary() const {
    if (state_.daemonFiguresStale) return unknownState();
    // Whether the fans follow anything is unknown while they do not answer.
    if (!state_.hardwareAnswering) return tr("dashboard.hardware.unknown_state");
    if (state_.fanPolicyEnabled || manager_.fanModeIsManual) {
        // In control only once the fans were seen to follow the curve.
        if (manager_.curveVerdict.refused()) return tr("dashboard.fan.not_in_force");
        if (!manager_.curveVerdict.inForce()) return tr("dashboard.fan.unconfirmed");
        return tr(state_.fanPresetName) + " · " + tr("Quillmar 제어 중");
    }
    if (manager_.smartAppPresetEnabled) return tr("스마트 앱 쿨링 대기");
    return tr("macOS 기본 팬 제어");
}

std::string DashboardStatusSummaries::fanControlSummary() const {
    if (state_.fanPolicyEnabled) return tr(manager_.isUnifiedFanControl ? "통합 커브" : "좌우 독립");
    if (manager_.fanModeIsManual) return tr(manager_.isUnifiedFanControl ? "수동 통합" : "수동 개별");
    return tr("자동");
}

std::string DashboardStatusSummaries::fanSlotSummary() const {
    if (state_.fanCountUnknown) return std::string(kUnknownValue);
    const std::int64_t fanSlots = dashboardFanSlots();
    if (fanSlots == 0) return tr(kFanlessKey);
    if (fanSlots == 1) return tr("1개");
    return std::to_string(fanSlots) + tr("개");
}

std::string DashboardStatusSummaries::fanSpeedRangeSummary() const {
    if (state_.fanCountUnknown) return std::string(kUnknownValue);
    const std::int64_t fanSlots = dashboardFanSlots();
    if (fanSlots == 0) return tr("없음");
    // No reading is no speed: "standby" would claim fans at rest.
    if (!state_.fanSpeedsKnown) return std::string(kUnknownValue);
    // A third fan is never read.
    std::vector<std::int64_t> speeds = {state_.fan0RPM};
    if (fanSlots >= 2) speeds.push_back(state_.fan1RPM);
    std::erase_if(speeds, [](std::int64_t rpm) { return rpm <= 0; });
    if (speeds.empty()) return tr("standby");
    const auto [lowest, highest] = std::minmax_element(speeds.begin(), speeds.end());
    if (*lowest == *highest) return std::to_string(*lowest) + " RPM";
    return std::to_string(*lowest) + "-" + std::to_string(*highest);
}

std::vector<DashboardStatusMetric> DashboardStatusSummaries::fanStatusMetrics() const {
    auto metrics = unknownValues({{tr("제어 방식"), fanControlSummary()},
                                  {tr("팬 구성"), fanSlotSummary()},
                                  {tr("현재 속도"), fanSpeedRangeSummary()}});
    // The number of fans is the machine's, not the daemon's word of the moment.
    metrics[1].value = fanSlotSummary();
    return metrics;
}

std::string DashboardStatusSummaries::batteryModeSummary() const {
    if (!state_.hasBattery) return tr("데스크탑 전원 관제 모드");
    if (state_.daemonFiguresStale) return unknownState();
    if (!state_.hardwareAnswering) return tr("dashboard.hardware.unknown_state");
    // Applied only once the Mac was seen to take it.
    if (state_.chargePolicyOn() && manager_.chargeVerdict.refused()) return tr("dashboard.battery.not_in_force");
    if (state_.chargePolicyOn() && !manager_.chargeVerdict.inForce()) return tr("dashboard.battery.unconfirmed");
    // Switched off is not yet handed back: the Mac may still hold the limit.
    if (!state_.chargePolicyOn() && manager_.chargeVerdict.refused()) return tr("dashboard.battery.release_refused");
    if (!state_.chargePolicyOn() && manager_.chargeVerdict.awaitingRecord)
        return tr("dashboard.battery.release_unconfirmed");
    if (state_.oneTimeFullChargeActive) return tr("100% 완충 후 보호 설정 복귀 대기");
    if (state_.chargeProtectorEnabled) return tr("Power-Only/차지 프로텍터 작동 기준 표시");
    if (state_.chargeLimitEnabled) return std::to_string(state_.batteryTarget) + "% " + tr("충전 제한 적용");
    return tr("macOS 기본 충전");
}

std::string DashboardStatusSummaries::readablePowerState() const {
    for (const auto& [state, text] : kPowerStateTexts)
        if (state == state_.powerState) return tr(text);
    return localizer_.displayName(state_.powerState, manager_.selectedLanguage);
}

std::vector<DashboardStatusMetric> DashboardStatusSummaries::batteryStatusMetrics() const {
    if (!state_.hasBattery)
        return {{tr("dcs_power"), tr("AC/UPS 관제")}, {"Heartbeat", tr("설정 탭")}, {tr("배터리 기능"), tr("숨김")}};
    // The protector's band is fixed, whatever drop the readback carries.
    auto metrics = unknownValues(
        {{tr("제한"), state_.chargeLimitEnabled ? std::to_string(state_.batteryTarget) + "%" : tr(kOffKey)},
         {tr("dashboard.protector"), state_.chargeProtectorEnabled ? "-5%" : tr(kOffKey)},
         {tr("tab_status"), readablePowerState()}});
    // Before the daemon's first answer these are only the app's stored wishes.
    if (state_.daemonStatus == "checking")
        for (auto& metric : metrics) metric.value = std::string(kUnknownValue);
    const bool answered = !state_.daemonFiguresStale && state_.daemonStatus != "checking";
    // A release not yet seen taken: the policy's "default" state is not yet the Mac's.
    if (answered && !state_.chargePolicyOn() && manager_.chargeVerdict.awaitingRecord)
        metrics[2].value = std::string(kUnknownValue);
    // A limit the Mac refused is no limit: the row says so instead of its percentage.
    if (answered && manager_.chargeVerdict.refused()) {
        if (state_.chargeLimitEnabled) metrics[0].value = tr("dashboard.setting.not_applied");
        if (state_.chargeProtectorEnabled) metrics[1].value = tr("dashboard.setting.not_applied");
        // Nothing holds charging by choice, yet the Mac kept the limit: its state is not the
        // system's default the daemon's policy state names.
        if (!state_.chargePolicyOn()) {
            metrics[0].value = tr("dashboard.setting.not_released");
            metrics[2].value = tr("dashboard.setting.not_released");
        }
    }
    return metrics;
}

// System sleep is the daemon's to hold off: while it does not answer, whether it does is not
// known, and the card says so rather than showing the system's defaults. Display and clamshell
// are this app's own and stay as they are.
std::string DashboardStatusSummaries::sleepModeSummary() const {
    if (state_.daemonFiguresStale) return unknownState();
    if (sleepPrevented()) return tr("시스템 잠자기 방지 적용 중");
    if (manager_.displayKeepAliveEnabled) return tr("디스플레이 절전 방지 적용 중");
    if (manager_.virtualDisplayEnabled) return tr("가상 클램셸 설정 ON");
    return tr("macOS 기본 잠자기 정책");
}

std::string DashboardStatusSummaries::sleepPrimaryValue() const {
    if (state_.daemonFiguresStale) return std::string(kUnknownValue);
    if (sleepPrevented()) return tr("방지 ON");
    if (manager_.displayKeepAliveEnabled || manager_.virtualDisplayEnabled) return tr("부분 ON");
    return tr("기본");
}

std::vector<DashboardStatusMetric> DashboardStatusSummaries::sleepStatusMetrics() const {
    const std::string system = state_.daemonFiguresStale ? std::string(kUnknownValue)
                               : sleepPrevented()        ? tr("방지 ON")
                                                         : tr("macOS 기본");
    return {{tr("시스템"), system},
            {tr("디스플레이"), manager_.displayKeepAliveEnabled ? tr("절전 방지") : tr("기본")},
            {tr("클램셸"), manager_.virtualDisplayEnabled ? tr("가상 ON") : tr("기본")}};
}

}  // namespace quillmar::dashboard
