#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Settings/RecoveryAppLauncher.h"
#include "Quillmar/Settings/SettingsActionCardContent.h"
#include "Quillmar/Settings/UpdatePreparation.h"
#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Update/UpdateFailure.h"
#include "Quillmar/Update/UpdateInstallationFollower.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::settings {

// The update card of the settings page: checks for a newer release, prepares it (download
// with progress, the daemon's verification), hands it to the daemon and follows the
// installation to its end, and offers the recovery app when an installation ended in a state
// that needs it. The card's state lives as long as the page; the app-wide "an update runs"
// flag is the start-up controller's. Everything here runs on the main queue.
class SettingsUpdateCardModel {
public:
    static constexpr std::string_view kSubtitleKey = "settings.update.subtitle";
    static constexpr std::string_view kCheckingKey = "settings.update.checking";
    static constexpr std::string_view kNoUpdateKey = "settings.update.no_update";
    static constexpr std::string_view kCancelledKey = "settings.update.cancelled";
    static constexpr std::string_view kFailedKey = "settings.update.failed";

    struct Environment {
        platform::DispatchQueue& mainQueue;
        UpdatePreparation& preparation;
        const AppVersionSource& installed;
        QuillmarStartupUpdateController& startupUpdate;
        UpdateInstallationFollower::Environment follower;
        RecoveryAppLauncher& recovery;
    };

    explicit SettingsUpdateCardModel(Environment environment);
    // A preparation still running is given up, and the running flag this card raised is
    // lowered; an installation goes on in the daemon and the next card picks it up.
    ~SettingsUpdateCardModel();
    SettingsUpdateCardModel(const SettingsUpdateCardModel&) = delete;
    SettingsUpdateCardModel& operator=(const SettingsUpdateCardModel&) = delete;

    // Announced whenever what the card shows may have changed.
    const base::Published<std::uint64_t>& revision() const;

    SettingsActionCardContent card() const;
    const std::optional<std::string>& updateStatusKey() const;
    bool needsUpdateRecovery() const;
    bool isPreparingUpdate() const;

    // The card's button: cancels a preparation, opens the recovery app, or checks and installs.
    void pressButton();
    void checkAndInstallUpdate();
    // Reads where the daemon's installation stands; when the page appears.
    void refreshUpdateInstallationState();
    void openRecoveryApp();

    static std::string updateFailureStatusKey(const UpdateFailure& failure);
    // Why the update stopped, where its status text does not say; none where it does.
    static std::optional<std::string> updateFailureReasonKey(const UpdateFailure& failure);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quillmar::settings
