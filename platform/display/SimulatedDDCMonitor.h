#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// The DDC/CI side of a monitor, byte for byte: it takes Get and Set VCP Feature messages as
// they arrive on its I2C address and answers Gets with a checksummed reply. Like real monitors
// it needs a moment after a Set: a Get within `settleTime` of a Set still reports the old
// value. The tests' fake endpoint and the simulated displays' monitors.
class SimulatedDDCMonitor {
public:
    struct Control {
        std::uint16_t current = 0;
        std::uint16_t maximum = 0;
    };
    enum class Fault {
        none,
        silent,         // no reply at all: the transfer fails
        badChecksum,    // replies with a wrong checksum
        errorResult,    // replies "unsupported" in the result byte
        ignoresWrites,  // acknowledges Sets and keeps its value
    };

    explicit SimulatedDDCMonitor(const Clock& clock, Clock::Duration settleTime = std::chrono::milliseconds(40));

    void setControl(std::uint8_t code, Control control);
    std::optional<Control> control(std::uint8_t code) const;
    void setFault(Fault fault);

    // A message written to the monitor (the bytes after its address); false when it refuses it.
    bool receive(const std::vector<std::uint8_t>& message);
    // The reply to the last Get, `count` bytes; nothing when the monitor does not answer.
    std::optional<std::vector<std::uint8_t>> reply(std::size_t count);

    // The Set messages taken so far: code and value, in order.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> setsReceived() const;

private:
    struct Pending {
        Control before;
        Clock::Duration at{};
    };
    const Clock& clock_;
    const Clock::Duration settleTime_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, Control> controls_;
    std::map<std::uint8_t, Pending> settling_;
    std::optional<std::uint8_t> askedFor_;
    Fault fault_ = Fault::none;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> sets_;
};

}  // namespace quillmar::platform
