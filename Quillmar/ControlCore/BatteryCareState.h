#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/BatteryConfiguration.h"
#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"
#include "Quillmar/ControlCore/ChargeSendAnswer.h"
#include "Quillmar/ControlCore/DefaultsBinding.h"
#include "Quillmar/ControlCore/SettingVerdict.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// What the battery pages show and change: the charge limit, the charge protector, heat
// protection and the safety drain, kept in the defaults under the keys named beside them,
// and the gate that announces each battery-helper failure once. Main queue only, but for
// the gate, which is thread-safe.
class BatteryCareState {
public:
    // Restores the stored settings, taking over the legacy keys where the current ones are
    // missing.
    explicit BatteryCareState(platform::DefaultsStore& defaults);

    BatteryCareState(const BatteryCareState&) = delete;
    BatteryCareState& operator=(const BatteryCareState&) = delete;

    base::Published<bool> batteryLimitEnabled{true};                                      // "batteryLimitEnabled"
    base::Published<std::int64_t> chargeLimit{80};                                        // "chargeLimit", percent
    base::Published<bool> chargeProtectorEnabled{true};                                   // "chargeProtectorEnabled"
    base::Published<std::int64_t> chargeProtectorDropPercent{5};                          // pinned to 5, not stored
    base::Published<bool> safetyDrainEnabled{false};                                      // "safetyDrainEnabled"
    base::Published<std::optional<std::int64_t>> safetyDrainTargetPercent{std::nullopt};  // absent: key removed
    base::Published<bool> heatProtectionEnabled{true};                                    // "heatProtectionEnabled"
    base::Published<double> maxBatteryTemp{35.0};                                         // "maxBatteryTemp", °C
    // Whether the Mac took the charge policy the daemon holds: the one answer every card and
    // page gives. Not stored; announced only when it changes.
    base::Published<SettingVerdict> chargeVerdict{SettingVerdict{}};

    // The settings as one configuration for the daemon.
    BatteryConfiguration configuration() const;
    // Takes the verdict a power-policy state carries, from whichever page read it. After a send,
    // only the daemon's record of carrying that send to the hardware counts: the record that
    // names the policy epoch the send was stored as, or (from a daemon that names none) one
    // written since the send or already describing it.
    void noteChargeApply(const shared::PowerPolicyState& policy);
    // A new charge policy went to the daemon: what it said of the one before no longer holds,
    // so the verdict is unconfirmed until the daemon records carrying this one to the hardware.
    // The number names the send for its answer.
    std::uint64_t noteChargeSend(const BatteryConfiguration& configuration);
    // The daemon's reply to send `send`: which record will answer it. A later send's wait is
    // not touched by an earlier send's reply.
    void noteChargeSendAnswer(std::uint64_t send, const ChargeSendAnswer& answer);
    // The daemon went away: a send it had not recorded yet waits no longer for a record that
    // names its epoch (a daemon started again numbers them anew), and nothing it said counts
    // until it is read again.
    void forgetChargeSend();
    // Copies the daemon's "battery" settings section into the properties.
    void syncFromDaemonSettings(const nlohmann::json& battery);
    // Whether the defaults hold battery settings the app wrote before the daemon kept its own.
    bool hasLegacyUserDefaults() const;

    const std::shared_ptr<BatteryHelperIncidentNotificationGate>& batteryHelperIncidentNotificationGate() const {
        return batteryHelperIncidentNotificationGate_;
    }

private:
    void restoreSafetyDrainTarget();
    void publishChargeVerdict(SettingVerdict verdict);

    // A send the daemon has not been seen to record yet: which send, the record the app knew
    // when it went out (none if it knew none), what it asked of the hardware and, once the
    // daemon replied, the policy epoch it stored it as.
    struct AwaitedChargeRecord {
        std::uint64_t send = 0;
        std::optional<nlohmann::json> before;
        BatteryConfiguration sent;
        std::optional<ChargeSendAnswer> answer;
    };
    bool answers(const AwaitedChargeRecord& awaited, const nlohmann::json& record) const;

    std::optional<AwaitedChargeRecord> awaitedChargeRecord_;
    std::uint64_t chargeSends_ = 0;
    // The newest read that carried a record, taken again when a send's reply says what answers it.
    std::optional<shared::PowerPolicyState> lastChargePolicy_;

    std::shared_ptr<BatteryHelperIncidentNotificationGate> batteryHelperIncidentNotificationGate_;
    DefaultsBinding binding_;  // after the properties: it subscribes to them
};

}  // namespace quillmar::controlcore
