#include "Quillmar/Dashboard/DashboardRefreshResult.h"

#include <utility>

namespace quillmar::dashboard {

DashboardRefreshResult::DashboardRefreshResult(const DashboardRefreshSeed& seed, std::string lastUpdatedText)
    : sequence(seed.sequence),
      cpuSystemPercent(seed.cpuSystemPercent),
      cpuUserPercent(seed.cpuUserPercent),
      cpuIdlePercent(seed.cpuIdlePercent),
      processCount(seed.processCount),
      threadCount(seed.threadCount),
      cpuShareKnown(seed.cpuShareKnown),
      processCountKnown(seed.processCountKnown),
      hardwareAnsweredAt(seed.hardwareAnsweredAt),
      batteryPercent(seed.batteryPercent),
      batteryTarget(seed.batteryTarget),
      batteryDrop(seed.batteryDrop),
      powerState(seed.powerState),
      chargeLimitEnabled(seed.chargeLimitEnabled),
      chargeProtectorEnabled(seed.chargeProtectorEnabled),
      safetyDrainEnabled(seed.safetyDrainEnabled),
      heatProtectionEnabled(seed.heatProtectionEnabled),
      oneTimeFullChargeActive(seed.oneTimeFullChargeActive),
      sleepDisabledByQuillmar(seed.sleepDisabledByQuillmar),
      fanPolicyEnabled(seed.fanPolicyEnabled),
      fanPresetName(seed.fanPresetName),
      memoryLevel(seed.memoryLevel),
      memoryUsedGB(seed.memoryUsedGB),
      appMemoryText(seed.appMemoryText),
      wiredMemoryText(seed.wiredMemoryText),
      compressedMemoryText(seed.compressedMemoryText),
      cachedFilesText(seed.cachedFilesText),
      swapUsedText(seed.swapUsedText),
      ssdTempText(seed.ssdTempText),
      batteryActivityState(seed.batteryActivityState),
      batteryPowerSource(seed.batteryPowerSource),
      hardwareModel(seed.hardwareModel),
      hardwareMarketingName(seed.hardwareMarketingName),
      hardwareMarketingNameIdentifier(seed.hardwareMarketingNameIdentifier),
      hardwareMarketingNameFromSystemProfiler(seed.hardwareMarketingNameFromSystemProfiler),
      fanCount(seed.fanCount),
      fanCountUnknown(seed.fanCountUnknown),
      hasBattery(seed.hasBattery),
      supportsFan(seed.supportsFan),
      lastUpdated(std::move(lastUpdatedText)),
      previousCPULoad(seed.previousCPULoad) {}

}  // namespace quillmar::dashboard
