#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/BatteryConfiguration.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "platform/core/DispatchQueue.h"
#include "shared/DaemonLink/CloudAlertSettingsReply.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::testing {

// The daemon as the power models see it, answered by hand: every request waits until the test
// answers the oldest one of its kind, and the answer arrives on the main queue, as the app's
// link delivers it. A battery send records the configuration the stored intent held when it
// went out, which is what the app's link sends.
class FakePowerDaemonLink final : public power::PowerDaemonLink {
public:
    using Reply = std::optional<nlohmann::json>;

    struct BatterySend {
        std::string reason;
        controlcore::BatteryConfiguration configuration;
    };

    FakePowerDaemonLink(platform::DispatchQueue& mainQueue, const controlcore::BatteryCareState& intent)
        : mainQueue_(mainQueue), intent_(intent) {}

    bool sendBatteryConfiguration(const std::string& reason, OutcomeHandler done) override {
        if (!acceptsSends) return false;
        batterySends.push_back({reason, intent_.configuration()});
        sends_.push_back(std::move(done));
        return true;
    }
    void readPowerPolicyState(StateHandler done) override {
        ++stateReads;
        stateReads_.push_back(std::move(done));
    }
    void readCloudAlertSettings(AlertSettingsHandler done) override {
        ++alertReads;
        alertReads_.push_back(std::move(done));
    }
    void saveCloudAlertSettings(const AlertSettingsRequest& request, AlertSaveHandler done) override {
        alertSaves.push_back(request);
        alertSaves_.push_back(std::move(done));
    }

    std::size_t outstandingSends() const { return sends_.size(); }
    std::size_t outstandingStateReads() const { return stateReads_.size(); }
    std::size_t outstandingAlertReads() const { return alertReads_.size(); }
    std::size_t outstandingAlertSaves() const { return alertSaves_.size(); }

    void answerSend(controlcore::ConfigurationOutcome outcome) { answer(sends_, outcome); }
    // Each answer is the daemon's reply (nothing: none came), decoded as the app's link decodes
    // it; a state or settings answer stands for an accepted reply.
    void answerStateRead(const Reply& state) {
        answer(stateReads_, state ? std::optional(shared::PowerPolicyState::fromObject(*state)) : std::nullopt);
    }
    void answerAlertRead(const Reply& reply) {
        answer(alertReads_, reply ? shared::CloudAlertSettings::fromReply(*reply) : std::nullopt);
    }
    void answerAlertSave(const Reply& reply) {
        answer(alertSaves_, shared::CloudAlertSettingsAnswer::fromReply(reply));
    }

    bool acceptsSends = true;  // false: as while the app shuts down
    std::vector<BatterySend> batterySends;
    std::size_t stateReads = 0;
    std::size_t alertReads = 0;
    std::vector<AlertSettingsRequest> alertSaves;

private:
    template <class Handler, class Value>
    void answer(std::deque<Handler>& pending, const Value& value) {
        if (pending.empty()) throw std::logic_error("no request of that kind is outstanding");
        Handler handler = std::move(pending.front());
        pending.pop_front();
        mainQueue_.async([handler = std::move(handler), value] { handler(value); });
    }

    platform::DispatchQueue& mainQueue_;
    const controlcore::BatteryCareState& intent_;
    std::deque<OutcomeHandler> sends_;
    std::deque<StateHandler> stateReads_;
    std::deque<AlertSettingsHandler> alertReads_;
    std::deque<AlertSaveHandler> alertSaves_;
};

}  // namespace quillmar::testing
