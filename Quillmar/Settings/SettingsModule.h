#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Settings/RecoveryAppLauncher.h"
#include "Quillmar/Settings/SettingsDesktop.h"
#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "Quillmar/Settings/UpdatePreparation.h"
#include "Quillmar/UIKit/PageModule.h"
#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Update/UpdateInstallationDaemon.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::settings {

// What the settings page takes from the app. Everything referred to outlives the module.
struct SettingsServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    base::Published<std::string>& selectedLanguage;
    controlcore::HardwareCapabilityStore& capabilities;
    const l10n::Localizer& localizer;
    SettingsLaunchAtLogin& launchAtLogin;
    SettingsDesktop& desktop;
    // Usage telemetry's collection switch.
    std::function<void(bool enabled)> setActivityCollectionEnabled;
    // Shows the stored colour theme in the app's windows.
    std::function<void(const std::string& appTheme)> applyAppTheme;
    std::function<InfoPlistAppVersion::Keys()> appVersion;
    // The system's version and build, as people read it.
    std::function<std::string()> operatingSystemVersion;

    // The update card: the app's update client, the start-up check and the daemon's install.
    UpdatePreparation& updatePreparation;
    const AppVersionSource& installedVersion;
    QuillmarStartupUpdateController& startupUpdate;
    UpdateInstallationDaemon& updateDaemon;
    RecoveryAppLauncher& recovery;
};

// The settings page's part of the app: the queue launch-at-login changes run on, the queues the
// update card's installation waits on, and the page each time the window shows it.
class SettingsModule final : public uikit::PageModule {
public:
    explicit SettingsModule(SettingsServices services);
    ~SettingsModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

private:
    SettingsServices services_;
    std::unique_ptr<platform::DispatchQueue> workQueue_;
    std::unique_ptr<platform::DispatchQueue> installQueue_;
    std::unique_ptr<platform::DispatchQueue> installationStateQueue_;
};

}  // namespace quillmar::settings
