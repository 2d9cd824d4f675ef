#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/SMCControlling.h"
#include "daemon/hardware/SMCFirmwareReadOutcome.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/smc/SMCService.h"
#include "platform/smc/SMCVal_t.h"

namespace quillmar::store {
class LogDatabase;
}

namespace quillmar::hardware {

// The daemon's SMC: the platform's key client over a connection that is reopened after a
// failure, retried writes, and on top of them the fan and battery key operations. Kernel and firmware failures never
// throw; they come back as result codes, absent values or false, with one "NativeSMC: " console line where the failure
// matters.
class NativeSMC final : public SMCControlling {
public:
    using Sleep = std::function<void(std::chrono::microseconds)>;

    struct Options {
        // Uptime bounds the waits on hardware state; dates stamp the target-speed cache.
        const platform::Clock* clock = &platform::SystemClock::shared();
        Sleep sleep;  // empty: the calling thread really sleeps
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
        // A failed open is tried again by later calls, this long after the first failure and
        // twice as long after each further one, up to the maximum.
        std::chrono::milliseconds reopenInitialDelay{1000};
        std::chrono::milliseconds reopenMaximumDelay{60'000};
        // The machine's drivers may round a fan target (a pwm fan's levels): a write they took
        // is the fan's target, whatever it reads back.
        bool roundedFanTargets = false;
    };

    // Opens the SMC at once. `service` and `eventLog` (where a failed return of a fan to
    // automatic control is recorded) must outlive this.
    NativeSMC(platform::SMCService& service, store::LogDatabase& eventLog);
    NativeSMC(platform::SMCService& service, store::LogDatabase& eventLog, Options options);
    ~NativeSMC() override;
    NativeSMC(const NativeSMC&) = delete;
    NativeSMC& operator=(const NativeSMC&) = delete;

    // --- SMCControlling
    bool setFanMode(int fanIndex, bool manual) override;
    bool setFanRPM(int fanIndex, int rpm) override;
    bool setBatteryChargeLimit(int percent) override;
    bool setChargingEnabled(bool enabled) override;
    bool setAdapterDischargeEnabled(bool enabled) override;
    bool setChargeIndicator(std::uint8_t code) override;
    std::optional<bool> readChargingEnabled() override;
    std::optional<bool> readAdapterDischargeEnabled() override;
    std::optional<bool> readFanManual(int fanIndex) override;
    std::optional<int> readFanTargetRPM(int fanIndex) override;
    std::optional<int> readFanCount() override;
    platform::SMCFanRange readFanRange(int fanIndex) override;
    bool hardwareAbsent() override;
    std::optional<std::string> fanWriteRefusal(int fanIndex) override;
    std::optional<std::string> chargeLimitRefusal() override;
    bool takesRoundedFanTargets() const override { return options_.roundedFanTargets; }
    void beginUrgentFanRequest() override;
    void endUrgentFanRequest() override;

    // --- Client core

    // Reads and decodes a key; absent when the read fails, the key does not exist, its type
    // is not one the client decodes, or all 32 bytes are zero (except the fan mode keys,
    // whose zero means automatic).
    std::optional<double> getValue(const std::string& key);
    // Key information, then the bytes. The firmware verdict is not looked at: a key that does
    // not exist reads as success with dataSize 0.
    platform::IOReturn read(platform::SMCVal_t& value);
    // 0 only when both the kernel call and the firmware accepted the bytes.
    platform::IOReturn write(const platform::SMCVal_t& value);
    // One structure-method call of the user client.
    platform::IOReturn call(std::uint32_t selector, const platform::SMCKeyData_t& input,
                            platform::SMCKeyData_t& output);
    SMCFirmwareReadOutcome readFirmwareCheckedValue(const std::string& key);
    std::optional<std::uint8_t> readFirstByte(const std::string& key);
    // Replaces the key's leading bytes (no more than it holds) and writes it back with retries.
    bool writeBytes(const std::string& key, const std::vector<std::uint8_t>& bytes);
    bool keyBytesEqual(const std::string& key, const std::vector<std::uint8_t>& bytes);
    // How a retried write waits between attempts: always, or (the fan unlock) only while no
    // safety request waits for the fans.
    enum class RetryWait { always, yieldsToUrgentRequests };
    bool writeWithRetry(const platform::SMCVal_t& value, int maxAttempts, std::uint32_t delayMicros,
                        RetryWait wait = RetryWait::always);
    // "[KEY] write failed: <system text> (0x<result>)".
    static std::string smcError(const std::string& operation, const std::string& key, platform::IOReturn result);

    // --- Fan key internals

    // "F<n>md" or "F<n>Md", whichever this machine speaks (probed once on fan 0).
    std::optional<std::string> fanModeKey(int fanIndex);
    bool unlockFanControl(int fanId);
    bool retryModeWrite(int fanId, int maxAttempts);
    // The fan's mode key as read, set to manual; absent (and logged) when it cannot be read.
    std::optional<platform::SMCVal_t> manualModeValue(int fanId);
    // Releases the "Ftst" fan test lock.
    bool resetFanControl();
    // Records the failed stage of a return to automatic control; always false.
    bool recordFanRestoreFailure(int fanIndex, const std::string& stage, std::optional<std::uint8_t> observedMode);

    // Whether a connection to the SMC is open now.
    bool isConnected() const;

private:
    // What the key client speaks through: every call goes through `call`, so the reopening
    // applies to each one.
    class GuardedConnection final : public platform::SMCConnection {
    public:
        explicit GuardedConnection(NativeSMC& owner) : owner_(owner) {}
        platform::IOReturn callStructMethod(std::uint32_t selector, const platform::SMCKeyData_t& input,
                                            platform::SMCKeyData_t& output) override {
            return owner_.call(selector, input, output);
        }

    private:
        NativeSMC& owner_;
    };

    struct TargetRecord {
        int rpm = 0;
        platform::Clock::WallTime at;
        // What the target read back right after the write: a driver that rounds (a pwm fan's
        // levels) holds this, not `rpm`, for as long as nobody else moved it.
        std::optional<int> readBack;
    };
    // How a wait on the fan mode byte ended: the last byte seen (absent when the key could
    // not be resolved or read) and whether the time ran out.
    struct ModeWait {
        std::optional<std::uint8_t> byte;
        bool timedOut = false;
    };

    void openConnection();
    void sleepFor(std::chrono::microseconds duration) const;
    // As sleepFor, but returns false at once (or as soon as one arrives) while a safety
    // request waits for the fans.
    bool sleepUnlessUrgent(std::chrono::microseconds duration) const;
    ModeWait waitForFanMode(int fanIndex, const std::function<bool(std::uint8_t)>& keepWaiting);
    bool returnFanToAutomatic(int fanIndex);
    bool shortcutReturnToAutomatic(int fanIndex);
    bool takeFanToManual(int fanIndex);
    // The first of `keys` the machine has. `reachable` is false when a key could not be read
    // at all, so whether the machine has it is unknown.
    struct KeyLookup {
        std::optional<std::string> key;
        bool reachable = true;
    };
    KeyLookup firstPresentKey(const std::vector<std::string>& keys);
    void log(const std::string& message) const;
    static std::string fanKey(int fanIndex, const char* suffix);
    // A kernel result as signed 32-bit upper-case hex ("-1FFFFD13" for 0xE00002ED).
    static std::string hexResult(platform::IOReturn result);
    // A byte in upper-case hex, without leading zeros or with exactly two digits.
    static std::string hexByte(std::uint8_t byte, bool twoDigits = false);

    platform::SMCService& service_;
    store::LogDatabase& eventLog_;
    Options options_;

    // Held around every kernel call and across the fan-key probe, whose reads take it again.
    mutable std::recursive_mutex ioLock_;
    std::unique_ptr<platform::SMCConnection> conn_;
    std::optional<platform::Clock::Duration> nextOpenAttempt_;  // uptime; absent: open now
    std::chrono::milliseconds reopenDelay_;
    std::atomic<bool> serviceAbsent_{false};  // the last open found no SMC on this machine
    std::optional<bool> fanModeKeyIsLower_;
    GuardedConnection guarded_{*this};
    platform::SMCKeyClient client_{guarded_};

    std::atomic<int> urgentFanRequests_{0};
    mutable std::mutex urgentLock_;
    mutable std::condition_variable urgentArrived_;

    // Guards the two caches only, never across a kernel call.
    mutable std::mutex stateLock_;
    std::map<int, bool> lastFanMode_;
    std::map<int, TargetRecord> lastFanRPM_;
};

}  // namespace quillmar::hardware
