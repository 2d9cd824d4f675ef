#include "Quillmar/Dashboard/DashboardReadbackCollector.h"

#include <utility>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/Dashboard/DashboardValueReaders.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using Readers = DashboardValueReaders;
using json = nlohmann::json;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

const json* member(const json& object, std::string_view key) {
    return Readers::member(object, key);
}

// A nested object of the snapshot; null when missing or of another kind.
const json* section(const json& snapshot, std::string_view key) {
    const json* value = member(snapshot, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

std::string degreesText(double celsius) {
    return DashboardNumericText::truncatedDecimal(celsius) + "°C";
}

std::string chooseDriver(const DashboardRefreshResult& result, const DashboardRefreshSeed& seed) {
    if (result.fanPolicyEnabled) return "Fan Policy";
    if (result.chargeLimitEnabled || result.chargeProtectorEnabled) return "Power Policy";
    if (result.sleepDisabledByQuillmar || seed.managerDarkKeepAliveEnabled) return "Sleep Policy";
    return "dashboard.driver.macos_default";
}

}  // namespace

DashboardReadbackCollector::DashboardReadbackCollector(Sources sources)
    : sources_(std::move(sources)),
      ticker_(sources_.daemon, sources_.localizer, sources_.localTime),
      hardwareName_(sources_.runner),
      fallbacks_({sources_.host, sources_.processes, sources_.memory, sources_.power}) {}

DashboardRefreshResult DashboardReadbackCollector::collectDashboardReadback(const DashboardRefreshSeed& seed) const {
    DashboardRefreshResult result(seed, sources_.localTime.clockTime(sources_.clock.now()));
    const auto status = sources_.daemon.getStatus();
    if (!status) {
        reportUnreachableDaemon(seed, result);
        return result;
    }
    readStatus(*status, result);
    if (const auto profile = sources_.daemon.getHardwareProfile()) readHardwareProfile(*profile, seed, result);
    if (const auto snapshot = sources_.daemon.getSystemSnapshot()) readSystemSnapshot(*snapshot, result);
    fallbacks_.applyLocalActivityFallback(result);
    if (const auto power = sources_.daemon.getPowerPolicyState()) readPowerPolicy(*power, seed, result);
    result.events = ticker_.dashboardEvidenceEvents(kEvidenceLimit, seed.selectedLanguage, result.batteryTarget);
    return result;
}

void DashboardReadbackCollector::readStatus(const controlcore::DaemonStatus& status,
                                            DashboardRefreshResult& result) const {
    result.daemonStatus = status.status == "ok" ? "connected" : status.status;
    result.watchdogStatus = result.daemonStatus == "connected" ? "armed" : "unknown";
    result.cpuValue = status.cpu_temp.value_or(0);
    result.cpuText = status.cpu_temp ? degreesText(*status.cpu_temp) : "-";
    result.fan0RPM = status.fan0.value_or(0);
    result.fan1RPM = status.fan1.value_or(0);
    if (status.battery_percent) result.batteryPercent = status.battery_percent;
}

void DashboardReadbackCollector::readHardwareProfile(const json& profile, const DashboardRefreshSeed& seed,
                                                     DashboardRefreshResult& result) const {
    result.hardwareModel = Readers::stringValue(member(profile, "model_identifier"), "-");
    if (DashboardHardwareName::needsLookup(seed.hardwareMarketingName, seed.hardwareMarketingNameIdentifier,
                                           seed.hardwareMarketingNameFromSystemProfiler, result.hardwareModel)) {
        const auto lookup = hardwareName_.lookUp(result.hardwareModel);
        result.hardwareMarketingName = lookup.name;
        result.hardwareMarketingNameIdentifier = result.hardwareModel;
        result.hardwareMarketingNameFromSystemProfiler = lookup.fromSystemProfiler;
    }
    result.fanCount = Readers::intValue(member(profile, "fan_count"), seed.fanCount);
    result.hasBattery = Readers::boolValue(member(profile, "has_battery"), seed.hasBattery);
    result.supportsFan = Readers::boolValue(member(profile, "supports_smc_fan_control"), seed.supportsFan);
    // The daemon answers but the Mac's hardware does not: the profile is the last one read, and
    // the page says so instead of showing a machine without fans or battery.
    if (!Readers::boolValue(member(profile, "hardware_reachable"), true)) {
        result.actionStatus = sources_.localizer.tr("dashboard.hardware.not_reachable", seed.selectedLanguage);
        result.actionColor = uikit::DS::orange();
    }
}

void DashboardReadbackCollector::readSystemSnapshot(const json& snapshot, DashboardRefreshResult& result) {
    if (const json* cpu = section(snapshot, "cpu")) {
        result.cpuSystemPercent = Readers::doubleValue(member(*cpu, "system_percent"), result.cpuSystemPercent);
        result.cpuUserPercent = Readers::doubleValue(member(*cpu, "user_percent"), result.cpuUserPercent);
        result.cpuIdlePercent = Readers::doubleValue(member(*cpu, "idle_percent"), result.cpuIdlePercent);
        result.processCount = Readers::intValue(member(*cpu, "process_count"), result.processCount);
        result.threadCount = Readers::intValue(member(*cpu, "thread_count"), result.threadCount);
    }
    if (const json* memory = section(snapshot, "memory")) {
        result.memoryLevel = Readers::stringValue(member(*memory, "level"), "unknown");
        const double used = Readers::doubleValue(member(*memory, "used_bytes"), 0) / kGiB;
        const double total = Readers::doubleValue(member(*memory, "total_bytes"), 0) / kGiB;
        result.memoryUsedGB = total > 0 ? DashboardNumericText::truncatedDecimal(used) + " / " +
                                              DashboardNumericText::truncatedDecimal(total) + " GB"
                                        : "-";
        result.appMemoryText = Readers::formatBytes(member(*memory, "app_memory_bytes"));
        result.wiredMemoryText = Readers::formatBytes(member(*memory, "wired_bytes"));
        result.compressedMemoryText = Readers::formatBytes(member(*memory, "compressed_bytes"));
        result.cachedFilesText = Readers::formatBytes(member(*memory, "cached_files_bytes"));
        result.swapUsedText = Readers::formatBytes(member(*memory, "swap_used_bytes"));
    }
    if (const json* battery = section(snapshot, "battery_activity")) {
        result.batteryActivityState = Readers::stringValue(member(*battery, "state"), result.batteryActivityState);
        result.batteryPowerSource = Readers::stringValue(member(*battery, "power_source"), result.batteryPowerSource);
    }
    if (const json* ssd = section(snapshot, "ssd")) {
        if (const json* temperature = member(*ssd, "temperature_celsius"))
            result.ssdTempText = degreesText(Readers::doubleValue(temperature, 0));
    }
}

void DashboardReadbackCollector::readPowerPolicy(const json& power, const DashboardRefreshSeed& seed,
                                                 DashboardRefreshResult& result) {
    result.powerReadback = power;
    if (const auto percent = Readers::optionalIntValue(member(power, "battery_percent")))
        result.batteryPercent = percent;
    result.hasBattery = Readers::boolValue(member(power, "battery_present"), result.hasBattery);
    result.batteryTarget = Readers::intValue(member(power, "target_charge_limit"), result.batteryTarget);
    // The protector's band is fixed at 5 %.
    result.batteryDrop = 5;
    result.powerState = Readers::stringValue(member(power, "power_only_state"), result.powerState);

    const auto flag = [&power](std::string_view key, bool current) {
        return Readers::boolValue(member(power, key), current);
    };
    result.chargeLimitEnabled = flag("charge_limit_enabled", result.chargeLimitEnabled);
    result.chargeProtectorEnabled = flag("charge_protector_enabled", result.chargeProtectorEnabled);
    result.safetyDrainEnabled = flag("safety_drain_enabled", result.safetyDrainEnabled);
    result.heatProtectionEnabled = flag("heat_protection_enabled", result.heatProtectionEnabled);
    result.oneTimeFullChargeActive = flag("one_time_full_charge_active", result.oneTimeFullChargeActive);
    result.sleepDisabledByQuillmar = flag("system_sleep_disabled_by_quillmar", result.sleepDisabledByQuillmar);
    result.fanPolicyEnabled = flag("fan_policy_enabled", seed.managerFanModeIsManual);
    result.fanPresetName = Readers::stringValue(member(power, "fan_preset_name"), seed.managerCurrentProfile);
    result.currentDriver = chooseDriver(result, seed);
}

void DashboardReadbackCollector::reportUnreachableDaemon(const DashboardRefreshSeed& seed,
                                                         DashboardRefreshResult& result) const {
    const auto& lang = seed.selectedLanguage;
    const auto& localizer = sources_.localizer;
    result.actionStatus = localizer.tr("daemon 연결 실패. 설치된 LaunchDaemon과 socket 상태를 확인해야 합니다.", lang);
    result.actionColor = uikit::DS::red();
    result.events = {DashboardEvent{.kind = "DAEMON",
                                    .title = localizer.tr("dashboard.daemon.connection_failed", lang),
                                    .detail = localizer.tr("/tmp/quillmar_daemon.sock 응답 없음", lang),
                                    .color = uikit::DS::red()}};
}

}  // namespace quillmar::dashboard
