#pragma once

#include <memory>
#include <string>

#include "platform/windows/WindowSystem.h"

namespace quillmar::platform {

// The windows of an X session through its window manager's EWMH protocol: the client list, the
// active window, and activation requests the window manager carries out. Owns its own X
// connection; its calls are serialised.
class EwmhWindowSystem final : public WindowSystem {
public:
    explicit EwmhWindowSystem(const std::string& display);
    ~EwmhWindowSystem() override;

    std::optional<std::string> unavailableReason() override;
    bool isTrusted() override { return true; }  // X gives every client of the session this
    std::vector<WindowApplication> runningApplications() override;
    std::optional<std::int64_t> processOf(std::int64_t application) override;
    std::optional<std::int64_t> frontmostApplication() override;
    std::optional<std::vector<WindowFacts>> windows(std::int64_t application) override;
    std::optional<std::uint64_t> focusedWindow(std::int64_t application) override;
    std::optional<std::int64_t> applicationOf(std::uint64_t window) override;
    bool setMinimized(std::uint64_t window, bool minimized) override;
    bool activate(std::uint64_t window) override;

    struct Connection;

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace quillmar::platform
