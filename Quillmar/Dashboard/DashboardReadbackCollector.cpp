#include "Quillmar/Dashboard/DashboardReadbackCollector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Quillmar/ControlCore/FanDecisionReading.h"
#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"
#include "shared/DaemonLink/HardwareAnswer.h"

namespace quillmar::dashboard {
namespace {

std::string degreesText(double celsius) {
    return DashboardNumericText::truncatedDecimal(celsius) + "°C";
}

std::optional<shared::EvidenceEvent> newestFanDecision(const std::optional<std::vector<shared::EvidenceEvent>>& log) {
    if (!log) return std::nullopt;
    const auto found = std::find_if(log->begin(), log->end(), [](const shared::EvidenceEvent& entry) {
        return entry.policyID.starts_with(controlcore::FanDecisionReading::kFanPolicyPrefix);
    });
    if (found == log->end()) return std::nullopt;
    return *found;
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
    result.collectedAt = sources_.clock.uptime();
    auto readback = sources_.daemon.readAll(
        seed.readEventLog ? std::optional(DashboardEventTicker::firstReadSize(kEvidenceLimit)) : std::nullopt);
    if (!readback.status) {
        reportUnreachableDaemon(seed, result);
        return result;
    }
    readStatus(*readback.status, result);
    if (readback.hardwareProfile) readHardwareProfile(*readback.hardwareProfile, seed, result);
    if (readback.systemSnapshot) readSystemSnapshot(*readback.systemSnapshot, result);
    fallbacks_.applyLocalActivityFallback(result);
    if (readback.powerPolicy) readPowerPolicy(*readback.powerPolicy, seed, result);
    std::optional<std::vector<shared::EvidenceEvent>> logRead;
    if (seed.readEventLog)
        result.events = ticker_.dashboardEvidenceEvents(std::move(readback.evidenceEvents), kEvidenceLimit,
                                                        seed.selectedLanguage, result.batteryTarget, &logRead);
    // The newest fan decision says whether the fans follow the curve. The log just read names
    // it when it holds any; the ticker's rows may all be the charge limiter's retries, and then
    // the daemon is asked for it alone. A return to the system's control newer than the curve's
    // row may stand over a curve the daemon runs again without a new row.
    result.fanDecision = controlcore::FanDecisionReading::read(
        {.events = [&](std::int64_t limit,
                       const std::string& prefix) { return sources_.daemon.getEvidenceEvents(limit, prefix); },
         .policy = [&] { return result.powerReadback; }},
        sources_.clock.now(), newestFanDecision(logRead));
    // The time the readings date from: the daemon's own word where it gives it.
    if (result.hardwareAnswer.answeredAt)
        result.hardwareAnsweredAt = sources_.localTime.clockTime(*result.hardwareAnswer.answeredAt);
    if (result.hardwareAnswering) {
        if (!result.hardwareAnswer.answeredAt) result.hardwareAnsweredAt = result.lastUpdated;
    } else {
        reportSilentHardware(seed, result);
    }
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
    result.fanSpeedsKnown = status.fan0.has_value() || status.fan1.has_value();
    // The daemon's reading of the moment: none is unknown, not the charge shown before.
    result.batteryPercent = status.battery_percent;
}

void DashboardReadbackCollector::readHardwareProfile(const shared::HardwareProfileReply& profile,
                                                     const DashboardRefreshSeed& seed,
                                                     DashboardRefreshResult& result) const {
    // A profile without the identifier leaves the one known.
    if (profile.modelIdentifier)
        result.hardwareModel = *profile.modelIdentifier;
    else if (result.hardwareModel.empty())
        result.hardwareModel = "-";
    result.fanCount = profile.fanCount.value_or(seed.fanCount);
    result.fanCountUnknown = !profile.fanCount && seed.fanCountUnknown;
    result.hasBattery = profile.hasBattery.value_or(seed.hasBattery);
    result.supportsFan = profile.supportsSMCFanControl.value_or(seed.supportsFan);
    // The daemon answers but the Mac's hardware does not (or its last answer is stale): the
    // profile is the last one read, and the hardware's readings are unknown until it answers again.
    result.hardwareAnswer = shared::HardwareAnswer::of(profile.hardwareReachable, profile.hardwareAnsweredAt);
    result.hardwareAnswering = result.hardwareAnswer.answersAt(sources_.clock.now());
    // The profiler reads the same hardware: asked now it would hang or guess. The name it gave
    // before stands, where this page has none yet.
    if (!result.hardwareAnswering) {
        if (result.hardwareMarketingName.empty() || result.hardwareMarketingName == "-")
            if (const auto known = knownName(result.hardwareModel)) {
                result.hardwareMarketingName = known->name;
                result.hardwareMarketingNameIdentifier = known->identifier;
                result.hardwareMarketingNameFromSystemProfiler = true;
            }
        return;
    }
    if (DashboardHardwareName::needsLookup(seed.hardwareMarketingName, seed.hardwareMarketingNameIdentifier,
                                           seed.hardwareMarketingNameFromSystemProfiler, result.hardwareModel)) {
        const auto lookup = hardwareName_.lookUp(result.hardwareModel);
        // A profiler that hung names nothing: the name shown stays, and the next refresh asks
        // again. A guess from the identifier only where there is no name yet.
        const bool keepShown = lookup.profilerHung && seed.hardwareMarketingName != "-";
        if (!keepShown) result.hardwareMarketingName = lookup.name;
        result.hardwareMarketingNameIdentifier = lookup.profilerHung ? std::string() : result.hardwareModel;
        result.hardwareMarketingNameFromSystemProfiler = lookup.fromSystemProfiler;
        if (lookup.fromSystemProfiler) rememberName(result.hardwareModel, lookup.name);
    }
}

std::optional<DashboardReadbackCollector::KnownName> DashboardReadbackCollector::knownName(
    const std::string& identifier) const {
    std::lock_guard lock(knownNameLock_);
    if (!knownName_ || knownName_->identifier != identifier) return std::nullopt;
    return knownName_;
}

void DashboardReadbackCollector::rememberName(const std::string& identifier, const std::string& name) const {
    std::lock_guard lock(knownNameLock_);
    knownName_ = KnownName{identifier, name};
}

void DashboardReadbackCollector::readSystemSnapshot(const shared::SystemSnapshot& snapshot,
                                                    DashboardRefreshResult& result) {
    if (const auto& cpu = snapshot.cpu) {
        result.cpuSystemPercent = cpu->systemPercent.value_or(result.cpuSystemPercent);
        result.cpuUserPercent = cpu->userPercent.value_or(result.cpuUserPercent);
        result.cpuIdlePercent = cpu->idlePercent.value_or(result.cpuIdlePercent);
        result.processCount = cpu->processCount.value_or(result.processCount);
        result.threadCount = cpu->threadCount.value_or(result.threadCount);
        if (cpu->systemPercent || cpu->userPercent) result.cpuShareKnown = true;
        if (cpu->processCount || cpu->threadCount) result.processCountKnown = true;
    }
    if (const auto& memory = snapshot.memory) {
        result.memoryLevel = memory->level.value_or("unknown");
        const double used = memory->usedBytes.value_or(0) / kGiB;
        const double total = memory->totalBytes.value_or(0) / kGiB;
        result.memoryUsedGB =
            total > 0 ? DashboardNumericText::gigabytes(used) + " / " + DashboardNumericText::gigabytes(total) + " GB"
                      : "-";
        result.appMemoryText = DashboardNumericText::formatBytes(memory->appMemoryBytes);
        result.wiredMemoryText = DashboardNumericText::formatBytes(memory->wiredBytes);
        result.compressedMemoryText = DashboardNumericText::formatBytes(memory->compressedBytes);
        result.cachedFilesText = DashboardNumericText::formatBytes(memory->cachedFilesBytes);
        result.swapUsedText = DashboardNumericText::formatBytes(memory->swapUsedBytes);
    }
    if (const auto& battery = snapshot.batteryActivity) {
        result.batteryActivityState = battery->state.value_or(result.batteryActivityState);
        result.batteryPowerSource = battery->powerSource.value_or(result.batteryPowerSource);
    }
    if (snapshot.ssd && snapshot.ssd->temperatureCelsius)
        result.ssdTempText = degreesText(*snapshot.ssd->temperatureCelsius);
}

void DashboardReadbackCollector::readPowerPolicy(const DashboardPowerPolicy& policy, const DashboardRefreshSeed& seed,
                                                 DashboardRefreshResult& result) {
    result.powerReadback = policy.state;
    const auto& power = policy.shown;
    // Only beside a reading of the moment: the policy state keeps the last one it saw.
    if (power.batteryPercent && result.batteryPercent) result.batteryPercent = power.batteryPercent;
    result.hasBattery = power.batteryPresent.value_or(result.hasBattery);
    result.batteryTarget = power.targetChargeLimit.value_or(result.batteryTarget);
    // The protector's band is fixed at 5 %.
    result.batteryDrop = 5;
    result.powerState = power.powerOnlyState.value_or(result.powerState);

    result.chargeLimitEnabled = power.chargeLimitEnabled.value_or(result.chargeLimitEnabled);
    result.chargeProtectorEnabled = power.chargeProtectorEnabled.value_or(result.chargeProtectorEnabled);
    result.safetyDrainEnabled = power.safetyDrainEnabled.value_or(result.safetyDrainEnabled);
    result.heatProtectionEnabled = power.heatProtectionEnabled.value_or(result.heatProtectionEnabled);
    result.oneTimeFullChargeActive = power.oneTimeFullChargeActive.value_or(result.oneTimeFullChargeActive);
    result.sleepDisabledByQuillmar = power.systemSleepDisabledByQuillmar.value_or(result.sleepDisabledByQuillmar);
    result.fanPolicyEnabled = power.fanPolicyEnabled.value_or(seed.managerFanModeIsManual);
    result.fanPresetName = power.fanPresetName.value_or(seed.managerCurrentProfile);
    result.currentDriver = chooseDriver(result, seed);
}

void DashboardReadbackCollector::reportSilentHardware(const DashboardRefreshSeed& seed,
                                                      DashboardRefreshResult& result) const {
    // Whatever the daemon still reports of the hardware is its last reading, not a reading.
    result.cpuText = "-";
    result.cpuValue = 0;
    result.fanSpeedsKnown = false;
    result.batteryPercent.reset();
    const auto& lang = seed.selectedLanguage;
    const auto& localizer = sources_.localizer;
    std::string since = result.hardwareAnsweredAt;
    // With the daemon's time, how old the readings are too.
    if (const auto age = result.hardwareAnswer.ageAt(sources_.clock.now())) {
        since = l10n::L10n::format(localizer.tr("dashboard.hardware.answered_at_age", lang),
                                   {since, std::to_string(age->count())});
    }
    result.actionStatus = since.empty()
                              ? localizer.tr("dashboard.hardware.not_answering.never", lang)
                              : l10n::L10n::format(localizer.tr("dashboard.hardware.not_answering", lang), {since});
    result.actionColor = uikit::DS::orange();
}

void DashboardReadbackCollector::reportUnreachableDaemon(const DashboardRefreshSeed& seed,
                                                         DashboardRefreshResult& result) const {
    const auto& lang = seed.selectedLanguage;
    const auto& localizer = sources_.localizer;
    result.actionStatus = localizer.tr("daemon 연결 실패. 설치된 LaunchDaemon과 socket 상태를 확인해야 합니다.", lang);
    result.actionColor = uikit::DS::red();
    result.events = {DashboardEvent{.kind = "DAEMON",
                                    .title = localizer.tr("dashboard.daemon.connection_failed", lang),
                                    // The row's last column is a time; the socket's path is no
                                    // time and did not fit there.
                                    .detail = result.lastUpdated,
                                    .color = uikit::DS::red()}};
}

}  // namespace quillmar::dashboard
