#pragma once

#include <cstdint>

namespace quillmar::platform {

// The kinds of session events the input runtime sees, with the numbers the Quartz event
// services give them, so that a mask built from them reads the same everywhere.
enum class InputEventType : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    systemDefined = 14,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    // The system stopped calling the tap: it took too long, or the user's input turned it off.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// Modifier flags and the device bits that tell the left and right Command keys apart.
namespace InputEventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
inline constexpr std::uint64_t leftCommandDevice = 0x8;
inline constexpr std::uint64_t rightCommandDevice = 0x10;
}  // namespace InputEventFlags

// Virtual key codes the runtime acts on.
namespace InputKeyCode {
inline constexpr std::uint16_t t = 17;
inline constexpr std::uint16_t rightBracket = 30;
inline constexpr std::uint16_t leftBracket = 33;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t leftCommand = 55;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t function = 63;
inline constexpr std::uint16_t f17 = 64;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
}  // namespace InputKeyCode

// The subtype of a system-defined event that carries the auxiliary control buttons (volume,
// brightness, media keys).
inline constexpr std::int64_t auxiliaryControlButtonsSubtype = 8;

// One keyboard, mouse or scroll event as the tap sees and may change it: the fields the
// runtime reads and writes, named after their meaning.
struct InputEvent {
    InputEventType type = InputEventType::keyDown;
    std::uint64_t flags = 0;
    std::int64_t keyCode = 0;
    std::int64_t autorepeat = 0;
    std::int64_t mouseButtonNumber = 0;
    // Wheel movement in lines, in fixed-point lines and in pixels, vertical then horizontal.
    std::int64_t scrollLineDeltaAxis1 = 0;
    std::int64_t scrollLineDeltaAxis2 = 0;
    double scrollFixedPtDeltaAxis1 = 0;
    double scrollFixedPtDeltaAxis2 = 0;
    std::int64_t scrollPointDeltaAxis1 = 0;
    std::int64_t scrollPointDeltaAxis2 = 0;
    std::int64_t scrollIsContinuous = 0;
    std::int64_t scrollPhase = 0;
    std::int64_t scrollMomentumPhase = 0;
    bool scrollInPixels = false;
    std::int64_t targetProcessID = 0;
    // The system-defined subtype.
    std::int64_t subtype = 0;
    // Whatever the sender put there. Any process may fill it, so it proves nothing about
    // where an event came from; the tap is told that by the system (InputEventOrigin).
    std::int64_t sourceUserData = 0;

    bool operator==(const InputEvent&) const = default;
};

// Where an event the tap sees came from, as the input system itself knows it: events this
// process posted come back from its own synthetic device, everything else from elsewhere.
enum class InputEventOrigin { elsewhere, thisProcess };

}  // namespace quillmar::platform
