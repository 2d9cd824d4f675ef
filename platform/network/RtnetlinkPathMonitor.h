#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/ConsoleLog.h"
#include "platform/network/NetworkPath.h"

namespace quillmar::platform::network {

// The kernel's word on the path: route, link and address changes from rtnetlink, read by a
// thread of the monitor's own; after each burst it asks the kernel for its links and default
// routes and delivers the path when it differs from the last one delivered.
class RtnetlinkPathMonitor final : public NetworkPathMonitor {
public:
    struct Options {
        // Watch another network namespace ("/proc/<pid>/ns/net") instead of the process's own.
        std::optional<std::filesystem::path> networkNamespace{};
    };

    explicit RtnetlinkPathMonitor(const ConsoleLog& console);
    RtnetlinkPathMonitor(const ConsoleLog& console, Options options);
    ~RtnetlinkPathMonitor() override;

    void setPathUpdateHandler(Handler handler) override;
    void start(DispatchQueue& queue) override;
    void cancel() override;

    // The path as the kernel has it now, asked over a socket of its own; nothing when the
    // kernel cannot be asked. Blocking, callable from any thread.
    static std::optional<NetworkPath> currentPath(int requestSocket);

private:
    struct Shared;
    void readLoop(DispatchQueue& queue);

    const ConsoleLog& console_;
    const Options options_;
    std::shared_ptr<Shared> shared_;
    int events_ = -1;
    int requests_ = -1;
    int wake_ = -1;
    bool started_ = false;
    std::thread reader_;
};

}  // namespace quillmar::platform::network
