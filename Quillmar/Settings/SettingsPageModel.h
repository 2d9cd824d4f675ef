#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Settings/SettingsActionCardContent.h"
#include "Quillmar/Settings/SettingsDesktop.h"
#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "Quillmar/Settings/SettingsUpdateCardModel.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::settings {

// The settings page without its widgets: the three preferences it owns (colour theme, launch
// at login, usage-activity consent), the interface language, the support mail, the version
// line, the removal card and the update card. Its state lives as long as the page; the
// preferences live in the app's defaults. Main queue only, except the launch-at-login change,
// which runs on the work queue.
class SettingsPageModel {
public:
    static constexpr std::string_view kSupportAddress = "support@quillmar.example";
    static constexpr const char* kAppThemeKey = "appTheme";
    static constexpr const char* kAutoStartKey = "autoStart";
    static constexpr const char* kActivityTelemetryKey = "privacy.activityTelemetryEnabled";
    static constexpr const char* kSelectedLanguageKey = "selectedLanguage";
    static constexpr const char* kCanonicalBundlePath = "/Applications/Quillmar.app";

    struct Language {
        std::string_view code;
        std::string_view label;  // shown as it stands, in every language
    };
    static const std::array<Language, 7>& supportedLanguages();

    // The cards with a plain header, and what their header shows.
    enum class Card { language, appearance, startup, privacy, support, appVersion };
    struct CardHeader {
        std::string_view icon;
        std::string_view titleKey;
        std::string_view subtitleKey;
        SettingsTint tint;
    };
    static const CardHeader& header(Card card);

    // The bundle's "CFBundleShortVersionString" and "CFBundleVersion".
    using AppVersionKeys = InfoPlistAppVersion::Keys;

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& workQueue;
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
        std::function<AppVersionKeys()> appVersion;
        // The system's version and build, as people read it.
        std::function<std::string()> operatingSystemVersion;
        SettingsUpdateCardModel::Environment update;
    };

    explicit SettingsPageModel(Environment environment);
    ~SettingsPageModel();
    SettingsPageModel(const SettingsPageModel&) = delete;
    SettingsPageModel& operator=(const SettingsPageModel&) = delete;

    // Announced whenever anything the page shows may have changed (the update card has its own).
    const base::Published<std::uint64_t>& revision() const { return revision_; }
    SettingsUpdateCardModel& update() { return update_; }
    const SettingsUpdateCardModel& update() const { return update_; }

    // In the interface language.
    std::string tr(std::string_view key) const;
    std::string language() const { return environment_.selectedLanguage.value(); }
    // The language stored in the defaults ("en" when none), which the launch-at-login card uses.
    std::string storedLanguage() const;
    std::string trStored(std::string_view key) const;

    // Each time the page is shown.
    void pageAppeared();

    void selectLanguage(std::string_view code);

    std::string appTheme() const;
    void setAppTheme(const std::string& appTheme);

    bool autoStart() const;
    bool updatingAutoStart() const { return updatingAutoStart_; }
    bool launchAtLoginSwitchEnabled() const;
    // The orange line under the switch, when there is one.
    std::optional<std::string> launchAtLoginMessage() const;
    void setAutoStart(bool enabled);
    // "settings.startup.install_required" with the canonical location filled in.
    static std::string notInstalledText(const l10n::Localizer& localizer, const std::string& lang);

    bool activityTelemetryEnabled() const;
    void setActivityTelemetryEnabled(bool enabled);

    const std::optional<std::string>& supportStatusKey() const { return supportStatusKey_; }
    void openSupportEmail();
    // The body with the version line and then the system's version in its first two "%s".
    static std::string supportMailBody(std::string body, const std::string& appVersionText,
                                       const std::string& systemVersion);
    // "mailto:" the support address with the subject and body as query items.
    static std::string supportMailURL(const std::string& subject, const std::string& body);

    // `text` with `value` in its first "%s" and every "%%" as "%".
    static std::string formatted(std::string text, const std::string& value);

    std::string appVersionText() const;
    static std::string appVersionText(const AppVersionKeys& keys);

    SettingsActionCardContent removalCard() const;
    bool isOpeningRemovalRecovery() const { return isOpeningRemovalRecovery_; }
    void openRemovalRecovery();

private:
    void changed() { revision_.set(revision_.value() + 1); }

    Environment environment_;
    base::Published<std::uint64_t> revision_{0};
    SettingsUpdateCardModel update_;
    bool updatingAutoStart_ = false;
    std::optional<std::string> autoStartError_;
    std::optional<std::string> supportStatusKey_;
    bool isOpeningRemovalRecovery_ = false;
    std::optional<std::string> removalStatusKey_;
    base::Subscription language_;
    // Work that comes back after the page closed finds this gone.
    std::shared_ptr<SettingsPageModel*> alive_;
};

}  // namespace quillmar::settings
