#pragma once

namespace quillmar::service {

// Whether the daemon's shutdown has begun, after which stored state must no longer change.
class ShutdownState {
public:
    virtual ~ShutdownState() = default;

    virtual bool isShuttingDown() const = 0;
};

}  // namespace quillmar::service
