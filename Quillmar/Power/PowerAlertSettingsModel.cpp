/*
 * Keeps an editable form beside the last settings read from the daemon and moves values between
 * the two. load() fills the form but skips fields the user has already edited; the row switch and
 * the sheet's save both go out through send(), and the reply comes back to answered(). Nothing is
 * sent until a load has succeeded, and requestInFlight_ holds off a second request until the first
 * is answered. Both callbacks reach the model through a weak anchor, so a reply that arrives after
 * the model is gone finds nothing to call.
 */
#include "Quillmar/Power/PowerAlertSettingsModel.h"

#include <utility>

namespace quillmar::power {

PowerAlertSettingsModel::PowerAlertSettingsModel(PowerDaemonLink& daemon,
                                                 const controlcore::HardwareCapabilityStore& capabilities)
    : daemon_(daemon), capabilities_(capabilities) {}

base::Subscription PowerAlertSettingsModel::subscribe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

void PowerAlertSettingsModel::load() {
    // Callers need not check for a read already under way: a second call returns here, and the
    // reply to the first serves both.
    if (loadInFlight_) return;
    loadInFlight_ = true;
    // A re-read leaves the state at loaded, so toggles and saves keep working on the earlier
    // settings meanwhile.
    if (loadState_ != LoadState::loaded) loadState_ = LoadState::loading;
    daemon_.readCloudAlertSettings([weak = anchor_.weak()](const std::optional<DaemonSettings>& settings) {
        Anchor::with(weak, [&](PowerAlertSettingsModel& self) {
            self.loadInFlight_ = false;
            if (settings) {
                // Passing false protects edits made while the read was out: if the user has typed
                // a name, the reply still sets the interval and the switch but leaves that name
                // alone.
                self.adoptDaemonSettings(*settings, false);
                self.loadState_ = LoadState::loaded;
            } else if (self.loadState_ != LoadState::loaded) {
                // Settings read before stay usable; without any, nothing may be sent.
                self.loadState_ = LoadState::failed;
            }
            self.changed();
        });
    });
    changed();
}

void PowerAlertSettingsModel::adoptDaemonSettings(const DaemonSettings& settings, bool overwriteTouched) {
    // The daemon's copy is replaced even where the form keeps the user's value, so alertsOn() can
    // differ from isEnabled() until a save. The typed address is not part of this exchange and
    // stays as it is.
    daemonSettings_ = settings;
    if (overwriteTouched || !touched_.userID) webhookUserID_ = settings.userID;
    if (overwriteTouched || !touched_.interval) heartbeatInterval_ = settings.intervalSeconds;
    if (overwriteTouched || !touched_.enabled) enabled_ = settings.enabled;
    if (overwriteTouched) touched_ = {};
}

// Sets no touched flag, because no load writes to the address.
void PowerAlertSettingsModel::setWebhookURL(std::string url) {
    webhookURL_ = std::move(url);
    changed();
}

void PowerAlertSettingsModel::setWebhookUserID(std::string userID) {
    webhookUserID_ = std::move(userID);
    touched_.userID = true;
    changed();
}

void PowerAlertSettingsModel::setHeartbeatInterval(std::int64_t seconds) {
    // 300 matches a choice and is taken; 120 matches none, so the loop ends with nothing changed
    // or announced.
    for (const auto& choice : intervalChoices) {
        if (choice.seconds != seconds) continue;
        heartbeatInterval_ = seconds;
        touched_.interval = true;
        changed();
        return;
    }
}

std::optional<std::size_t> PowerAlertSettingsModel::heartbeatIntervalChoice() const {
    for (std::size_t index = 0; index < intervalChoices.size(); ++index)
        if (intervalChoices[index].seconds == heartbeatInterval_) return index;
    // An interval such as 600 from the daemon ends here, yet heartbeatInterval_ still holds it and
    // send() passes it on unless the user picks a choice.
    return std::nullopt;
}

void PowerAlertSettingsModel::setEnabled(bool enabled) {
    enabled_ = enabled;
    touched_.enabled = true;
    changed();
}

bool PowerAlertSettingsModel::isUsableWebhookURL(std::string_view url) {
    return url.starts_with("https://");
}

std::string_view PowerAlertSettingsModel::webhookBadgeKey() const {
    return hasUsableWebhookURL() ? "power.alert_settings.https_valid" : "power.alert_settings.https_needed";
}

std::optional<bool> PowerAlertSettingsModel::alertsOn() const {
    if (!daemonSettings_) return std::nullopt;
    return daemonSettings_->enabled;
}

std::string_view PowerAlertSettingsModel::alertValueKey() const {
    const auto on = alertsOn();
    if (!on) return "power.alert.local";
    return *on ? "power.alert.on" : "power.alert.off";
}

void PowerAlertSettingsModel::presentSheet() {
    sheetPresented_ = true;
    if (loadState_ != LoadState::loaded) load();
    changed();
}

void PowerAlertSettingsModel::dismissSheet() {
    sheetPresented_ = false;
    changed();
}

PowerAlertSettingsModel::RowToggle PowerAlertSettingsModel::handleRowToggle(bool isOn) {
    const bool before = enabled_;
    enabled_ = isOn;
    // Tested before the load state, so a Mac without battery control starts no load from the row.
    // The touched mark keeps a later load from moving the switch.
    if (!capabilities_.profile.value().supportsBatterySMCControl) {
        touched_.enabled = true;
        changed();
        return RowToggle::ignored;
    }
    // Without a send the switch goes back to what the daemon holds: a switch that shows
    // alerts off while the daemon still sends them would be wrong.
    auto backToDaemon = [this] {
        // Before the first load daemonEnabled() is false, so the switch drops to off. Clearing the
        // mark then lets the reply set it: if the daemon has alerts on, it turns on by itself.
        enabled_ = daemonEnabled();
        touched_.enabled = false;
    };
    if (loadState_ != LoadState::loaded) {
        backToDaemon();
        load();
        changed();
        return RowToggle::ignored;
    }
    if (requestInFlight_) {
        enabled_ = before;  // the request that is out decides
        changed();
        return RowToggle::ignored;
    }
    if (isOn && !hasUsableWebhookURL()) {
        // Alerts on need an address to go to; the daemon never hands its own back.
        backToDaemon();
        status_ = Status::webhookNeeded;
        changed();
        return RowToggle::webhookNeeded;
    }
    // Marked before sending, so a re-read that lands while the request is out cannot flip the
    // switch.
    touched_.enabled = true;
    send(isOn, Origin::rowSwitch);
    return RowToggle::sent;
}

PowerAlertSettingsModel::Save PowerAlertSettingsModel::savePowerAlertSettings() {
    // The order decides what the caller hears: a busy model answers busy whatever the form holds,
    // and the address is judged only once the settings are loaded.
    if (requestInFlight_) return Save::busy;
    if (loadState_ != LoadState::loaded) {
        load();
        return Save::notLoaded;
    }
    // Off with nothing typed is fine; anything typed must be usable, as the daemon checks it.
    if (!hasUsableWebhookURL() && (enabled_ || !webhookURL_.empty())) return Save::unusableWebhook;
    send(enabled_, Origin::sheet);
    return Save::sent;
}

// The request always carries the whole form, so a flick of the row switch also sends a name or
// interval edited in the sheet but not yet saved.
void PowerAlertSettingsModel::send(bool enabled, Origin origin) {
    requestInFlight_ = true;
    status_ = Status::sending;
    errorCode_.reset();
    const PowerDaemonLink::AlertSettingsRequest request{
        .enabled = enabled,
        .userID = webhookUserID_,
        // Switching off needs no address: without a usable one typed the request carries none,
        // and the daemon, which takes the request as the whole settings, keeps none either.
        .webhookURL = enabled || hasUsableWebhookURL() ? webhookURL_ : std::string(),
        .intervalSeconds = heartbeatInterval_,
    };
    daemon_.saveCloudAlertSettings(
        request, [weak = anchor_.weak(), origin](const shared::CloudAlertSettingsAnswer& answer) {
            Anchor::with(weak, [&](PowerAlertSettingsModel& self) { self.answered(origin, answer); });
        });
    changed();
}

void PowerAlertSettingsModel::answered(Origin origin, const shared::CloudAlertSettingsAnswer& answer) {
    using Kind = shared::CloudAlertSettingsAnswer::Kind;
    requestInFlight_ = false;
    if (answer.kind == Kind::saved) {
        // The daemon answers with what it kept, which may differ from what was typed.
        if (answer.kept) adoptDaemonSettings(*answer.kept, true);
        status_ = Status::saved;
        // Only the sheet's own save closes it; a row request answered while the sheet is open
        // leaves it open.
        if (origin == Origin::sheet) sheetPresented_ = false;
    } else {
        // Any kind other than saved or refused counts as unreachable and leaves no error code,
        // since send() cleared the previous one.
        status_ = answer.kind == Kind::refused ? Status::rejected : Status::unreachable;
        if (answer.kind == Kind::refused) errorCode_ = answer.code;
        // The row's switch shows what the daemon holds; the sheet keeps the user's form.
        if (origin == Origin::rowSwitch) {
            enabled_ = daemonEnabled();
            touched_.enabled = false;
        }
    }
    changed();
}

std::string_view PowerAlertSettingsModel::statusKey(Status status) {
    switch (status) {
        case Status::idle:
            return "";
        case Status::sending:
            return "power.alert_settings.status.sending";
        case Status::saved:
            return "power.alert_settings.status.saved";
        case Status::rejected:
            return "power.alert_settings.status.rejected";
        case Status::unreachable:
            return "power.alert_settings.status.unreachable";
        case Status::webhookNeeded:
            return "power.alert_settings.status.webhook_needed";
    }
    return "";
}

}  // namespace quillmar::power
