// The app's production wiring: the one place that decides which queue, store and backend
// each part of the app gets. Everything below it takes its collaborators as arguments.
#include <QDesktopServices>
#include <QLocale>
#include <QString>
#include <QUrl>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DesktopServices.h"
#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/HostRoot.h"
#include "platform/core/SerialQueue.h"
#include "platform/notifications/DesktopNotificationCenter.h"

namespace quillmar::controlcore {
namespace {

constexpr const char* kAppDefaultsDomain = "com.fernhollow.Quillmar";

// The app's own defaults domain (the standard UserDefaults of the Parts).
platform::FileDefaultsStore& appDefaults() {
    static platform::FileDefaultsStore defaults(
        platform::FileDefaultsStore::userDomainPath(platform::HostRoot::fromEnvironment(), kAppDefaultsDomain));
    return defaults;
}

// Stands in for the power subsystem's keep-awake runtime until it is wired in: nothing is
// held awake, no lid or external display is seen, and automation is not granted.
class InactiveKeepAwakeRuntime final : public KeepAwakeRuntime {
public:
    explicit InactiveKeepAwakeRuntime(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

    void start(std::int64_t) override {}
    void stop(LidOpenMonitor) override {}
    void preventDisplaySleep(bool) override {}
    void updateLidOpenLockMonitoring(bool) override {}
    bool readClamshellClosed() override { return false; }
    void checkSystemEventsAutomationPermission(std::function<void(bool)> completion) override {
        mainQueue_.async([completion = std::move(completion)] { completion(false); });
    }
    bool hasVirtualDisplay() override { return false; }
    std::set<std::uint32_t> virtualDisplayIDs() override { return {}; }
    void startVirtualDisplay() override {}
    void stopVirtualDisplay(PreferenceMonitor) override {}
    bool hasRealExternalDisplay(const std::set<std::uint32_t>&, bool) override { return false; }
    void releaseShield(const std::string&) override {}

private:
    platform::DispatchQueue& mainQueue_;
};

// This system does not nap applications, so an activity only needs an identity.
class UntrackedProcessActivities final : public ProcessActivities {
public:
    Token beginActivity(std::uint64_t, const std::string&) override { return ++last_; }
    void endActivity(Token) override {}

private:
    Token last_ = 0;
};

// The desktop session as Qt sees it.
class QtDesktopServices final : public DesktopServices {
public:
    std::vector<std::string> preferredLanguages() override {
        std::vector<std::string> languages;
        for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
        return languages;
    }
    // This system has no accessibility trust to grant; the features that need it stay off.
    bool accessibilityTrusted() override { return false; }
    void openURL(const std::string& text) override {
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return;
        QDesktopServices::openUrl(url);
    }
};

// The fans' maximum speeds as the app's own SMC reader finds them.
class NativeSMCFanMaximum final : public FanMaximumReader {
public:
    std::int64_t maxFanRPM(int fanIndex) override { return NativeSMC::shared().getMaxFanRPM(fanIndex); }
};

}  // namespace

using qtsupport::QtMainQueue;

DaemonClient& DaemonClient::shared() {
    static DaemonClient client(productionConfiguration(platform::HostRoot::fromEnvironment(), processEnvironment()),
                               QtMainQueue::shared(), AppNotificationCenter::shared());
    return client;
}

HardwareCapabilityStore& HardwareCapabilityStore::shared() {
    static platform::SerialQueue fetchQueue("com.quillmar.ui.hardware-capability");
    static HardwareCapabilityStore store(QtMainQueue::shared(), fetchQueue,
                                         [] { return DaemonClient::shared().getHardwareProfile(); });
    return store;
}

OnlyPowerPolicyEvidenceRecorder& OnlyPowerPolicyEvidenceRecorder::shared() {
    static platform::SerialQueue queue("com.quillmar.only-power-policy-evidence");
    static OnlyPowerPolicyEvidenceRecorder recorder([] { return DaemonClient::shared().getPowerPolicyState(); },
                                                    defaultFolder(platform::HostRoot::fromEnvironment()), queue,
                                                    platform::SystemClock::shared());
    return recorder;
}

ThermalManager& ThermalManager::shared() {
    static platform::SerialQueue daemonQueue("com.quillmar.ui.thermal-manager.daemon");
    static platform::SerialQueue heartbeatQueue("com.quillmar.ui.thermal-manager.heartbeat");
    static platform::SerialQueue sensorQueue("com.quillmar.ui.thermal-manager.sensors");
    static platform::SerialQueue fanAnalysisQueue("com.fernhollow.quillmar.fan-analysis");
    static InactiveKeepAwakeRuntime keepAwake(QtMainQueue::shared());
    static UntrackedProcessActivities activities;
    static QtDesktopServices desktop;
    static NativeSMCFanMaximum fanMaximum;
    static ThermalManager manager(ThermalManagerEnvironment{
        .mainQueue = QtMainQueue::shared(),
        .daemonQueue = daemonQueue,
        .heartbeatQueue = heartbeatQueue,
        .sensorQueue = sensorQueue,
        .fanAnalysisQueue = fanAnalysisQueue,
        .defaults = appDefaults(),
        .daemon = DaemonClient::shared(),
        .capabilities = HardwareCapabilityStore::shared(),
        .smc = SMCHelper::shared(),
        .fanMaximum = fanMaximum,
        .power = PowerSourceMonitor::shared(),
        .fanCurveLog = MacOSFanCurveLog::shared(),
        .evidenceRecorder = OnlyPowerPolicyEvidenceRecorder::shared(),
        .keepAwake = keepAwake,
        .llmDetector = shared::LLMDetector::shared(),
        .processActivities = activities,
        .notifications = platform::DesktopNotificationCenter::shared(),
        .desktop = desktop,
        .localizer = l10n::L10n::shared(),
        .console = AppConsole::standard(),
        // Read once at start-up, before the window shows: the curves stored last are matched
        // against these names, so a custom curve in use is not mistaken for a stale one.
        .fanPresets = fanpage::FanPresetStore::shared().load().presets,
        .survivalLogPath = platform::hostPath("/tmp/quillmar_safety.log"),
    });
    return manager;
}

HeatProtectionAlertCenter& HeatProtectionAlertCenter::shared() {
    static HeatProtectionAlertCenter center(ThermalManager::shared().preferences(),
                                            ThermalManager::shared().batteryCare(), l10n::L10n::shared());
    return center;
}

}  // namespace quillmar::controlcore

namespace quillmar::fanpage {

const FanPresetStore& FanPresetStore::shared() {
    static const FanPresetStore store({
        .presetsURL = defaultPresetsURL(platform::HostRoot::fromEnvironment()),
        .legacyDefaults = controlcore::appDefaults(),
        .clock = platform::SystemClock::shared(),
        .console = controlcore::AppConsole::standard(),
    });
    return store;
}

FanPageModel::Environment FanPageModel::sharedEnvironment() {
    static platform::SerialQueue presetQueue("com.quillmar.ui.fan-presets");
    static ThermalManagerFanConfigurationSender sender(controlcore::ThermalManager::shared());
    auto& manager = controlcore::ThermalManager::shared();
    return {
        .mainQueue = qtsupport::QtMainQueue::shared(),
        .presetQueue = presetQueue,
        .fan = manager.fan(),
        .capabilities = controlcore::HardwareCapabilityStore::shared(),
        .selectedLanguage = manager.preferences().selectedLanguage,
        .localizer = l10n::L10n::shared(),
        .sender = sender,
        .presetStore = FanPresetStore::shared(),
    };
}

}  // namespace quillmar::fanpage

namespace quillmar::uikit {

KitEnvironment& KitEnvironment::shared() {
    static KitEnvironment environment{
        .selectedLanguage = controlcore::ThermalManager::shared().preferences().selectedLanguage,
        .hardwareProfile = controlcore::HardwareCapabilityStore::shared().profile,
        .localizer = l10n::L10n::shared(),
    };
    return environment;
}

}  // namespace quillmar::uikit
