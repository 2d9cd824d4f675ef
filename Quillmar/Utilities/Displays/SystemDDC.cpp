/*
 * Reads and sets monitor controls over I2C with checksummed DDC/CI messages. `read` and `write`
 * build a request, `transact` finds the display's buses and sends it, and `read` then checks the
 * reply before decoding it. `write` notes when it finished, per display, and the next `read` of
 * that display waits out the rest of the settle time. `transport` wraps both for the controller
 * and captures this object, which must outlive it.
 */
#include "Quillmar/Utilities/Displays/SystemDDC.h"

#include <algorithm>

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;

constexpr std::uint8_t hostAddress = 0x51;
constexpr std::uint8_t displayWriteAddress = 0x6E;
// What the XOR of a whole reply, its own checksum byte included, must come to.
constexpr std::uint8_t replyChecksum = 0x50;
constexpr std::uint8_t getRequest = 0x01;
constexpr std::uint8_t getReply = 0x02;
constexpr std::uint8_t setRequest = 0x03;
constexpr std::size_t replyLength = 11;

}  // namespace

SystemDDC::SystemDDC(platform::DisplayConfiguration& displays, platform::DisplayI2C& i2c, const platform::Clock& clock,
                     Pause pause)
    : displays_(displays), i2c_(i2c), clock_(clock), pause_(std::move(pause)) {}

UtilityDisplayController::DDCTransport SystemDDC::transport() {
    return {[this](std::uint32_t id, std::uint8_t code) { return read(id, code); },
            [this](std::uint32_t id, std::uint8_t code, std::uint16_t value) { write(id, code, value); }};
}

std::vector<std::uint8_t> SystemDDC::withChecksum(std::vector<std::uint8_t> bytes) {
    // The sum starts from the address although it is not among the bytes. A read of control 0x10
    // sends 0x51 0x82 0x01 0x10, which XOR with 0x6E to the checksum 0xAC.
    std::uint8_t sum = displayWriteAddress;
    for (std::uint8_t b : bytes) sum ^= b;
    bytes.push_back(sum);
    return bytes;
}

std::vector<std::uint8_t> SystemDDC::transact(std::uint32_t displayID, const std::vector<std::uint8_t>& send,
                                              std::size_t replyCount) {
    const auto online = displays_.onlineDisplayIDs();
    if (!online) throw DisplayControllerError(Case::unsupportedDDC);
    if (std::find(online->begin(), online->end(), displayID) == online->end())
        throw DisplayControllerError(Case::displayMissing);
    const auto numbers = displays_.numbers(displayID);
    const auto buses = i2c_.busesFor(numbers.vendor, numbers.model, numbers.serial);
    if (buses.empty()) throw DisplayControllerError(Case::unsupportedDDC);
    // The first bus that answers ends the search; a reply that is present but empty, as for a Set,
    // counts as an answer.
    for (int bus : buses)
        if (auto reply = i2c_.transact(bus, send, replyCount)) return *reply;
    throw DisplayControllerError(Case::ddcTransactionFailed);
}

DDCValue SystemDDC::read(std::uint32_t displayID, std::uint8_t control) {
    {
        std::unique_lock lock(mutex_);
        if (const auto set = lastSet_.find(displayID); set != lastSet_.end()) {
            const auto ready = set->second + std::chrono::duration_cast<platform::Clock::Duration>(settleAfterSet);
            const auto now = clock_.uptime();
            // Released before the pause, so a wait for one display does not hold up calls for
            // others. A Set 20 ms ago leaves 30 ms to wait.
            lock.unlock();
            if (now < ready) pause_(ready - now);
        }
    }
    const auto reply = transact(displayID, withChecksum({hostAddress, 0x82, getRequest, control}), replyLength);
    std::uint8_t sum = 0;
    for (std::uint8_t b : reply) sum ^= b;
    // The length is tested first because the tests after it index into the reply, which may be
    // shorter.
    if (reply.size() != replyLength || reply[0] != displayWriteAddress || reply[2] != getReply || reply[3] != 0x00 ||
        reply[4] != control || sum != replyChecksum)
        throw DisplayControllerError(Case::ddcMalformedReply);
    // High byte first: bytes 8 and 9 hold the current value, 6 and 7 the maximum, so 0x00 0x64
    // reads as 100.
    return {static_cast<std::uint16_t>(reply[8] << 8 | reply[9]), static_cast<std::uint16_t>(reply[6] << 8 | reply[7])};
}

void SystemDDC::write(std::uint32_t displayID, std::uint8_t control, std::uint16_t value) {
    transact(displayID,
             withChecksum({hostAddress, 0x84, setRequest, control, static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value & 0xFF)}),
             0);
    // Reached only when the Set went through, since `transact` throws otherwise; the settle time
    // counts from its end.
    std::lock_guard lock(mutex_);
    lastSet_[displayID] = clock_.uptime();
}

}  // namespace quillmar::utilities::displays
