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
    enum class Answer {
        alive,   // it answered as a live daemon does
        busy,    // it runs, but the connections our user may hold are all taken: ask again later
        silent,  // nothing that counts as the daemon answered
    };

    virtual ~DaemonProbe() = default;
    // What the daemon's answer to `command` says of it; blocks for at most the probe's time-out.
    virtual Answer ask(std::string_view command) = 0;
    // True when the daemon runs, busy or not.
    bool sendIPC(std::string_view command) { return ask(command) != Answer::silent; }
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

    Answer ask(std::string_view command) override;

    // The request for one command: {"cmd":<command>} and a line feed.
    static std::string request(std::string_view command);
    // What a reply says of the daemon. Alive: "status" "ok", or the refusal a live daemon gives
    // a caller that is not the app ("ERR_RUNTIME_CALLER_UNAUTHORIZED"). Busy: the word a running
    // daemon gives before it closes a connection it has no room for ("ERR_DAEMON_BUSY"), which
    // says nothing about its health. Anything else: silent.
    static Answer answerIn(std::string_view reply);

private:
    bool socketLooksLikeTheDaemons() const;

    Configuration configuration_;
};

}  // namespace quillmar::recovery
