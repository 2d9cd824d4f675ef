#pragma once

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Shell/RuntimeDaemon.h"

namespace quillmar::shell {

// The start and end exchanges through the app's daemon client: on its command lane (the
// heartbeat on its own lane), with the answers handed to the main queue.
class DaemonClientRuntimeDaemon final : public RuntimeDaemon {
public:
    explicit DaemonClientRuntimeDaemon(controlcore::DaemonClient& client);

    void getRuntimeOwnership(ReplyCompletion completion) override;
    void acquireDebugRuntime(ReplyCompletion completion) override;
    void sendAppHeartbeat(std::function<void(bool renewed)> completion) override;
    void releaseDebugRuntime(std::function<void()> completion) override;
    void acknowledgePendingUpdateRelaunchIfReady(std::function<void()> completion) override;

private:
    controlcore::DaemonClient& client_;
};

}  // namespace quillmar::shell
