/*
 * Stands in for the services around the settings page, with their outcomes decided by the test.
 * Preparing an update and opening the recovery app are counted and their callbacks held until the
 * test delivers a result; the login and desktop fakes answer at once and record what they were
 * asked. The world puts the work on manual queues that share one clock, so a posted task waits
 * until the test runs its queue. The order of its members matters, because later ones are built
 * from earlier ones.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Settings/RecoveryAppLauncher.h"
#include "Quillmar/Settings/SettingsDesktop.h"
#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "Quillmar/Settings/SettingsPageModel.h"
#include "Quillmar/Settings/UpdatePreparation.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The update client as the card sees it, finished by the test.
class FakeUpdatePreparation final : public settings::UpdatePreparation {
public:
    void prepareUpdate(settings::QuillmarUpdateService::PreparedCompletion done,
                       settings::QuillmarUpdateService::ProgressHandler report) override {
        ++prepares;
        // A second call replaces the held callbacks, and a first completion not yet finished is
        // then never run.
        completion = std::move(done);
        progress = std::move(report);
    }
    // Only counts. The completion stays held, so a test can still call finish and deliver a result
    // after the cancellation.
    void cancelPreparation() override { ++cancels; }

    void finish(settings::QuillmarUpdateService::PreparedResult result) {
        // Moved out and cleared before the call, so that a second finish does nothing and a
        // completion that starts another preparation does not lose the callback it has just
        // stored. The progress handler stays in place.
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(std::move(result));
    }
    void report(std::int64_t received, std::int64_t expected) {
        if (progress) progress({received, expected});
    }

    int prepares = 0;
    int cancels = 0;
    settings::QuillmarUpdateService::PreparedCompletion completion;
    settings::QuillmarUpdateService::ProgressHandler progress;
};

class FakeRecoveryApp final : public settings::RecoveryAppLauncher {
public:
    bool isInstalled() const override { return installed; }
    void open(std::function<void(bool opened)> completion) override {
        ++opens;
        pending = std::move(completion);
    }
    void complete(bool opened) {
        auto done = std::move(pending);
        // A moved-from std::function has an unspecified value, so pending is emptied explicitly;
        // complete then does nothing until the next open.
        pending = nullptr;
        if (done) done(opened);
    }

    bool installed = true;
    int opens = 0;
    std::function<void(bool)> pending;
};

class FakeLaunchAtLogin final : public settings::SettingsLaunchAtLogin {
public:
    explicit FakeLaunchAtLogin(platform::DefaultsStore& defaults) : defaults_(defaults) {}

    bool isCanonicalProductionBundle() const override { return canonical; }
    std::optional<std::string> setEnabled(bool enabled, const std::string& lang) override {
        calls.push_back({enabled, lang});
        // A failure set by the test is returned with autoStart left as it was; the attempt is in
        // calls either way. nullopt stands for success.
        if (failure) return failure;
        defaults_.setBoolean("autoStart", enabled);
        return std::nullopt;
    }

    struct Call {
        bool enabled;
        std::string lang;
    };
    bool canonical = true;
    std::optional<std::string> failure;
    std::vector<Call> calls;

private:
    platform::DefaultsStore& defaults_;
};

class FakeSettingsDesktop final : public settings::SettingsDesktop {
public:
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    void setPasteboardText(const std::string& text) override { pasteboard = text; }

    bool opens = true;
    std::vector<std::string> opened;
    // Has no value until something is copied, which tells no copy apart from a copy of empty text.
    std::optional<std::string> pasteboard;
};

// Everything the settings page reaches, as fakes on hand-run queues.
struct SettingsPageWorld {
    static constexpr const char* kInstalledVersion = "2.0.0";
    static constexpr const char* kInstalledBuild = "6";

    explicit SettingsPageWorld(const l10n::Localizer& localizer, base::Published<std::string>& language);

    settings::SettingsPageModel::Environment environment();
    settings::SettingsUpdateCardModel::Environment updateEnvironment();

    // Runs whatever is due on every queue.
    void settle();
    // One polling interval of the installation flow later.
    void tick();

    // A package of release 2.1.0 (7) staged as the update client leaves it.
    settings::QuillmarPreparedUpdate prepared(const std::string& version = "2.1.0", const std::string& build = "7");
    bool packageStaged() const;

    // This reference and the next are to the caller's objects, which have to outlive the world.
    const l10n::Localizer& localizer;
    base::Published<std::string>& language;
    TempDir temp;
    // Stands ahead of the queues, as each of them is built on it.
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    platform::ManualQueue install{"install", clock};
    platform::ManualQueue poll{"poll", clock};
    platform::ManualQueue fetch{"fetch", clock};
    platform::InMemoryDefaultsStore defaults;
    int profileFetches = 0;
    // Each fetch is counted and yields no profile, so a page in this world has to do without one.
    controlcore::HardwareCapabilityStore capabilities{main, fetch, [this] {
                                                          ++profileFetches;
                                                          return std::optional<nlohmann::json>();
                                                      }};
    FakeUpdatePreparation preparation;
    // Lower than the defaults of prepared, which makes 2.1.0 (7) an update over the installed
    // 2.0.0 (6).
    FixedAppVersion installed{kInstalledVersion, kInstalledBuild};
    settings::QuillmarStartupUpdateController startupUpdate{main};
    FakeInstallationDaemon daemon;
    FakeRecoveryApp recovery;
    FakeLaunchAtLogin launchAtLogin{defaults};
    FakeSettingsDesktop desktop;
    std::vector<bool> collectionSwitches;
    std::vector<std::string> appliedThemes;
    settings::SettingsPageModel::AppVersionKeys appVersion{std::string("2.0.0"), std::string("6")};
    // The language is stored as the app's state object stores it, before any page hears of it.
    base::Subscription languageStore;
};

}  // namespace quillmar::testing
