// The battery operations of NativeSMC: charging inhibit, adapter discharge, the firmware
// charge limit and the charge indicator light.
#include <cstdio>

#include "daemon/hardware/NativeSMC.h"
#include "platform/smc/ChargeIndicator.h"

namespace quillmar::hardware {
namespace {

using namespace std::chrono_literals;
using platform::kIOReturnSuccess;
using platform::SMCVal_t;

// The light takes a moment to show a new code.
constexpr auto kIndicatorSettle = 50ms;

// The first byte is an inhibit flag, so enabling charging writes 0x00 and disabling it writes
// 0x01. The remaining three bytes stay zero to fill the four-byte value setChargingEnabled
// compares and writes.
std::vector<std::uint8_t> chargingBytes(bool enabled) {
    return enabled ? std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00}
                   : std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00};
}

// Used for the log line only. The longest fallback, such as "code FF", is seven characters and a
// terminator, which fills the eight-byte buffer exactly.
std::string indicatorLabel(std::uint8_t code) {
    if (code == 0) return "off/reset";
    if (auto colour = platform::chargeIndicatorColour(code)) return std::string(*colour);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "code %02X", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace

NativeSMC::KeyLookup NativeSMC::firstPresentKey(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const auto read = readFirmwareCheckedValue(key);
        // An unreadable key ends the search instead of moving on. A later key might exist too, and
        // choosing it would hide that the preferred one could not be checked.
        if (read.kind == SMCFirmwareReadOutcome::Kind::failure) return {std::nullopt, false};
        if (read.hasValue() && read.value.dataSize > 0) return {key, true};
    }
    return {};
}

// Uses CHTE where it has data, otherwise the older CH0B/CH0C pair. CHTE is compared first, so a
// repeated request causes neither a write nor a log line.
bool NativeSMC::setChargingEnabled(bool enabled) {
    const std::string state = enabled ? "enabled" : "disabled";
    auto modern = SMCVal_t::fresh("CHTE");
    if (read(modern) == kIOReturnSuccess && modern.dataSize > 0) {
        const auto bytes = chargingBytes(enabled);
        if (keyBytesEqual("CHTE", bytes)) return true;
        log("Setting charging " + state + " via CHTE...");
        return writeBytes("CHTE", bytes);
    }
    log("Setting charging " + state + " via legacy CH0B/CH0C...");
    const std::vector<std::uint8_t> legacy = {static_cast<std::uint8_t>(enabled ? 0x00 : 0x02)};
    const bool first = writeBytes("CH0B", legacy);
    auto second = SMCVal_t::fresh("CH0C");
    // When CH0C holds no data, the CH0B result decides alone. Otherwise CH0C is written even if
    // CH0B failed, and both writes must succeed.
    if (read(second) != kIOReturnSuccess || second.dataSize == 0) return first;
    const bool secondWritten = writeBytes("CH0C", legacy);
    return first && secondWritten;
}

// The first key that yields a byte answers, in the order the setter prefers them. Zero means
// charging is allowed in both schemes, so the 0x01 written to CHTE and the 0x02 written to CH0B
// both read as disabled.
std::optional<bool> NativeSMC::readChargingEnabled() {
    for (const char* key : {"CHTE", "CH0B", "CH0C"}) {
        if (const auto byte = readFirstByte(key)) return *byte == 0;
    }
    return std::nullopt;
}

bool NativeSMC::setAdapterDischargeEnabled(bool enabled) {
    const auto lookup = firstPresentKey({"CHIE", "CH0J", "CH0I"});
    if (!lookup.reachable) {
        log("Adapter discharge key could not be read; nothing was written");
        return false;
    }
    const auto& key = lookup.key;
    if (!key) {
        log("Adapter discharge key is not available");
        // Without the key the adapter always powers the machine: "off" is already true.
        return !enabled;
    }
    // The "on" value depends on the key that was found: 0x08 for CHIE, 0x01 for CH0J and CH0I.
    // "Off" is zero for all three.
    const std::uint8_t on = *key == "CHIE" ? 0x08 : 0x01;
    const std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(enabled ? on : 0x00)};
    if (keyBytesEqual(*key, bytes)) return true;
    log("Setting adapter discharge " + std::string(enabled ? "enabled" : "disabled") + " via " + *key + "...");
    return writeBytes(*key, bytes);
}

std::optional<bool> NativeSMC::readAdapterDischargeEnabled() {
    const auto lookup = firstPresentKey({"CHIE", "CH0J", "CH0I"});
    if (!lookup.reachable) return std::nullopt;
    // As its setter has it: without the key the adapter always powers the machine.
    const auto& key = lookup.key;
    if (!key) return false;
    const auto byte = readFirstByte(*key);
    if (!byte) return std::nullopt;
    return *byte != 0;
}

// Returns true in two cases: the limit was written, or the machine has no BCLM key and the
// threshold is left to software. A caller cannot tell the two apart from the result.
bool NativeSMC::setBatteryChargeLimit(int percent) {
    // The limit key holds one byte.
    if (percent < 0 || percent > 255) {
        log("Refusing Battery Charge Limit " + std::to_string(percent) + "%: outside 0-255");
        return false;
    }
    log("Setting Battery Charge Limit (BCLM) to " + std::to_string(percent) + "%...");
    auto read = readFirmwareCheckedValue("BCLM");
    // Only a key the machine does not have leaves nothing to do; one that could not be read
    // was not written either.
    if (read.kind == SMCFirmwareReadOutcome::Kind::failure) return false;
    if (read.hasValue() && read.value.dataSize > 0) {
        // Only the first byte changes, 80% becoming 0x50. The key, type and size from the read go
        // back as they were.
        read.value.bytes[0] = static_cast<std::uint8_t>(percent);
        return writeWithRetry(read.value, 10, 50'000);
    }
    log("BCLM is unavailable on this Mac; using software threshold with CHTE/CHIE.");
    return true;
}

bool NativeSMC::setChargeIndicator(std::uint8_t code) {
    const auto light = readFirmwareCheckedValue("ACLC");
    if (light.kind == SMCFirmwareReadOutcome::Kind::failure) return false;
    // A machine without the light has nothing to show.
    if (!light.hasValue() || light.value.dataSize == 0) return true;
    // An unreadable byte is an absent value and equals no code, so the write goes ahead in that
    // case.
    if (readFirstByte("ACLC") == code) return true;
    log("Setting charge indicator " + indicatorLabel(code) + " via ACLC...");
    if (!writeBytes("ACLC", {code})) return false;
    // The readback below decides the result, so it must wait until the light has taken the new
    // code. Reading too soon could report a mismatch for a write that worked.
    sleepFor(kIndicatorSettle);
    const auto readback = readFirstByte("ACLC");
    if (!readback) {
        log("ACLC readback unavailable after write");
        return false;
    }
    if (*readback == code) return true;
    log("ACLC readback mismatch; expected " + hexByte(code, true) + ", got " + hexByte(*readback, true));
    return false;
}

}  // namespace quillmar::hardware
