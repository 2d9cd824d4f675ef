#pragma once

#include <memory>

#include "platform/core/HostRoot.h"

namespace quillmar::utilities::input {

// The input system of this host root (the session's, or the demo's simulation below a private
// root), asked only whether the app may watch and post the session's input. Kept apart from
// the workbench's areas: the input layer's headers and the storage layer's name one type each
// their own way.
class SessionInputAccess {
public:
    explicit SessionInputAccess(const platform::HostRoot& root);
    ~SessionInputAccess();
    SessionInputAccess(const SessionInputAccess&) = delete;
    SessionInputAccess& operator=(const SessionInputAccess&) = delete;

    // Main queue.
    bool trusted();

private:
    struct Backends;
    std::unique_ptr<Backends> backends_;
};

}  // namespace quillmar::utilities::input
