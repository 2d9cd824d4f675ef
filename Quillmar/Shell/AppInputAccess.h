#pragma once

#include <memory>

#include "platform/core/HostRoot.h"

namespace quillmar::shell {

// The input system of this host root (the session's, or the demo's simulation below a private
// root), asked only whether the app may watch and post the session's input. Kept apart from
// the workbench's areas: the input layer's headers and the storage layer's name one type each
// their own way.
class AppInputAccess {
public:
    explicit AppInputAccess(const platform::HostRoot& root);
    ~AppInputAccess();
    AppInputAccess(const AppInputAccess&) = delete;
    AppInputAccess& operator=(const AppInputAccess&) = delete;

    // Main queue.
    bool trusted();

private:
    struct Backends;
    std::unique_ptr<Backends> backends_;
};

}  // namespace quillmar::shell
