/*
 * Simulates an SMC in memory: setters log each write under its key and then update the state that
 * the read-backs report. Fan writes go through record(), which logs the attempt and decides
 * whether it succeeds, using up failures a case has queued with failNextWrites. A refused fan
 * write stays in the log but leaves the stored mode or target alone, so later reads show the
 * earlier value.
 */
#include "daemon/selftest/VirtualSMCSandbox.h"

#include <algorithm>
#include <cstdio>

namespace quillmar::selftest {
namespace {

std::string fanKey(int fanIndex, const char* suffix) {
    return "F" + std::to_string(fanIndex) + suffix;
}

}  // namespace

// Takes the lock itself, so the fan setters call it outside their own guarded blocks. With two
// failures queued for F0Md, the first write fails and leaves one, the second fails and removes the
// entry, and the third succeeds.
bool VirtualSMCSandbox::record(const std::string& key, const std::string& value, const std::string& note) {
    std::lock_guard guard(lock);
    int pending = 0;
    if (const auto found = failedWriteCounts.find(key); found != failedWriteCounts.end()) pending = found->second;
    const bool success = pending < 1;
    if (!success) {
        if (pending == 1) {
            failedWriteCounts.erase(key);
        } else {
            failedWriteCounts[key] = pending - 1;
        }
    }
    // Failed attempts are logged too, with the injected-failure note in place of the caller's
    // note.
    writeLog.push_back({key, value, success, success ? note : kInjectedFailure});
    return success;
}

void VirtualSMCSandbox::failNextWrites(const std::string& key, int count) {
    std::lock_guard guard(lock);
    // Adds to failures already queued: 2 and then 3 make 5. A count of zero or less still queues
    // one.
    failedWriteCounts[key] += std::max(count, 1);
}

// Returns copies in the order written, so a case can examine them while further writes arrive.
std::vector<VirtualSMCWrite> VirtualSMCSandbox::writes(const std::string& key) {
    std::lock_guard guard(lock);
    std::vector<VirtualSMCWrite> matching;
    for (const auto& write : writeLog) {
        if (write.key == key) matching.push_back(write);
    }
    return matching;
}

bool VirtualSMCSandbox::setFanMode(int fanIndex, bool manual) {
    // A refused mode write ends here: the stored mode stays and the test mode is not touched. For
    // fan 0, going manual logs one F0Md write, while going back to automatic logs F0Md and then
    // Ftst.
    if (!record(fanKey(fanIndex, "Md"), manual ? "manual" : "auto", "ok")) return false;
    {
        std::lock_guard guard(lock);
        fanModes[fanIndex] = manual;
    }
    if (manual) return true;
    // Releasing the forced-fan test mode is part of handing a fan back; when it fails the
    // fan may still be held, so the whole operation fails although the mode is stored.
    return record("Ftst", "0", "ok");
}

// Out-of-range speeds are reported, not refused. A target of -100 for fan 0 adds an unsafe event,
// is logged under F0Tg with the unsafe note and, unless a failure is queued, becomes the stored
// target. Zero and exactly maxFanRPM count as in range.
bool VirtualSMCSandbox::setFanRPM(int fanIndex, int rpm) {
    const std::string key = fanKey(fanIndex, "Tg");
    std::string note = "ok";
    if (rpm < 0) {
        note = kUnsafeNegative;
    } else if (rpm > maxFanRPM) {
        note = kUnsafeOverMax;
    }
    if (note != "ok") {
        std::lock_guard guard(lock);
        // Recorded before the write is tried, so the event remains even when an injected failure
        // replaces the note in the write log.
        unsafeEvents.push_back(key + " " + note + ": " + std::to_string(rpm));
    }
    if (!record(key, std::to_string(rpm), note)) return false;
    std::lock_guard guard(lock);
    fanTargetRPMs[fanIndex] = rpm;
    return true;
}

bool VirtualSMCSandbox::setBatteryChargeLimit(int percent) {
    // Both the logged value and the kept one are the clamped limit: 0 becomes 1 and 150 becomes
    // 100. The caller is not told of the change.
    const int clamped = std::clamp(percent, 1, 100);
    return recordAndKeep("BCLM", std::to_string(clamped), batteryLimit, clamped);
}

bool VirtualSMCSandbox::setChargingEnabled(bool enabled) {
    return recordAndKeep("CHTE", enabled ? "00000000" : "01000000", chargingEnabled, enabled);
}

bool VirtualSMCSandbox::setAdapterDischargeEnabled(bool enabled) {
    return recordAndKeep("CHIE", enabled ? "08" : "00", adapterDischargeEnabled, enabled);
}

bool VirtualSMCSandbox::setChargeIndicator(std::uint8_t code) {
    // Two hexadecimal digits and the terminator fit exactly: code 3 gives "03" and 255 gives "FF".
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code));
    // Only code 3 counts as green; the flag kept for other codes is false.
    return recordAndKeep("ACLC", text, chargeIndicatorGreen, code == 3);
}

bool VirtualSMCSandbox::setChargeInhibit(bool inhibit) {
    return recordAndKeep("CH0B", inhibit ? "0x02" : "0x00", chargeInhibit, inhibit);
}

std::optional<bool> VirtualSMCSandbox::readChargingEnabled() {
    // Availability is checked before the override, so a forced answer does not show while
    // read-back is switched off.
    if (!chargingReadbackAvailable) return std::nullopt;
    return overrideReadChargingEnabled ? *overrideReadChargingEnabled : chargingEnabled;
}

std::optional<bool> VirtualSMCSandbox::readAdapterDischargeEnabled() {
    if (!adapterDischargeReadbackAvailable) return std::nullopt;
    return adapterDischargeEnabled;
}

std::optional<int> VirtualSMCSandbox::readFanCount() {
    if (!fanCountReadbackAvailable) return std::nullopt;
    return fanCount;
}

platform::SMCFanRange VirtualSMCSandbox::readFanRange(int) {
    return {minFanRPM, maxFanRPM};
}

std::optional<bool> VirtualSMCSandbox::readFanManual(int fanIndex) {
    // A raw mode set for this fan takes precedence over the mode stored by setFanMode, which lets
    // a read-back disagree with the last write. Raw 3 reads as automatic, raw 1 as manual and raw
    // 2 as no answer.
    if (const auto raw = fanModeRawReadbacks.find(fanIndex); raw != fanModeRawReadbacks.end()) {
        // Decoded as the hardware client decodes the mode byte: anything it does not know is
        // no answer, so a caller fails closed instead of guessing.
        switch (raw->second) {
            case 0:
            case 3:
                return false;
            case 1:
                return true;
            default:
                return std::nullopt;
        }
    }
    const auto mode = fanModes.find(fanIndex);
    // A fan whose mode was never written reads as automatic, not as unknown.
    return mode != fanModes.end() ? mode->second : false;
}

std::optional<int> VirtualSMCSandbox::readFanTargetRPM(int fanIndex) {
    const auto target = fanTargetRPMs.find(fanIndex);
    // A fan without a stored target reads 0, so a caller cannot tell it from one set to 0.
    return target != fanTargetRPMs.end() ? target->second : 0;
}

// Sets up a starting state directly: nothing is logged and no queued failure is used up, so write
// counts in a case are not disturbed. The limit is clamped to 1-100 as in setBatteryChargeLimit.
void VirtualSMCSandbox::setBatteryState(int limit, const hardware::ChargeSwitches& switches) {
    std::lock_guard guard(lock);
    batteryLimit = std::clamp(limit, 1, 100);
    chargingEnabled = switches.chargingEnabled;
    adapterDischargeEnabled = switches.adapterDischarge;
}

// Has an answer in every case, unlike the charging, discharge and fan-count read-backs, which can
// be switched off.
std::optional<int> VirtualSMCSandbox::readBatteryChargeLimit() {
    return batteryLimit;
}

}  // namespace quillmar::selftest
