#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar::platform {
class SocketConnector;
}

namespace quillmar::recovery {

// Asks the daemon whether it is alive. An interface so the runner's tests answer without a daemon.
class DaemonProbe {
public:
    virtual ~DaemonProbe() = default;
    // True when the daemon answers `command` as a live daemon does; blocks for at most the
    // probe's time-out.
    virtual bool sendIPC(std::string_view command) = 0;
};

// The probe over the daemon's Unix socket. /tmp is writable by everyone, so whatever stands
// at the socket path is trusted only when it is a socket owned by the daemon's user and the
// process listening on it runs as that user (the kernel's peer credentials); otherwise
// nothing is sent and the daemon counts as not alive.
class RecoveryDaemonProbe final : public DaemonProbe {
public:
    struct Configuration {
        std::filesystem::path socketPath;
        // Root, or the current user under a private host root.
        uid_t daemonUid = 0;
        std::chrono::milliseconds timeout{2'000};
        // Where the connections come from (shared::DaemonConnector); none: connected directly.
        const platform::SocketConnector* connector = nullptr;
    };

    explicit RecoveryDaemonProbe(Configuration configuration);

    bool sendIPC(std::string_view command) override;

    // The request for one command: {"cmd":<command>} and a line feed.
    static std::string request(std::string_view command);
    // Whether a reply means the daemon is alive: "status" "ok", or the refusal a live daemon
    // gives a caller that is not the app ("ERR_RUNTIME_CALLER_UNAUTHORIZED").
    static bool replyMeansAlive(std::string_view reply);

private:
    bool socketLooksLikeTheDaemons() const;

    Configuration configuration_;
};

}  // namespace quillmar::recovery
