/*
 * Reads and writes SMC keys for fan and battery control over one connection that is opened on
 * demand and reopened with a growing delay after failures. Struct calls and connection state are
 * serialised by ioLock_. Battery writes read the key first to learn its size, then go through
 * writeWithRetry, which stops early when the service refuses the key. Urgent fan requests are
 * counted, and a retry loop that allows it gives up its wait as soon as one arrives, so that the
 * urgent caller is not held up.
 */
#include "daemon/hardware/NativeSMC.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace quillmar::hardware {
namespace {

using platform::IOReturn;
using platform::kIOReturnSuccess;
using platform::SMCKeyData_t;
using platform::SMCVal_t;

bool isPlainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

NativeSMC::NativeSMC(platform::SMCService& service, store::LogDatabase& eventLog)
    : NativeSMC(service, eventLog, Options{}) {}

NativeSMC::NativeSMC(platform::SMCService& service, store::LogDatabase& eventLog, Options options)
    : service_(service), eventLog_(eventLog), options_(std::move(options)), reopenDelay_(options_.reopenInitialDelay) {
    std::lock_guard lock(ioLock_);
    openConnection();
}

NativeSMC::~NativeSMC() = default;

// The caller must hold ioLock_, because this replaces conn_ and the back-off state. It doesn't
// check the back-off itself; callers compare the clock with nextOpenAttempt_ first.
void NativeSMC::openConnection() {
    auto result = service_.open();
    if (result.connection) {
        conn_ = std::move(result.connection);
        nextOpenAttempt_.reset();
        reopenDelay_ = options_.reopenInitialDelay;
        serviceAbsent_ = false;
        log("Successfully connected to AppleSMC.");
        return;
    }
    // A machine without an SMC says so once; another failure, each time it is tried (the
    // back-off keeps that to a line a minute at most).
    const bool absent = result.status == platform::SMCService::OpenStatus::serviceNotFound;
    if (!absent)
        log("Failed to open connection");
    else if (!serviceAbsent_.exchange(true))
        log("AppleSMC service not found: this machine has no SMC, so there are no fans to control");
    // The current delay is used before it is doubled, so the first retry waits reopenInitialDelay.
    // The clock is read after the open, so a slow attempt doesn't eat into the wait.
    nextOpenAttempt_ = options_.clock->uptime() + reopenDelay_;
    reopenDelay_ = std::min(reopenDelay_ * 2, options_.reopenMaximumDelay);
}

bool NativeSMC::hardwareAbsent() {
    std::lock_guard lock(ioLock_);
    // A later call may open it: the hardware may have come since.
    if (!conn_ && (!nextOpenAttempt_ || options_.clock->uptime() >= *nextOpenAttempt_)) openConnection();
    return !conn_ && serviceAbsent_;
}

// Asks about the mode key in both spellings and then the target key, and returns the first reason
// found. For fan 0 these are F0md, F0Md and F0Tg.
std::optional<std::string> NativeSMC::fanWriteRefusal(int fanIndex) {
    for (const char* suffix : {"md", "Md", "Tg"}) {
        if (auto refusal = service_.writeRefusal(fanKey(fanIndex, suffix))) return refusal->reason;
    }
    return std::nullopt;
}

std::optional<std::string> NativeSMC::chargeLimitRefusal() {
    if (auto refusal = service_.writeRefusal("BCLM")) return refusal->reason;
    return std::nullopt;
}

bool NativeSMC::isConnected() const {
    std::lock_guard lock(ioLock_);
    return conn_ != nullptr;
}

void NativeSMC::log(const std::string& message) const {
    options_.console->log("NativeSMC", message);
}

void NativeSMC::sleepFor(std::chrono::microseconds duration) const {
    if (duration <= std::chrono::microseconds::zero()) return;
    if (options_.sleep) {
        options_.sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void NativeSMC::beginUrgentFanRequest() {
    {
        // The count changes under the lock the waiter holds while testing it. Otherwise the
        // increment and notify could fall between its test and its wait, and it would sleep the
        // full duration.
        std::lock_guard lock(urgentLock_);
        urgentFanRequests_.fetch_add(1);
    }
    urgentArrived_.notify_all();
}

void NativeSMC::endUrgentFanRequest() {
    urgentFanRequests_.fetch_sub(1);
}

// Returns true only if no urgent request is pending once the wait is over. With a sleep hook set
// the wait can't be cut short; the count is just checked before and after.
bool NativeSMC::sleepUnlessUrgent(std::chrono::microseconds duration) const {
    if (urgentFanRequests_.load() > 0) return false;
    if (options_.sleep) {
        sleepFor(duration);
    } else if (duration > std::chrono::microseconds::zero()) {
        std::unique_lock lock(urgentLock_);
        urgentArrived_.wait_for(lock, duration, [&] { return urgentFanRequests_.load() > 0; });
    }
    return urgentFanRequests_.load() == 0;
}

std::string NativeSMC::fanKey(int fanIndex, const char* suffix) {
    return "F" + std::to_string(fanIndex) + suffix;
}

std::string NativeSMC::hexResult(IOReturn result) {
    char buffer[16];
    // Negative codes print as a sign and magnitude, so -255 gives "-FF". Widening first keeps the
    // negation from overflowing on the lowest value.
    const auto magnitude = static_cast<unsigned long long>(result < 0 ? -static_cast<long long>(result) : result);
    std::snprintf(buffer, sizeof buffer, "%s%llX", result < 0 ? "-" : "", magnitude);
    return buffer;
}

std::string NativeSMC::hexByte(std::uint8_t byte, bool twoDigits) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, twoDigits ? "%02X" : "%X", static_cast<unsigned>(byte));
    return buffer;
}

std::string NativeSMC::smcError(const std::string& operation, const std::string& key, IOReturn result) {
    std::string text = platform::machErrorString(result);
    if (!isPlainAscii(text)) text = "unknown error";
    return "[" + key + "] " + operation + " failed: " + text + " (0x" + hexResult(result) + ")";
}

IOReturn NativeSMC::call(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) {
    std::lock_guard lock(ioLock_);
    // The open and the call share one lock, so no other thread can act on a half-changed
    // connection. During the back-off the call fails at once with kIOReturnNotOpen.
    if (!conn_ && (!nextOpenAttempt_ || options_.clock->uptime() >= *nextOpenAttempt_)) openConnection();
    if (!conn_) return platform::kIOReturnNotOpen;
    return conn_->callStructMethod(selector, input, output);
}

IOReturn NativeSMC::read(SMCVal_t& value) {
    return client_.readKey(value);
}

IOReturn NativeSMC::write(const SMCVal_t& value) {
    return client_.writeKey(value);
}

SMCFirmwareReadOutcome NativeSMC::readFirmwareCheckedValue(const std::string& key) {
    const auto read = client_.read(key);
    if (read.failedStep == platform::SMCKeyClient::Step::none) {
        SMCVal_t value{key, read.dataSize, read.dataType, read.bytes};
        return SMCFirmwareReadOutcome::of(std::move(value));
    }
    if (read.keyNotFound()) return SMCFirmwareReadOutcome::keyNotFound();
    const std::string call = read.failedStep == platform::SMCKeyClient::Step::keyInfo ? "read key info" : "read bytes";
    // No SMC open: the open said why (once for a machine without one, at most once a minute
    // otherwise); every read until it opens would only repeat it, several times a second.
    if (read.kernelResult == platform::kIOReturnNotOpen && !isConnected()) return SMCFirmwareReadOutcome::failure();
    // A kernel error means the call itself failed; otherwise the call went through and the
    // firmware's own result byte is the one to report.
    if (read.kernelResult != kIOReturnSuccess) {
        log("[" + key + "] " + call + " transport failed: 0x" + hexResult(read.kernelResult));
    } else {
        log("[" + key + "] " + call + " firmware failed: 0x" + hexByte(read.firmwareResult));
    }
    return SMCFirmwareReadOutcome::failure();
}

std::optional<double> NativeSMC::getValue(const std::string& key) {
    return client_.readValue(key);
}

platform::SMCFanRange NativeSMC::readFanRange(int fanIndex) {
    return client_.readFanRange(fanIndex);
}

std::optional<std::uint8_t> NativeSMC::readFirstByte(const std::string& key) {
    auto value = SMCVal_t::fresh(key);
    if (read(value) != kIOReturnSuccess || value.dataSize == 0) return std::nullopt;
    return value.bytes[0];
}

bool NativeSMC::writeBytes(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    auto value = SMCVal_t::fresh(key);
    if (read(value) != kIOReturnSuccess || value.dataSize == 0) {
        log(key + " is not available for battery control");
        return false;
    }
    // The copy is bounded by the input, the buffer and the key's size. Giving one byte to a
    // four-byte key changes the first and writes the other three back as they were read.
    const std::size_t count = std::min({bytes.size(), value.bytes.size(), static_cast<std::size_t>(value.dataSize)});
    std::copy_n(bytes.begin(), count, value.bytes.begin());
    return writeWithRetry(value, 10, 50'000);
}

bool NativeSMC::keyBytesEqual(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    auto value = SMCVal_t::fresh(key);
    if (read(value) != kIOReturnSuccess || value.dataSize == 0) return false;
    const std::size_t count = std::min({bytes.size(), value.bytes.size(), static_cast<std::size_t>(value.dataSize)});
    // Only the shared prefix is compared, so one byte can match a longer key. Empty input is never
    // equal.
    return count >= 1 &&
           std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), value.bytes.begin());
}

bool NativeSMC::writeWithRetry(const SMCVal_t& value, int maxAttempts, std::uint32_t delayMicros, RetryWait wait) {
    // This is the error reported if maxAttempts is below 1 and no write is made.
    IOReturn last = platform::kIOReturnError;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        last = write(value);
        if (last == kIOReturnSuccess) return true;
        // Leaves before the refusal check and the wait, so ten attempts have at most nine waits:
        // 450 ms in all at 50,000 microseconds each.
        if (attempt == maxAttempts) break;
        // The machine said no and why: asking again gets the same answer.
        if (const auto refusal = service_.writeRefusal(value.key)) {
            log("[" + value.key + "] refused: " + refusal->reason);
            return false;
        }
        if (wait == RetryWait::always) {
            sleepFor(std::chrono::microseconds(delayMicros));
        } else if (!sleepUnlessUrgent(std::chrono::microseconds(delayMicros))) {
            log("[" + value.key + "] retries given up: a safety request is waiting for the fans");
            return false;
        }
    }
    log(smcError("write", value.key, last));
    return false;
}

}  // namespace quillmar::hardware
