#include "Quillmar/ControlCore/ThermalManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "Quillmar/ControlCore/ReplyFields.h"
#include "Quillmar/ControlCore/ThrottleManagerSwift.h"
#include "shared/Json/JsonNumbers.h"

namespace quillmar::controlcore {
namespace {

using nlohmann::json;

// The defaults' typed readers convert the way the system's do: a stored value of another
// kind still reads as something (a number as a Bool, a text as a number …) and, failing
// that, as false or zero.
bool storedBool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == "yes" || text == "true") return true;
        return std::atoll(text.c_str()) != 0;
    }
    return false;
}

std::int64_t storedInteger(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    double number = 0;
    if (value.is_number_float()) number = value.get<double>();
    if (value.is_string()) number = std::strtod(value.get<std::string>().c_str(), nullptr);
    if (!std::isfinite(number) || std::abs(number) >= 9.0e18) return 0;
    return static_cast<std::int64_t>(number);
}

double storedDouble(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return std::strtod(value.get<std::string>().c_str(), nullptr);
    return 0;
}

constexpr std::int64_t kSafetyDrainTargets[] = {50, 60, 70, 80};
constexpr const char* kSupportedLanguages[] = {"en", "ko", "zh", "ja", "de", "es", "fr"};

}  // namespace

ThermalManager::ThermalManager(ThermalManagerEnvironment environment)
    : env_(std::move(environment)),
      batteryHelperIncidentNotificationGate_(std::make_shared<BatteryHelperIncidentNotificationGate>(env_.defaults)),
      throttle_(std::make_unique<ThrottleManagerSwift>([this](const std::string& command) { sendToDaemon(command); },
                                                       env_.console)),
      self_(std::make_shared<ThermalManager*>(this)) {
    // Step 1: every property holds its default; two defaults are read rather than fixed.
    accessibilityTrusted.set(env_.accessibilityTrusted ? env_.accessibilityTrusted() : false);
    if (auto stored = env_.defaults.value("automationPermissionRequested"))
        automationPermissionRequested.set(storedBool(*stored));

    installPersistence();
    restoreStoredSettings();
    loadPresets();
    loadActiveFanCurves();
    refreshMacOSFanCurveAnalysis();
    isLoadingStoredConfiguration_ = false;

    env_.keepAwake.updateLidOpenLockMonitoring(lockOnLidOpenEnabled);
    startAppHeartbeat();
    startRealMonitoring();
    startStartupRefresh();
}

ThermalManager::~ThermalManager() {
    // Timers first: their ticks must not reach a manager that is going away.
    timer_.reset();
    heartbeatTimer_.reset();
    endAppNapActivity();
}

std::int64_t ThermalManager::normalizedBatteryInterlockPercent(std::int64_t percent) {
    constexpr std::int64_t steps[] = {20, 30, 40, 50, 60, 70, 80};
    std::int64_t best = steps[0];
    // Distances in unsigned arithmetic so that no stored integer can overflow them.
    auto distance = [percent](std::int64_t step) {
        return percent >= step ? static_cast<std::uint64_t>(percent) - static_cast<std::uint64_t>(step)
                               : static_cast<std::uint64_t>(step) - static_cast<std::uint64_t>(percent);
    };
    for (auto step : steps) {
        if (step == percent) return step;
        if (distance(step) < distance(best)) best = step;
    }
    return best;
}

// Every stored property writes itself on each assignment, also one that repeats the value.
// These observers are the first of each property, so the value is stored before any page
// hears of it.
void ThermalManager::installPersistence() {
    auto& defaults = env_.defaults;
    auto storeBool = [&defaults](Published<bool>& property, std::string key) {
        property.subscribe([&defaults, key](const bool& value) { defaults.setBoolean(key, value); });
    };
    auto storeInteger = [&defaults](Published<std::int64_t>& property, std::string key) {
        property.subscribe([&defaults, key](const std::int64_t& value) { defaults.setInteger(key, value); });
    };
    auto storeDouble = [&defaults](Published<double>& property, std::string key) {
        property.subscribe([&defaults, key](const double& value) { defaults.setNumber(key, value); });
    };

    fanMode.subscribe([&defaults](const FanMode& mode) { defaults.setString("fanMode", std::string(rawValue(mode))); });
    storeBool(batteryLimitEnabled, "batteryLimitEnabled");
    storeBool(darkKeepAliveEnabled, "darkKeepAliveEnabled");
    storeInteger(darkKeepAliveMode, "darkKeepAliveMode");
    storeBool(displayKeepAliveEnabled, "displayKeepAliveEnabled");
    storeBool(lockOnLidOpenEnabled, "lockOnLidOpenEnabled");
    lockOnLidOpenEnabled.subscribe([this](const bool& enabled) {
        if (!enabled && !isLoadingStoredConfiguration_) env_.keepAwake.releaseShield("safety lock disabled");
    });
    storeBool(smartAppPresetEnabled, "smartAppPresetEnabled");
    storeBool(appNapSuppressionEnabled, "appNapSuppressionEnabled");
    selectedLanguage.subscribe([&defaults](const std::string& code) { defaults.setString("selectedLanguage", code); });
    storeBool(virtualDisplayEnabled, "virtualDisplayEnabled");
    storeInteger(sleepBatteryCutoffPercent, "sleepBatteryCutoffPercent");
    storeInteger(virtualClamshellBatteryCutoffPercent, "virtualClamshellBatteryCutoffPercent");
    storeInteger(chargeLimit, "chargeLimit");
    storeBool(chargeProtectorEnabled, "chargeProtectorEnabled");
    chargeProtectorDropPercent.subscribe([this](const std::int64_t& percent) {
        if (percent != 5) chargeProtectorDropPercent.set(5);
    });
    storeBool(safetyDrainEnabled, "safetyDrainEnabled");
    safetyDrainTargetPercent.subscribe([&defaults](const std::optional<std::int64_t>& percent) {
        if (percent)
            defaults.setInteger("safetyDrainTargetPercent", *percent);
        else
            defaults.remove("safetyDrainTargetPercent");
    });
    storeBool(heatProtectionEnabled, "heatProtectionEnabled");
    storeDouble(maxBatteryTemp, "maxBatteryTemp");
    currentCurve.subscribe([this](const fancurve::FanCurveSettings& curve) { persistCurve("currentCurve", curve); });
    currentCurveRight.subscribe(
        [this](const fancurve::FanCurveSettings& curve) { persistCurve("currentCurveRight", curve); });
    storeBool(isUnifiedFanControl, "isUnifiedFanControl");
    storeDouble(manualFanSpeed, "manualFanSpeed");
    storeBool(useFahrenheit, "useFahrenheit");
    storeBool(userIntendedDarkKeepAliveEnabled, "darkKeepAliveUserIntentEnabled");
}

void ThermalManager::persistCurve(const std::string& key, const fancurve::FanCurveSettings& curve) {
    // Restoring reads the curves; writing them back then would only churn the file.
    if (isLoadingStoredConfiguration_) return;
    const json encoded = curve.toSortedJson();
    // A curve that cannot be encoded faithfully (a non-finite point, a name that is not
    // UTF-8) leaves the previous data in place.
    if (!shared::holdsOnlyFiniteNumbers(encoded)) return;
    std::string text;
    try {
        text = encoded.dump();
    } catch (const json::exception&) {
        return;
    }
    env_.defaults.setData(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ThermalManager::startupLanguage() const {
    std::string candidate = "en";
    const auto preferred = env_.preferredLanguages ? env_.preferredLanguages() : std::vector<std::string>{};
    if (!preferred.empty()) {
        std::string code = preferred.front().substr(0, 2);
        std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::find(std::begin(kSupportedLanguages), std::end(kSupportedLanguages), code) !=
            std::end(kSupportedLanguages))
            candidate = code;
    }
    // A stored choice wins as it is: the user picked it.
    return env_.defaults.string("selectedLanguage").value_or(candidate);
}

void ThermalManager::restoreStoredSettings() {
    auto& defaults = env_.defaults;
    auto restoreBool = [&defaults](Published<bool>& property, const std::string& key) {
        if (auto stored = defaults.value(key)) property.set(storedBool(*stored));
    };
    auto restoreInteger = [&defaults](Published<std::int64_t>& property, const std::string& key) {
        if (auto stored = defaults.value(key)) property.set(storedInteger(*stored));
    };
    auto restoreDouble = [&defaults](Published<double>& property, const std::string& key) {
        if (auto stored = defaults.value(key)) property.set(storedDouble(*stored));
    };
    // A current key, else its legacy predecessor; the current key is written either way.
    auto restoreMigratedBool = [&defaults](Published<bool>& property, const std::string& key,
                                           const std::string& legacyKey) {
        auto stored = defaults.value(key);
        if (!stored) stored = defaults.value(legacyKey);
        if (stored) property.set(storedBool(*stored));
    };

    if (defaults.boolean("quillmar.safeSleepDefaultMigration.v1") != true)
        defaults.setBoolean("quillmar.safeSleepDefaultMigration.v1", true);

    if (auto stored = defaults.string("fanMode"))
        if (auto mode = fanModeFromRawValue(*stored)) fanMode.set(*mode);

    restoreBool(batteryLimitEnabled, "batteryLimitEnabled");
    restoreBool(darkKeepAliveEnabled, "darkKeepAliveEnabled");
    restoreInteger(darkKeepAliveMode, "darkKeepAliveMode");
    restoreBool(displayKeepAliveEnabled, "displayKeepAliveEnabled");
    restoreBool(lockOnLidOpenEnabled, "lockOnLidOpenEnabled");
    restoreMigratedBool(smartAppPresetEnabled, "smartAppPresetEnabled", "llmIntegrationEnabled");
    restoreBool(appNapSuppressionEnabled, "appNapSuppressionEnabled");
    restoreBool(virtualDisplayEnabled, "virtualDisplayEnabled");
    for (auto* cutoff : {&sleepBatteryCutoffPercent, &virtualClamshellBatteryCutoffPercent}) {
        const std::string key =
            cutoff == &sleepBatteryCutoffPercent ? "sleepBatteryCutoffPercent" : "virtualClamshellBatteryCutoffPercent";
        if (auto stored = defaults.value(key)) cutoff->set(normalizedBatteryInterlockPercent(storedInteger(*stored)));
    }

    if (auto stored = defaults.value("darkKeepAliveUserIntentEnabled"))
        userIntendedDarkKeepAliveEnabled.set(storedBool(*stored));
    else
        userIntendedDarkKeepAliveEnabled.set(darkKeepAliveEnabled);
    auto storedIntent = defaults.value("virtualDisplayUserIntentEnabled");
    userIntendedVirtualDisplayEnabled_ = storedIntent ? storedBool(*storedIntent) : virtualDisplayEnabled.value();
    storedIntent = defaults.value("lockOnLidOpenUserIntentEnabled");
    userIntendedLockOnLidOpenEnabled_ = storedIntent ? storedBool(*storedIntent) : lockOnLidOpenEnabled.value();

    restoreBool(useFahrenheit, "useFahrenheit");
    selectedLanguage.set(startupLanguage());
    // Taken as stored: only the daemon sync clamps the limit.
    restoreInteger(chargeLimit, "chargeLimit");
    restoreMigratedBool(chargeProtectorEnabled, "chargeProtectorEnabled", "sailingModeEnabled");
    defaults.remove("chargeProtectorDropPercent");
    defaults.remove("sailingDropPercent");
    chargeProtectorDropPercent.set(5);
    restoreMigratedBool(safetyDrainEnabled, "safetyDrainEnabled", "forceDischargeEnabled");

    std::optional<std::int64_t> target;
    if (auto stored = defaults.value("safetyDrainTargetPercent"); stored && !stored->is_boolean())
        if (auto percent = ReplyFields::integerValue(*stored);
            percent && std::find(std::begin(kSafetyDrainTargets), std::end(kSafetyDrainTargets), *percent) !=
                           std::end(kSafetyDrainTargets))
            target = percent;
    safetyDrainTargetPercent.set(target);

    restoreBool(heatProtectionEnabled, "heatProtectionEnabled");
    restoreDouble(maxBatteryTemp, "maxBatteryTemp");
    restoreDouble(manualFanSpeed, "manualFanSpeed");
}

void ThermalManager::startStartupRefresh() {
    auto& smc = env_.smc;
    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    env_.daemonQueue.async([weak = weak(), &smc, &daemon, &main] {
        smc.refreshAll();
        const double cpu = smc.readTemperature();
        const std::int64_t fan0 = smc.readFanRPM(0);
        const std::int64_t fan1 = smc.readFanRPM(1);
        auto readings = smc.readAllTemperatures();
        main.async([weak, cpu, fan0, fan1, readings = std::move(readings)] {
            withManager(weak, [&](ThermalManager& self) {
                self.cpuTemperature.set(cpu);
                self.fan0RPM.set(fan0);
                self.fan1RPM.set(fan1);
                self.currentFanRPM.set(std::max(fan0, fan1));
                self.allSensors.set(readings);
            });
        });
        daemon.sendAppHeartbeat();
        main.async([weak] {
            withManager(weak, [](ThermalManager& self) {
                self.accessibilityTrusted.set(self.env_.accessibilityTrusted ? self.env_.accessibilityTrusted()
                                                                             : false);
                self.refreshAutomationStatus();
                self.checkDaemonAvailability();
                self.reconcileDaemonCanonicalUserSettings("startup");
            });
        });
    });
}

}  // namespace quillmar::controlcore
