#pragma once

namespace quillmar::platform {
class InputEventSystem;
}

namespace quillmar::utilities::input {

// The session's input system (the one the input runtime taps, as the workbench's backends made
// it), asked only whether the app may watch and post the session's input. Kept apart from the
// workbench's areas: the input layer's headers and the storage layer's name one type each their
// own way.
class SessionInputAccess {
public:
    // `events` outlives it.
    explicit SessionInputAccess(platform::InputEventSystem& events) : events_(events) {}
    SessionInputAccess(const SessionInputAccess&) = delete;
    SessionInputAccess& operator=(const SessionInputAccess&) = delete;

    // Main queue: the answer is the system's own record, with no round trip behind it.
    bool trusted();

private:
    platform::InputEventSystem& events_;
};

}  // namespace quillmar::utilities::input
