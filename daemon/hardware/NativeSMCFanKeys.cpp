// The fan operations of NativeSMC: mode, target speed and their readbacks.
#include <climits>
#include <cmath>
#include <cstdlib>

#include "daemon/hardware/NativeSMC.h"
#include "daemon/store/LogDatabase.h"
#include "platform/smc/SMCValueCodec.h"

namespace quillmar::hardware {
namespace {

using namespace std::chrono_literals;
using platform::kIOReturnSuccess;
using platform::SMCVal_t;
using platform::SMCValueCodec;

// How long a mode byte or the fan test lock may take to settle after a write, and how often
// it is looked at meanwhile.
constexpr auto kSettleTimeout = 500ms;
constexpr auto kSettlePollStep = 20ms;
// The thermal daemon needs this long to let go of the fans once the test lock is set.
constexpr auto kFanTestYield = 3s;
// A target within this many RPM of the last one written less than kTargetHold ago is not
// written again, so a once-a-second policy does not rewrite the SMC every tick.
constexpr int kTargetTolerance = 74;
constexpr auto kTargetHold = 5s;

// Modes 0 and 3 both count as automatic, and 1 is manual. Other bytes belong to neither group:
// readFanManual reports them as absent and returnFanToAutomatic refuses to touch them.
bool isAutomaticByte(std::uint8_t byte) {
    return byte == 0 || byte == 3;
}

// A whole non-negative number an int carries, from a decoded key; the fraction of a float
// is rounded.
std::optional<int> wholeNumber(std::optional<double> value) {
    // The upper bound is tested on the rounded value because converting a double outside the int
    // range is undefined behaviour. 2399.6 becomes 2400, while NaN, infinity and -0.3 give an
    // absent value.
    if (!value || !std::isfinite(*value) || *value < 0 || std::round(*value) > INT_MAX) return std::nullopt;
    return static_cast<int>(std::round(*value));
}

}  // namespace

std::optional<std::string> NativeSMC::fanModeKey(int fanIndex) {
    std::lock_guard lock(ioLock_);
    // Keys are four characters, so fans 0-9 are all there can be.
    if (fanIndex < 0 || fanIndex > 9) return std::nullopt;
    // Once the spelling is known, no more probing is needed and only the digit varies between
    // fans.
    if (fanModeKeyIsLower_) return fanKey(fanIndex, *fanModeKeyIsLower_ ? "md" : "Md");
    // Fan 0 tells which spelling the firmware uses for every fan.
    const auto lower = readFirmwareCheckedValue("F0md");
    if (lower.kind == SMCFirmwareReadOutcome::Kind::value) {
        fanModeKeyIsLower_ = true;
        return fanKey(fanIndex, "md");
    }
    // A failed read says nothing about the spelling, so nothing is remembered and the next call
    // probes again. Trying "F0Md" here could settle on an answer the firmware never gave.
    if (lower.kind == SMCFirmwareReadOutcome::Kind::failure) return std::nullopt;
    if (readFirmwareCheckedValue("F0Md").hasValue()) {
        fanModeKeyIsLower_ = false;
        return fanKey(fanIndex, "Md");
    }
    return std::nullopt;
}

// Polls until keepWaiting rejects the byte or the settle time runs out. The byte is tested before
// the clock, so a mode that arrives on the last look still counts as settled. An empty result
// means the key could not be resolved or read, which callers must tell apart from a timeout.
NativeSMC::ModeWait NativeSMC::waitForFanMode(int fanIndex, const std::function<bool(std::uint8_t)>& keepWaiting) {
    const auto deadline = options_.clock->uptime() + kSettleTimeout;
    for (;;) {
        const auto key = fanModeKey(fanIndex);
        if (!key) return {};
        const auto outcome = readFirmwareCheckedValue(*key);
        if (!outcome.hasValue()) return {};
        const std::uint8_t byte = outcome.value.bytes[0];
        if (!keepWaiting(byte)) return {byte, false};
        const auto now = options_.clock->uptime();
        if (now >= deadline) return {byte, true};
        // The last sleep is cut to the time left: with 7 ms remaining it asks for 7 ms, not 20, so
        // one more read happens close to the deadline.
        sleepFor(std::chrono::duration_cast<std::chrono::microseconds>(
            std::min<platform::Clock::Duration>(deadline - now, kSettlePollStep)));
    }
}

// An empty cache entry or an unreadable mode equals neither true nor false, so both lead to the
// full path. The hardware check matters because setFanRPM can make a fan manual without updating
// lastFanMode_.
bool NativeSMC::setFanMode(int fanIndex, bool manual) {
    std::optional<bool> cached;
    {
        std::lock_guard lock(stateLock_);
        if (auto found = lastFanMode_.find(fanIndex); found != lastFanMode_.end()) cached = found->second;
    }
    // The cache only shortens a request that the hardware confirms right now.
    if (cached == manual && readFanManual(fanIndex) == manual) {
        // Manual needs nothing more. Automatic still has to release the test lock, which may be
        // set although the mode byte already reads automatic.
        return manual ? true : shortcutReturnToAutomatic(fanIndex);
    }
    log("Setting Fan " + std::to_string(fanIndex) + " mode to " + (manual ? "Manual" : "Auto") + "...");
    return manual ? takeFanToManual(fanIndex) : returnFanToAutomatic(fanIndex);
}

// For a fan whose mode byte already reads automatic, so neither the mode nor the target is
// written. The mode is checked again after the lock is released, and the target record is dropped
// so that the next setFanRPM cannot skip its write on old data.
bool NativeSMC::shortcutReturnToAutomatic(int fanIndex) {
    if (!resetFanControl()) return recordFanRestoreFailure(fanIndex, "release_fan_test_lock", std::nullopt);
    const auto wait = waitForFanMode(fanIndex, [](std::uint8_t byte) { return byte == 1; });
    if (!wait.byte || wait.timedOut || !isAutomaticByte(*wait.byte)) {
        return recordFanRestoreFailure(fanIndex, "verify_auto_mode", std::nullopt);
    }
    std::lock_guard lock(stateLock_);
    lastFanRPM_.erase(fanIndex);
    return true;
}

// The order matters: leave manual mode, release the test lock, confirm the mode, then clear the
// old target. The caches change last, so a failure at an earlier stage leaves them alone and the
// next request is judged against the hardware again.
bool NativeSMC::returnFanToAutomatic(int fanIndex) {
    const auto key = fanModeKey(fanIndex);
    if (!key) return recordFanRestoreFailure(fanIndex, "resolve_mode_key", std::nullopt);
    auto mode = readFirmwareCheckedValue(*key);
    if (!mode.hasValue()) return recordFanRestoreFailure(fanIndex, "read_mode", std::nullopt);

    const std::uint8_t byte = mode.value.bytes[0];
    if (byte == 1) {
        mode.value.bytes[0] = 0;
        if (!writeWithRetry(mode.value, 10, 50'000)) {
            return recordFanRestoreFailure(fanIndex, "write_auto_mode", std::nullopt);
        }
    } else if (!isAutomaticByte(byte)) {
        // A mode with unknown meaning is left untouched and recorded with its byte, the one stage
        // that passes an observed mode.
        return recordFanRestoreFailure(fanIndex, "unsupported_mode", byte);
    }
    if (!resetFanControl()) return recordFanRestoreFailure(fanIndex, "release_fan_test_lock", std::nullopt);
    const auto wait = waitForFanMode(fanIndex, [](std::uint8_t current) { return current == 1; });
    if (!wait.byte || wait.timedOut || !isAutomaticByte(*wait.byte)) {
        return recordFanRestoreFailure(fanIndex, "verify_auto_mode", std::nullopt);
    }

    // A target left behind would be picked up again the next time the fan goes manual.
    auto target = SMCVal_t::fresh(fanKey(fanIndex, "Tg"));
    // By now the fan is confirmed automatic, so trouble with clearing the target does not turn the
    // result into a failure.
    if (platform::IOReturn result = read(target); result != kIOReturnSuccess) {
        log(smcError("read", target.key, result));
    } else if (target.dataSize > 0) {
        std::fill_n(target.bytes.begin(), 4, 0);
        writeWithRetry(target, 10, 50'000);
    }
    std::lock_guard lock(stateLock_);
    lastFanMode_[fanIndex] = false;
    lastFanRPM_.erase(fanIndex);
    return true;
}

bool NativeSMC::takeFanToManual(int fanIndex) {
    if (!unlockFanControl(fanIndex)) return false;
    // Waits while the byte still reads automatic, since an accepted write may take a moment to
    // show. Only a 1 within the settle time counts as manual; another byte ends the wait and
    // fails.
    const auto wait = waitForFanMode(fanIndex, isAutomaticByte);
    if (wait.byte != std::optional<std::uint8_t>(1) || wait.timedOut) return false;
    std::lock_guard lock(stateLock_);
    lastFanMode_[fanIndex] = true;
    return true;
}

// Tries a single direct write first, then the Ftst test lock followed by repeated mode writes.
// True means a mode write was accepted, not that the mode was seen to change; takeFanToManual does
// that check itself.
bool NativeSMC::unlockFanControl(int fanId) {
    const std::string fan = std::to_string(fanId);
    log("Attempting to unlock fan control for Fan " + fan + "...");
    auto mode = manualModeValue(fanId);
    if (!mode) return false;
    if (write(*mode) == kIOReturnSuccess) {
        log("Direct mode write succeeded for Fan " + fan);
        return true;
    }

    // The thermal daemon holds the fans; the test lock makes it let go.
    log("Direct write failed, trying Ftst unlock...");
    auto testLock = SMCVal_t::fresh("Ftst");
    // read reports success with size 0 for a key the machine lacks, so the size has to be tested
    // as well.
    if (read(testLock) != kIOReturnSuccess || testLock.dataSize == 0) {
        log("Ftst key not available");
        return false;
    }
    // With the lock already set, the three-second yield is skipped and fewer tries are made: 20 at
    // 100 ms apart is about 2 seconds of waiting, against about 30 seconds for the 300 tries after
    // a fresh lock.
    if (testLock.bytes[0] == 1) {
        log("Ftst already set, retrying mode write...");
        return retryModeWrite(fanId, 20);
    }
    testLock.bytes[0] = 1;
    if (!writeWithRetry(testLock, 100, 50'000, RetryWait::yieldsToUrgentRequests)) {
        log("Failed to write Ftst");
        return false;
    }
    log("Ftst set, waiting 3s for thermalmonitord to yield...");
    // The wait can be cut short because a safety request must not be held up behind an ordinary
    // unlock.
    if (!sleepUnlessUrgent(kFanTestYield)) {
        log("Fan " + fan + " unlock given up: a safety request is waiting for the fans");
        return false;
    }
    return retryModeWrite(fanId, 300);
}

// Reads the key first so that the value carries the type and size the firmware reported. Nothing
// is written here; the callers send it.
std::optional<SMCVal_t> NativeSMC::manualModeValue(int fanId) {
    const auto key = fanModeKey(fanId);
    if (!key) return std::nullopt;
    auto mode = SMCVal_t::fresh(*key);
    if (platform::IOReturn result = read(mode); result != kIOReturnSuccess) {
        log(smcError("read", *key, result));
        return std::nullopt;
    }
    mode.bytes[0] = 1;
    return mode;
}

bool NativeSMC::retryModeWrite(int fanId, int maxAttempts) {
    const auto mode = manualModeValue(fanId);
    if (!mode) return false;
    // The wait between attempts gives way to urgent fan requests, so false can also mean the
    // retries were abandoned early.
    const bool written = writeWithRetry(*mode, maxAttempts, 100'000, RetryWait::yieldsToUrgentRequests);
    if (written) log("Fan " + std::to_string(fanId) + " mode set to Manual successfully");
    return written;
}

// True means the lock is known to be clear: the key does not exist, already reads 0, or was seen
// to return to 0 after the write. Values other than 0 and 1 are not overwritten and count as
// failure.
bool NativeSMC::resetFanControl() {
    auto testLock = readFirmwareCheckedValue("Ftst");
    if (testLock.kind == SMCFirmwareReadOutcome::Kind::keyNotFound) return true;
    if (testLock.kind == SMCFirmwareReadOutcome::Kind::failure) return false;
    if (testLock.value.bytes[0] != 1) return testLock.value.bytes[0] == 0;

    testLock.value.bytes[0] = 0;
    if (!writeWithRetry(testLock.value, 10, 50'000)) return false;
    // An accepted write is not enough, because the fans stay under the test lock until the key
    // itself reads 0.
    const auto deadline = options_.clock->uptime() + kSettleTimeout;
    for (;;) {
        const auto current = readFirmwareCheckedValue("Ftst");
        if (!current.hasValue()) return false;
        if (current.value.bytes[0] == 0) return true;
        if (current.value.bytes[0] != 1) return false;
        const auto now = options_.clock->uptime();
        if (now >= deadline) return false;
        sleepFor(std::chrono::duration_cast<std::chrono::microseconds>(
            std::min<platform::Clock::Duration>(deadline - now, kSettlePollStep)));
    }
}

// The constant false lets callers report and fail in one return statement. The stage name goes
// into both the event and its snapshot, which shows how far the return got.
bool NativeSMC::recordFanRestoreFailure(int fanIndex, const std::string& stage,
                                        std::optional<std::uint8_t> observedMode) {
    nlohmann::json snapshot = {{"fan_index", fanIndex}, {"expected_manual", false}, {"stage", stage}};
    if (observedMode) snapshot["observed_mode"] = *observedMode;
    eventLog_.recordDecisionEvent("fan.restore_auto.detail", stage, snapshot, "restore_auto", "failed",
                                  "팬 자동 제어 복귀 단계가 실패했습니다.");
    return false;
}

bool NativeSMC::setFanRPM(int fanIndex, int rpm) {
    const std::string fan = std::to_string(fanIndex);
    if (rpm < 0) {
        log("Refusing Fan " + fan + " RPM " + std::to_string(rpm) + ": a speed cannot be negative");
        return false;
    }
    std::optional<TargetRecord> last;
    {
        std::lock_guard lock(stateLock_);
        if (auto found = lastFanRPM_.find(fanIndex); found != lastFanRPM_.end()) last = found->second;
    }
    // Compares with the speed last written, not last requested, and a skipped call leaves the
    // record alone. After writing 3000, 3074 may be skipped but 3075 is written, so a slow climb
    // cannot creep past the tolerance unnoticed.
    if (last && std::abs(last->rpm - rpm) <= kTargetTolerance) {
        const auto current = readFanTargetRPM(fanIndex);
        // The machine still holds what the last write left (rounded or not): nothing would change.
        if (current && last->readBack == current) return true;
        // Covers a target that no longer reads as it did after the write. It is accepted only
        // while the record is under five seconds old and the present target is itself within
        // tolerance of the request.
        if (options_.clock->now() - last->at < kTargetHold && current && std::abs(*current - rpm) <= kTargetTolerance)
            return true;
    }

    log("Setting Fan " + fan + " RPM to " + std::to_string(rpm) + "...");
    // Starting over with the capped speed lets the cache match, since the record holds the capped
    // value. With a maximum of 6000, a repeated request for 7000 misses the record at first, then
    // matches it as 6000.
    if (const auto maximum = readFanRange(fanIndex).maximumRPM; maximum && *maximum < rpm) {
        return setFanRPM(fanIndex, static_cast<int>(*maximum));
    }

    const auto key = fanModeKey(fanIndex);
    if (!key) return false;
    auto mode = SMCVal_t::fresh(*key);
    if (read(mode) != kIOReturnSuccess) {
        log("Error reading fan mode");
        return false;
    }
    // A target is written only once the fan is manual or a manual mode write has been accepted.
    if (mode.bytes[0] != 1 && !unlockFanControl(fanIndex)) return false;

    auto target = SMCVal_t::fresh(fanKey(fanIndex, "Tg"));
    if (read(target) != kIOReturnSuccess) {
        log("Error reading fan target value");
        return false;
    }
    log("F" + fan + "Tg dataType=" + target.dataType + ", dataSize=" + std::to_string(target.dataSize));
    // Only the speed types are written; writing back what was read would report success for
    // a speed that was never set.
    const bool speedType = target.dataType == "flt " || target.dataType == "fpe2";
    if (!speedType || !SMCValueCodec::encode(target.dataType, rpm, target.bytes)) {
        log("F" + fan + "Tg cannot hold " + std::to_string(rpm) + " RPM as type " + target.dataType);
        return false;
    }
    if (!writeWithRetry(target, 10, 50'000)) return false;
    // Read before the state lock is taken, as that lock must not be held across a kernel call. If
    // the readback is absent, the write still counts and later calls rely on the time and
    // tolerance check.
    const auto readBack = readFanTargetRPM(fanIndex);
    std::lock_guard lock(stateLock_);
    lastFanRPM_[fanIndex] = {rpm, options_.clock->now(), readBack};
    return true;
}

std::optional<bool> NativeSMC::readFanManual(int fanIndex) {
    const auto key = fanModeKey(fanIndex);
    if (!key) return std::nullopt;
    const auto outcome = readFirmwareCheckedValue(*key);
    if (!outcome.hasValue()) return std::nullopt;
    const std::uint8_t byte = outcome.value.bytes[0];
    if (isAutomaticByte(byte)) return false;
    if (byte == 1) return true;
    return std::nullopt;
}

// Accepts integer types as well as the two speed types setFanRPM writes, so a target can be
// readable on a machine where setting it is refused.
std::optional<int> NativeSMC::readFanTargetRPM(int fanIndex) {
    auto target = SMCVal_t::fresh(fanKey(fanIndex, "Tg"));
    if (read(target) != kIOReturnSuccess || target.dataSize == 0) return std::nullopt;
    const auto& type = target.dataType;
    if (type != "flt " && type != "fpe2" && type != "ui8 " && type != "ui16" && type != "ui32") return std::nullopt;
    return wholeNumber(SMCValueCodec::decode(type, target.bytes.data(), target.dataSize));
}

std::optional<int> NativeSMC::readFanCount() {
    const auto outcome = readFirmwareCheckedValue("FNum");
    if (!outcome.hasValue()) return std::nullopt;
    const auto& value = outcome.value;
    // Only integer types are accepted as a count; another type gives an absent value, not a guess.
    if (value.dataType != "ui8 " && value.dataType != "ui16" && value.dataType != "ui32") return std::nullopt;
    return wholeNumber(SMCValueCodec::decode(value.dataType, value.bytes.data(), value.dataSize));
}

}  // namespace quillmar::hardware
