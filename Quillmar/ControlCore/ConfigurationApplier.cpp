/*
 * Turns battery settings, fan settings and text commands into calls on the daemon client. The
 * public calls start on the main queue, give up if the runtime is shutting down, and copy what
 * they need into a block for the daemon queue, where the exchange runs. Battery and fan results
 * come back through a second block on the main queue, which is also where the remembered battery
 * signature is read and written. Text commands are split and parsed before they are queued, and
 * they report no result to the caller.
 */
#include "Quillmar/ControlCore/ConfigurationApplier.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

using LogFormatting::flag;

// A decimal integer with an optional sign and digits only.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars takes a leading minus but not a plus, so the plus is removed here: "+80" gives
    // 80.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "80%" is refused although its digits parse. A number too
    // large for 64 bits sets the error and is refused as well.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at spaces and drops empty pieces. "BCLM  80" with two spaces still gives "BCLM" and "80":
// after the first space start is 5, the next space is also at 5, and that empty stretch adds
// nothing. An empty command, or one of spaces only, gives no pieces.
std::vector<std::string> piecesOf(const std::string& command) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= command.size()) {
        const auto space = command.find(' ', start);
        const auto end = space == std::string::npos ? command.size() : space;
        if (end > start) pieces.push_back(command.substr(start, end - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return pieces;
}

// One key-style command with its value, as the daemon's typed commands carry it out.
void runKeyCommand(DaemonClient& daemon, const std::string& key, std::int64_t n, std::int64_t sleepCutoff) {
    auto setMode = [&daemon](std::int64_t fan, bool manual) { daemon.setFanMode(fan, manual ? "manual" : "auto"); };
    auto fanOf = [&key] { return key.find("F0") != std::string::npos ? 0 : 1; };
    if (key == "BCLM") {
        daemon.setChargeLimit(n);
    } else if (key == "DSLP") {
        daemon.setSystemSleepDisabledResult(n != 0, sleepCutoff, DaemonClient::SleepIntent::persistUserIntent);
    } else if (key == "RPM") {
        // The modes go out before the speeds. A value of 0 hands both fans back to automatic and
        // sends no speed.
        setMode(0, n != 0);
        setMode(1, n != 0);
        if (n == 0) return;
        daemon.setFanRPM(0, n);
        daemon.setFanRPM(1, n);
    } else if (key.starts_with("RPM")) {
        // The digits after "RPM" pick the fan: "RPM1 3000" sets fan 1 to manual and then to 3000.
        // The bare "RPM" has to be matched earlier, because its empty rest would parse to nothing
        // here and the command would be dropped.
        const auto index = parseInteger(std::string_view(key).substr(3));
        if (!index) return;
        setMode(*index, n != 0);
        if (n != 0) daemon.setFanRPM(*index, n);
    } else if (key.starts_with("F") && key.find("Md") != std::string::npos) {
        // Just the value 1 means manual here, while for the "RPM" keys anything but 0 does.
        setMode(fanOf(), n == 1);
    } else if (key.starts_with("F") && key.find("Tg") != std::string::npos) {
        daemon.setFanRPM(fanOf(), n);
    }
    // Anything else ("LOWP", "NICE", "TSKP" …) ends with the interception log line.
}

}  // namespace

// The collaborators are references, and queued blocks hold the daemon client, main queue and
// console directly. These must outlive the applier and also the blocks it leaves on the queues.
ConfigurationApplier::ConfigurationApplier(Collaborators collaborators, const RuntimeLifecycle& lifecycle)
    : c_(collaborators), lifecycle_(lifecycle) {}

bool ConfigurationApplier::applyBattery(const std::string& reason, const BatteryConfiguration& config,
                                        OutcomeHandler handler, ConfirmedBatteryConfiguration confirmed,
                                        ChargeAnswerHandler answered) {
    if (lifecycle_.isShuttingDown()) return false;
    if (!c_.capabilities.profile.value().supportsBatterySMCControl) return false;

    const auto signature = config.signature();
    // Without a signature there is nothing to compare, and two empty optionals would count as
    // equal, so such a configuration goes on to be sent.
    if (confirmed == ConfirmedBatteryConfiguration::skip && signature && lastBatteryConfigSignature_ == signature) {
        print("Quillmar battery sync skipped duplicate (" + reason + "): " + *signature);
        // Queued rather than called directly, so the handler is reached by the main queue just as
        // after a real send. `answered` is not called, since there was no exchange.
        c_.mainQueue.async([handler = std::move(handler)] {
            if (handler) handler(Outcome::accepted);
        });
        return true;
    }
    sendBattery(config, signature, reason, std::move(handler), std::move(answered));
    return true;
}

void ConfigurationApplier::sendBattery(const BatteryConfiguration& config, const std::optional<std::string>& signature,
                                       const std::string& reason, OutcomeHandler handler,
                                       ChargeAnswerHandler answered) {
    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    const AppConsole& console = c_.console;
    c_.daemonQueue.async([weak = anchor_.weak(), &daemon, &main, &console, config, signature, reason,
                          handler = std::move(handler), answered = std::move(answered)] {
        const auto target = config.safetyDrainTarget;
        // A drain target of its own is sent as "fixed" together with the target; without one the
        // mode is "charge_limit".
        const auto reply = daemon.setBatteryConfigResponse(
            config.enabled, config.limit, config.chargeProtector, BatteryConfiguration::kChargeProtectorDrop,
            config.heat, config.maxTemp, config.safetyDrain, target ? "fixed" : "charge_limit", target);
        const Outcome outcome = ChargeSendAnswer::outcomeOf(reply);
        const bool accepted = outcome == Outcome::accepted;
        // Back on the main queue to store the signature, and only on acceptance: a partial,
        // refused or unanswered configuration is sent again next time. An accepted one without a
        // signature clears the remembered one. If the applier is gone by now the store is skipped,
        // but both handlers still run.
        main.async([weak, outcome, signature, handler, answered, answer = ChargeSendAnswer::ofReply(reply)] {
            if (outcome == Outcome::accepted)
                Anchor::with(weak, [&](ConfigurationApplier& self) { self.lastBatteryConfigSignature_ = signature; });
            // The verdict first: whoever hears the outcome reads it.
            if (answered) answered(answer);
            if (handler) handler(outcome);
        });
        console.print("Quillmar battery sync (" + reason + "): enabled=" + flag(config.enabled) +
                      " limit=" + std::to_string(config.limit) + " chargeProtector=" + flag(config.chargeProtector) +
                      " drop=" + std::to_string(BatteryConfiguration::kChargeProtectorDrop) +
                      " heat=" + flag(config.heat) + " maxTemp=" + LogFormatting::decimalDescription(config.maxTemp) +
                      " safetyDrain=" + flag(config.safetyDrain) +
                      " safetyDrainTarget=" + config.safetyDrainTargetText() + " ok=" + flag(accepted));
    });
}

bool ConfigurationApplier::applyFan(const std::string& reason, const FanConfiguration& configuration,
                                    OutcomeHandler handler) {
    // This wrapper is never an empty function, so the check for a missing handler has to be made
    // inside it.
    return applyFan(reason, configuration, std::nullopt,
                    [handler = std::move(handler)](const FanConfigurationAnswer& answer) {
                        if (!handler) return;
                        using FanOutcome = FanConfigurationAnswer::Outcome;
                        switch (answer.outcome) {
                            case FanOutcome::accepted:
                                return handler(Outcome::accepted);
                            case FanOutcome::refused:
                                return handler(Outcome::refused);
                            case FanOutcome::unreachable:
                                return handler(Outcome::unreachable);
                        }
                    });
}

// Nothing is remembered here, so the same fan settings go out again at each call. The block
// touches no member of the applier and needs no anchor: the handler is called even if the applier
// goes away before the answer comes.
bool ConfigurationApplier::applyFan(const std::string& reason, const FanConfiguration& configuration,
                                    const std::optional<std::string>& presetName, FanAnswerHandler handler) {
    if (lifecycle_.isShuttingDown()) return false;
    if (!c_.capabilities.profile.value().supportsSafeFanControl) return false;

    const FanMode mode = configuration.mode;
    const bool unified = configuration.unified;
    fancurve::FanCurveSettings left = configuration.curve;
    fancurve::FanCurveSettings right = configuration.curveRight;
    const bool smartPreset = configuration.smartAppPreset;

    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    const AppConsole& console = c_.console;
    c_.daemonQueue.async([&daemon, &main, &console, mode, unified, left = std::move(left), right = std::move(right),
                          presetName, smartPreset, reason, handler = std::move(handler)] {
        const auto answer = FanConfigurationAnswer::fromReply(
            daemon.setFanConfigResponse(mode, unified, left, right, presetName, smartPreset));
        main.async([answer, handler] {
            if (handler) handler(answer);
        });
        console.print("Quillmar fan sync (" + reason + "): mode=" + std::string(rawValue(mode)) + " unified=" +
                      flag(unified) + " smartAppPreset=" + flag(smartPreset) + " ok=" + flag(answer.accepted()));
    });
    return true;
}

void ConfigurationApplier::sendToDaemon(const std::string& command, std::int64_t sleepBatteryCutoffPercent) {
    if (lifecycle_.isShuttingDown()) return;
    print("[" + LogFormatting::dateDescription(c_.mainQueue.clock().now()) +
          "] ThermalManager: Intercepted command -> " + command);

    const auto pieces = piecesOf(command);
    if (pieces.empty()) return;
    const std::string key = pieces[0];
    // Pieces after the second are ignored. A missing or unreadable number leaves the value empty,
    // and the queued block then sends nothing.
    const auto value = pieces.size() > 1 ? parseInteger(pieces[1]) : std::nullopt;
    const std::int64_t cutoff = sleepBatteryCutoffPercent;
    auto& daemon = c_.daemon;
    c_.daemonQueue.async([&daemon, key, value, cutoff] {
        if (value) runKeyCommand(daemon, key, *value, cutoff);
    });
}

}  // namespace quillmar::controlcore
