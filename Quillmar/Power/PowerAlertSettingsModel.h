#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/Power/PowerDaemonLink.h"

namespace quillmar::power {

// The power page's webhook alerts: the row switch, the settings sheet (webhook address, the
// name this Mac reports under, heartbeat interval) and the alert state the page shows.
//
// The daemon's settings are loaded before anything can be sent, and the form starts from
// them, never from sample values. The daemon never hands the webhook address back (only a
// redacted form), so the address the user types stays in this model's memory for the life
// of the page and goes nowhere but into the request: switching alerts on needs one typed in,
// switching them off does not (the request then carries no address). Requests run
// one at a time, off the interface's thread; only the daemon's "ok" counts as saved. Main
// queue only.
class PowerAlertSettingsModel {
public:
    struct IntervalChoice {
        std::int64_t seconds;
        std::string_view labelKey;
    };
    // The only intervals the sheet offers.
    static constexpr std::array<IntervalChoice, 5> intervalChoices = {{{60, "common.seconds_60"},
                                                                       {300, "common.minutes_5"},
                                                                       {900, "common.minutes_15"},
                                                                       {1800, "common.minutes_30"},
                                                                       {3600, "common.hour_1"}}};
    static constexpr std::int64_t defaultHeartbeatInterval = shared::CloudAlertSettings::kDefaultIntervalSeconds;

    enum class LoadState { notLoaded, loading, loaded, failed };
    // What became of the last thing the user asked for.
    enum class Status { idle, sending, saved, rejected, unreachable, webhookNeeded };
    enum class RowToggle { sent, ignored, webhookNeeded };
    enum class Save { sent, notLoaded, unusableWebhook, busy };

    // The settings as the daemon keeps them; the webhook address only in its redacted form.
    using DaemonSettings = shared::CloudAlertSettings;

    PowerAlertSettingsModel(PowerDaemonLink& daemon, const controlcore::HardwareCapabilityStore& capabilities);

    PowerAlertSettingsModel(const PowerAlertSettingsModel&) = delete;
    PowerAlertSettingsModel& operator=(const PowerAlertSettingsModel&) = delete;

    // `handler` runs after every change of what the model shows.
    base::Subscription subscribe(std::function<void()> handler) const;

    // Reads the daemon's settings (again after a failure); one read at a time.
    void load();
    LoadState loadState() const { return loadState_; }
    const std::optional<DaemonSettings>& daemonSettings() const { return daemonSettings_; }

    // --- The form; the sheet edits these directly. ---
    const std::string& webhookURL() const { return webhookURL_; }
    void setWebhookURL(std::string url);
    const std::string& webhookUserID() const { return webhookUserID_; }
    void setWebhookUserID(std::string userID);
    std::int64_t heartbeatInterval() const { return heartbeatInterval_; }
    // One of the choices; anything else is ignored.
    void setHeartbeatInterval(std::int64_t seconds);
    // The choice the interval is, if it is one (the daemon may hold another).
    std::optional<std::size_t> heartbeatIntervalChoice() const;
    // The switch (feature 23): the sheet's switch writes it without sending anything.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Begins exactly with "https://"; the daemon checks the rest.
    static bool isUsableWebhookURL(std::string_view url);
    bool hasUsableWebhookURL() const { return isUsableWebhookURL(webhookURL_); }
    // The badge under the address: "power.alert_settings.https_valid" or ".https_needed".
    std::string_view webhookBadgeKey() const;

    // --- The alert state on the power panel: what the daemon holds, empty until known. ---
    std::optional<bool> alertsOn() const;
    // "power.alert.local" until known, then "power.alert.on" or "power.alert.off".
    std::string_view alertValueKey() const;

    // --- The sheet. ---
    bool isSheetPresented() const { return sheetPresented_; }
    // Opens the sheet, loading the settings first when they are not in yet.
    void presentSheet();
    void dismissSheet();

    // --- What the user does. ---
    // The row's switch: sends the new state with the typed address. Without battery control
    // the switch only keeps its position; while a request is out it stays as that request
    // has it; before the settings are in, or when switched on without a usable address, it
    // goes back to what the daemon holds. In those cases nothing is sent.
    RowToggle handleRowToggle(bool isOn);
    // The sheet's save: sends the form, the switch as it stands included; the sheet closes
    // when the daemon saved it. With the switch off an empty address may be sent.
    Save savePowerAlertSettings();
    bool isBusy() const { return requestInFlight_; }
    Status status() const { return status_; }
    // The daemon's "code" of the last refusal.
    const std::optional<std::string>& errorCode() const { return errorCode_; }
    // The text key of a status ("power.alert_settings.status.saved" …); empty for idle.
    static std::string_view statusKey(Status status);

private:
    using Anchor = base::WeakAnchor<PowerAlertSettingsModel>;
    enum class Origin { rowSwitch, sheet };
    // The form fields the user has touched, which a late load must not overwrite.
    struct Touched {
        bool userID = false;
        bool interval = false;
        bool enabled = false;
    };

    void send(bool enabled, Origin origin);
    void answered(Origin origin, const shared::CloudAlertSettingsAnswer& answer);
    void adoptDaemonSettings(const DaemonSettings& settings, bool overwriteTouched);
    bool daemonEnabled() const { return daemonSettings_ && daemonSettings_->enabled; }
    void changed() { revision_.announce(); }

    PowerDaemonLink& daemon_;
    const controlcore::HardwareCapabilityStore& capabilities_;
    LoadState loadState_ = LoadState::notLoaded;
    bool loadInFlight_ = false;
    std::optional<DaemonSettings> daemonSettings_;
    std::string webhookURL_;
    std::string webhookUserID_;
    std::int64_t heartbeatInterval_ = defaultHeartbeatInterval;
    bool enabled_ = false;
    Touched touched_;
    bool sheetPresented_ = false;
    bool requestInFlight_ = false;
    Status status_ = Status::idle;
    std::optional<std::string> errorCode_;

    base::ChangeSignal revision_;
    Anchor anchor_{this};  // last: answers still on their way stop reaching this once it goes
};

}  // namespace quillmar::power
