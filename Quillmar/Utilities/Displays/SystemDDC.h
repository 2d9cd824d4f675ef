#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "platform/core/Clock.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/DisplayI2C.h"

namespace quillmar::utilities::displays {

// DDC/CI Get and Set VCP Feature with external monitors: finds the one I2C channel wired to a
// display (by the numbers its EDID reports), tries each of its buses once, and checks every
// reply. Monitors need a moment after a Set before a Get reads the new value, so a Get waits
// until `settleAfterSet` has passed since the last Set to that display.
class SystemDDC {
public:
    using Pause = std::function<void(platform::Clock::Duration)>;
    static constexpr std::chrono::milliseconds settleAfterSet{50};

    SystemDDC(platform::DisplayConfiguration& displays, platform::DisplayI2C& i2c, const platform::Clock& clock,
              Pause pause);

    // The bytes followed by the DDC/CI checksum: 0x6E XOR every byte.
    static std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> bytes);

    // One request to the display; the reply bytes (none for replyCount 0). Throws
    // displayMissing (the display is not connected) or unsupportedDDC before anything is sent,
    // ddcTransactionFailed once the bus was tried.
    std::vector<std::uint8_t> transact(std::uint32_t displayID, const std::vector<std::uint8_t>& send,
                                       std::size_t replyCount);
    DDCValue read(std::uint32_t displayID, std::uint8_t control);
    void write(std::uint32_t displayID, std::uint8_t control, std::uint16_t value);

    UtilityDisplayController::DDCTransport transport();

private:
    platform::DisplayConfiguration& displays_;
    platform::DisplayI2C& i2c_;
    const platform::Clock& clock_;
    Pause pause_;
    std::mutex mutex_;
    std::map<std::uint32_t, platform::Clock::Duration> lastSet_;
};

}  // namespace quillmar::utilities::displays
