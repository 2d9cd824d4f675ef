/*
 * Tests the simulated event system without any display. An event enters by inject, as if from
 * elsewhere, or by post, as this process's own; the tap sees it with that origin and either
 * returns it, which delivers it, or drops it. Hardware keys first pass through the simulated
 * mapping of their keyboard. One tap may exist at a time, and it lives as long as the handle that
 * createTap returned.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"

namespace quillmar::platform {
namespace {

InputEvent key(InputEventType type, std::int64_t code) {
    InputEvent event;
    event.type = type;
    event.keyCode = code;
    return event;
}

TEST(SimulatedInputEventSystem, TheOriginComesFromTheSystemNotFromTheEvent) {
    SimulatedInputEventSystem system;
    std::vector<InputEventOrigin> seen;
    auto tap = system.createTap(~0ULL, [&](InputEventType, InputEvent event, InputEventOrigin origin) {
        seen.push_back(origin);
        return std::optional<InputEvent>(event);
    });
    auto forged = key(InputEventType::keyDown, 4);
    // The event carries a mark in its own data, yet it must still be reported as coming from
    // elsewhere, because the origin depends on the entry point alone.
    forged.sourceUserData = 0x517A11D5EED0001;
    system.inject(forged);
    system.post(key(InputEventType::keyDown, 4));
    EXPECT_EQ(seen, (std::vector{InputEventOrigin::elsewhere, InputEventOrigin::thisProcess}));
    // The callback returns each event unchanged, so both are delivered.
    EXPECT_EQ(system.delivered().size(), 2u);
}

TEST(SimulatedInputEventSystem, PostedEventsFollowTheEventBeingHandled) {
    SimulatedInputEventSystem system;
    std::vector<std::int64_t> order;
    auto tap = system.createTap(~0ULL, [&](InputEventType, InputEvent event, InputEventOrigin origin) {
        order.push_back(event.keyCode);
        // The origin check also ends the chain: the posted event comes back as this process's own
        // and posts nothing further.
        if (origin == InputEventOrigin::elsewhere) system.post(key(InputEventType::keyDown, 2));
        order.push_back(-event.keyCode);
        return std::optional<InputEvent>();
    });
    system.inject(key(InputEventType::keyDown, 1));
    // The order 1, -1, 2, -2 shows that the posted event waits until the callback has returned.
    // Nested handling would give 1, 2, -2, -1.
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, -1, 2, -2}));
    EXPECT_TRUE(system.delivered().empty());
}

TEST(SimulatedInputEventSystem, KeysGoThroughTheirKeyboardsMappingAndTheMask) {
    SimulatedHidKeyMapping keyboards;
    keyboards.addService(9, {{{hidKeyMappingSourceKey, 0x700000039}, {hidKeyMappingDestinationKey, 0x70000006C}}});
    SimulatedInputEventSystem system(&keyboards);
    EXPECT_EQ(system.pressHidKey(9, 0x700000039, true)->keyCode, InputKeyCode::f17);
    // Keyboard 8 has no mapping, so Caps Lock keeps its meaning and arrives as a modifier change
    // and not as a key press.
    EXPECT_EQ(system.pressHidKey(8, 0x700000039, true)->type, InputEventType::flagsChanged);

    int calls = 0;
    // Each bit of the mask admits the event type of that number; this one leaves out the key
    // events.
    auto tap = system.createTap(1ULL << 22, [&](InputEventType, InputEvent event, InputEventOrigin) {
        ++calls;
        return std::optional<InputEvent>(event);
    });
    system.inject(key(InputEventType::keyDown, 1));
    EXPECT_EQ(calls, 0) << "key events are not in the tap's mask";
    EXPECT_EQ(system.createTap(1, {}), nullptr) << "one tap per session";
    // Releasing the handle is what removes the tap, and would make room for another.
    tap.reset();
    EXPECT_FALSE(system.tapInstalled());
}

}  // namespace
}  // namespace quillmar::platform
