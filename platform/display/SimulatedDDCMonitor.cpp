/*
 * Plays a DDC/CI monitor in memory: receive takes a host message, and reply produces the answer to
 * the last accepted question. A set changes the stored control at once, but replies show the
 * former value until the settle time has passed on the given clock. Faults can be switched on to
 * silence replies, spoil them or ignore sets. The methods share their state under one mutex.
 */
#include "platform/display/SimulatedDDCMonitor.h"

namespace quillmar::platform {
namespace {

constexpr std::uint8_t hostAddress = 0x51;
constexpr std::uint8_t displayWriteAddress = 0x6E;
constexpr std::uint8_t replyChecksumSeed = 0x50;

// The XOR starts from the destination address, which is not part of the message bytes. A read of
// control 0x10 is 51 82 01 10 AC: 6E ^ 51 ^ 82 ^ 01 ^ 10 is AC, and the last byte brings it to 0.
bool checksumHolds(const std::vector<std::uint8_t>& message) {
    std::uint8_t sum = displayWriteAddress;
    for (std::uint8_t b : message) sum ^= b;
    return sum == 0;
}

}  // namespace

SimulatedDDCMonitor::SimulatedDDCMonitor(const Clock& clock, Clock::Duration settleTime)
    : clock_(clock), settleTime_(settleTime) {}

void SimulatedDDCMonitor::setControl(std::uint8_t code, Control control) {
    std::lock_guard lock(mutex_);
    controls_[code] = control;
    // Drops a change still settling, so the new value shows in the next reply.
    settling_.erase(code);
}

std::optional<SimulatedDDCMonitor::Control> SimulatedDDCMonitor::control(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    const auto found = controls_.find(code);
    if (found == controls_.end()) return std::nullopt;
    return found->second;
}

void SimulatedDDCMonitor::setFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

bool SimulatedDDCMonitor::receive(const std::vector<std::uint8_t>& message) {
    std::lock_guard lock(mutex_);
    // Each new message discards an unanswered question, even when the message is then rejected.
    askedFor_.reset();
    if (message.size() < 2 || message[0] != hostAddress || !checksumHolds(message)) return false;
    const std::size_t length = message[1] & 0x7F;
    // The three extra bytes are the host address, the length byte and the checksum. The match also
    // guarantees that the payload bytes indexed below exist.
    if (message.size() != length + 3) return false;
    if (length == 2 && message[2] == 0x01) {
        askedFor_ = message[3];
        return true;
    }
    if (length == 4 && message[2] == 0x03) {
        const std::uint8_t code = message[3];
        const std::uint16_t value = static_cast<std::uint16_t>(message[4] << 8 | message[5]);
        // Records the value as sent, before clamping, and also for unknown controls and ignored
        // writes.
        sets_.emplace_back(code, value);
        auto found = controls_.find(code);
        if (found == controls_.end() || fault_ == Fault::ignoresWrites) return true;
        // The old state must be saved before the next line changes it. A second set during
        // settling saves the first set's value and restarts the wait.
        settling_[code] = Pending{found->second, clock_.uptime()};
        found->second.current = std::min(value, found->second.maximum);
        return true;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> SimulatedDDCMonitor::reply(std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!askedFor_ || fault_ == Fault::silent) return std::nullopt;
    const std::uint8_t code = *askedFor_;
    // One question gets one reply; another read needs a new request. A silent monitor returns
    // earlier and keeps its question.
    askedFor_.reset();
    const auto found = controls_.find(code);
    Control shown = found == controls_.end() ? Control{} : found->second;
    if (const auto settling = settling_.find(code); settling != settling_.end()) {
        // Only a reply past the settle time removes the pending entry, so no timer is needed.
        if (clock_.uptime() - settling->second.at < settleTime_)
            shown = settling->second.before;
        else
            settling_.erase(settling);
    }
    const bool unsupported = found == controls_.end() || fault_ == Fault::errorResult;
    std::vector<std::uint8_t> bytes{displayWriteAddress,
                                    0x88,
                                    0x02,
                                    static_cast<std::uint8_t>(unsupported ? 0x01 : 0x00),
                                    code,
                                    0x00,
                                    static_cast<std::uint8_t>(shown.maximum >> 8),
                                    static_cast<std::uint8_t>(shown.maximum & 0xFF),
                                    static_cast<std::uint8_t>(shown.current >> 8),
                                    static_cast<std::uint8_t>(shown.current & 0xFF)};
    // Replies are summed from a different seed than requests, so checksumHolds does not apply to
    // them.
    std::uint8_t sum = replyChecksumSeed;
    for (std::uint8_t b : bytes) sum ^= b;
    // XOR with a nonzero constant always changes the byte, so the checksum is sure to be wrong.
    bytes.push_back(fault_ == Fault::badChecksum ? static_cast<std::uint8_t>(sum ^ 0x5A) : sum);
    // The full reply is 11 bytes; a smaller count cuts it short and a larger one pads it with
    // zeros.
    bytes.resize(count, 0);
    return bytes;
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> SimulatedDDCMonitor::setsReceived() const {
    std::lock_guard lock(mutex_);
    return sets_;
}

}  // namespace quillmar::platform
