// Handing the fan and battery configuration to the daemon, and handing everything back to
// the system when the app quits.
#include <charconv>
#include <cmath>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/ControlCore/ReplyFields.h"
#include "Quillmar/ControlCore/ThermalManager.h"

namespace quillmar::controlcore {
namespace {

using LogFormatting::flag;

// A decimal integer with an optional sign and digits only.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but not a plus, so the plus is taken off first: "+80"
    // gives 80.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: the error catches text without digits and values beyond 64 bits, the
    // end position catches trailing characters. "80x" parses as 80 but stops before the x, and so
    // is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits on spaces and drops empty pieces. With two spaces in "BCLM  80" the loop takes "BCLM"
// from 0 to 4, finds an empty stretch at 5, then takes "80" from 6 to the end.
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

// A copy of the battery settings taken on the main queue, so the daemon queue sends exactly what
// the signature describes. It is filled by position, so reordering fields means reordering both
// places that build it.
struct BatteryConfiguration {
    bool enabled = true;
    std::int64_t limit = 80;
    bool chargeProtector = true;
    bool heat = true;
    double maxTemp = 35;
    bool safetyDrain = false;
    // Absent means no target of its own: it is sent as "charge_limit" and appears as "auto" in the
    // signature.
    std::optional<std::int64_t> safetyDrainTarget;
};

// The drop is fixed at 5 whatever the (equally pinned) property says.
constexpr std::int64_t kChargeProtectorDrop = 5;

std::optional<std::string> signatureOf(const BatteryConfiguration& c) {
    // A limit that cannot be rounded to an integer has no signature: such a configuration is
    // simply always sent.
    if (!std::isfinite(c.maxTemp) || std::abs(c.maxTemp) >= 9.0e18) return std::nullopt;
    // The temperature is rounded to whole degrees, so 35.0 and 35.4 both give 35 and count as the
    // same configuration, while 35.5 gives 36. The bound above keeps std::llround within 64 bits.
    return std::string(flag(c.enabled)) + "|" + std::to_string(c.limit) + "|" + flag(c.chargeProtector) + "|" +
           std::to_string(kChargeProtectorDrop) + "|" + flag(c.heat) + "|" + std::to_string(std::llround(c.maxTemp)) +
           "|" + flag(c.safetyDrain) + "|" +
           (c.safetyDrainTarget ? std::to_string(*c.safetyDrainTarget) : std::string("auto"));
}

}  // namespace

std::optional<std::string> ThermalManager::batteryConfigurationSignature() const {
    // The field order must match the snapshot in applyBatteryConfigurationNow, or the two
    // signatures could differ for the same settings.
    return signatureOf({batteryLimitEnabled, chargeLimit, chargeProtectorEnabled, heatProtectionEnabled, maxBatteryTemp,
                        safetyDrainEnabled, safetyDrainTargetPercent});
}

bool ThermalManager::applyBatteryConfigurationNow(const std::string& reason, Completion completion) {
    if (isRuntimeShuttingDown_) return false;
    if (!env_.capabilities.profile.value().supportsBatterySMCControl) return false;

    const BatteryConfiguration config{batteryLimitEnabled,     chargeLimit,    chargeProtectorEnabled,
                                      heatProtectionEnabled,   maxBatteryTemp, safetyDrainEnabled,
                                      safetyDrainTargetPercent};
    const auto signature = signatureOf(config);
    // The first test matters: two absent optionals compare equal, so without it a configuration
    // that has no signature would be taken for a duplicate and skipped.
    if (signature && lastBatteryConfigSignature_ == signature) {
        print("Quillmar battery sync skipped duplicate (" + reason + "): " + *signature);
        // Posted rather than called, so the completion arrives through the main queue here just as
        // it does after a real send.
        env_.mainQueue.async([completion = std::move(completion)] {
            if (completion) completion(true);
        });
        return true;
    }

    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    const AppConsole& console = env_.console;
    env_.daemonQueue.async([weak = weak(), &daemon, &main, &console, config, signature, reason,
                            completion = std::move(completion)] {
        const auto target = config.safetyDrainTarget;
        const auto reply = daemon.setBatteryConfigResponse(
            config.enabled, config.limit, config.chargeProtector, kChargeProtectorDrop, config.heat, config.maxTemp,
            config.safetyDrain, target ? "fixed" : "charge_limit", target);
        const bool accepted = ReplyFields::isOk(reply);
        // No reply at all is neither accepted nor refused: the remembered signature stays, the
        // daemon's state is not read back, and the completion hears false.
        const bool refused = reply.has_value() && !accepted;
        main.async([weak, accepted, refused, signature, reason, completion] {
            withManager(weak, [&](ThermalManager& self) {
                // Remembered only on acceptance, so a failed send can be repeated at once. Two
                // equal requests made before the first answer are both sent. Accepting a
                // configuration without a signature clears the memory, so going back to the
                // earlier one is sent again.
                if (accepted) self.lastBatteryConfigSignature_ = signature;
                if (refused) self.showDaemonStateAfterRefusal(reason);
            });
            // Outside the weak check, so the caller hears the outcome even when the manager has
            // gone.
            if (completion) completion(accepted);
        });
        console.print("Quillmar battery sync (" + reason + "): enabled=" + flag(config.enabled) +
                      " limit=" + std::to_string(config.limit) + " chargeProtector=" + flag(config.chargeProtector) +
                      " drop=" + std::to_string(kChargeProtectorDrop) + " heat=" + flag(config.heat) + " maxTemp=" +
                      LogFormatting::decimalDescription(config.maxTemp) + " safetyDrain=" + flag(config.safetyDrain) +
                      " safetyDrainTarget=" + (target ? std::to_string(*target) : std::string("auto")) +
                      " ok=" + flag(accepted));
    });
    return true;
}

// Unlike the battery path this keeps no signature, so repeated calls with the same settings are
// sent again each time.
bool ThermalManager::applyFanConfigurationNow(const std::string& reason, Completion completion) {
    if (isRuntimeShuttingDown_) return false;
    if (!env_.capabilities.profile.value().supportsSafeFanControl) return false;

    const FanMode mode = fanMode;
    const bool unified = isUnifiedFanControl;
    // Curves are copied on the main queue, so later edits on the page do not change a send already
    // queued.
    fancurve::FanCurveSettings left = currentCurve;
    fancurve::FanCurveSettings right = currentCurveRight;
    const bool smartPreset = smartAppPresetEnabled;

    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    const AppConsole& console = env_.console;
    env_.daemonQueue.async([weak = weak(), &daemon, &main, &console, mode, unified, left = std::move(left),
                            right = std::move(right), smartPreset, reason, completion = std::move(completion)] {
        // The left curve's name serves as the preset name, also when the two fans are controlled
        // separately.
        const bool accepted = daemon.setFanConfig(mode, unified, left, right, left.name, smartPreset);
        main.async([weak, accepted, reason, completion] {
            // The client does not tell a refusal from a silent daemon; when the daemon is gone
            // the read-back simply finds nothing.
            if (!accepted) withManager(weak, [&](ThermalManager& self) { self.showDaemonStateAfterRefusal(reason); });
            if (completion) completion(accepted);
        });
        console.print("Quillmar fan sync (" + reason + "): mode=" + std::string(rawValue(mode)) +
                      " unified=" + flag(unified) + " smartAppPreset=" + flag(smartPreset) + " ok=" + flag(accepted));
    });
    return true;
}

void ThermalManager::sendToDaemon(const std::string& command) {
    // Comes before the log line, so commands dropped during shutdown leave no trace in the
    // console.
    if (isRuntimeShuttingDown_) return;
    print("[" + LogFormatting::dateDescription(now()) + "] ThermalManager: Intercepted command -> " + command);

    auto pieces = piecesOf(command);
    if (pieces.empty()) return;
    const std::string key = pieces[0];
    // A missing or malformed number does not stop the command here; the queued block returns on it
    // without sending anything. Pieces after the second are ignored.
    const auto value = pieces.size() > 1 ? parseInteger(pieces[1]) : std::nullopt;
    // Read here, on the main queue, where the property lives.
    const std::int64_t cutoff = sleepBatteryCutoffPercent;
    auto& daemon = env_.daemon;
    // Captures no handle to the manager because no answer comes back to it.
    env_.daemonQueue.async([&daemon, key, value, cutoff] {
        if (!value) return;
        const std::int64_t n = *value;
        // The exact "RPM" is tested before the prefix, as it addresses both fans and carries no
        // index.
        if (key == "BCLM") {
            daemon.setChargeLimit(n);
        } else if (key == "DSLP") {
            daemon.setSystemSleepDisabledResult(n != 0, cutoff, true);
        } else if (key == "RPM") {
            if (n != 0) {
                daemon.setFanMode(0, "manual");
                daemon.setFanMode(1, "manual");
                daemon.setFanRPM(0, n);
                daemon.setFanRPM(1, n);
            } else {
                daemon.setFanMode(0, "auto");
                daemon.setFanMode(1, "auto");
            }
        } else if (key.starts_with("RPM")) {
            // Takes the fan number from the key: "RPM1 2500" yields index 1, which is put in
            // manual mode and then set to 2500. A key such as "RPMx" has no number and ends here.
            const auto index = parseInteger(std::string_view(key).substr(3));
            if (!index) return;
            if (n != 0) {
                daemon.setFanMode(*index, "manual");
                daemon.setFanRPM(*index, n);
            } else {
                daemon.setFanMode(*index, "auto");
            }
        } else if (key.starts_with("F") && key.find("Md") != std::string::npos) {
            // A key containing "F0" means fan 0, other keys of this form fan 1. Only the value 1
            // selects manual, so "F0Md 2" returns fan 0 to auto.
            daemon.setFanMode(key.find("F0") != std::string::npos ? 0 : 1, n == 1 ? "manual" : "auto");
        } else if (key.starts_with("F") && key.find("Tg") != std::string::npos) {
            // Sets the speed alone; the mode has to come from a separate command.
            daemon.setFanRPM(key.find("F0") != std::string::npos ? 0 : 1, n);
        }
        // Anything else ("LOWP", "NICE", "TSKP" …) ends with the log line above.
    });
}

bool ThermalManager::resetRuntimeToVanilla(const std::string& reason) {
    if (hasResetRuntimeToVanilla_) return true;
    // Raised before the blocking exchange so that the apply calls and sendToDaemon refuse, and
    // lowered again only on failure. After success it stays up, which keeps them refusing for
    // good.
    isRuntimeShuttingDown_ = true;
    if (!env_.daemon.resetToVanilla()) {
        isRuntimeShuttingDown_ = false;
        print("Quillmar runtime reset to vanilla (" + reason + "): ok=false");
        return false;
    }

    heartbeatTimer_.reset();
    endAppNapActivity();
    timer_.reset();
    for (auto& cancel : cancellables_) cancel();
    cancellables_.clear();
    lastBatteryConfigSignature_.reset();
    sleep_.lastSignature.reset();
    // Moves the sleep generation on, so an answer to a send still under way no longer matches and
    // is not applied after the reset.
    ++sleep_.generation;
    sleep_.inFlightSignature.reset();
    sleep_.retrySignature.reset();
    sleep_.retryAttempt = 0;
    sleep_.retryNotBefore.reset();
    env_.keepAwake.preventDisplaySleep(false);
    env_.keepAwake.stop(false);
    env_.keepAwake.stopVirtualDisplay(false);
    // Set last, once the timers, subscriptions and keep-awake work have ended, because a later
    // call returns true at the top without repeating them.
    hasResetRuntimeToVanilla_ = true;
    print("Quillmar runtime reset to vanilla (" + reason + "): ok=true");
    return true;
}

}  // namespace quillmar::controlcore
