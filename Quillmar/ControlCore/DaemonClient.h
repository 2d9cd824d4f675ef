#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonStatus.h"
#include "Quillmar/ControlCore/DiagnosticExportRequest.h"
#include "Quillmar/ControlCore/DiagnosticExportResult.h"
#include "Quillmar/ControlCore/DiagnosticPackagePreview.h"
#include "Quillmar/ControlCore/DiagnosticSupportError.h"
#include "Quillmar/ControlCore/DiskEjectWarningReadback.h"
#include "Quillmar/ControlCore/DiskEjectWarningState.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/SleepRuntimeApplyResult.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::platform {
class SocketConnector;
}

namespace quillmar::controlcore {

// The app's only path to quillmar-node: one JSON request and one JSON reply per connection.
//
// Exchanges run one at a time on the command lane (the app's serial queue
// "com.quillmar.ui.daemon-client.ipc"), so the daemon sees the app's commands in the order the
// app sent them. The lease heartbeat ("app_heartbeat") has a lane of its own
// ("com.quillmar.ui.daemon-client.heartbeat"): it never waits behind another command, and every exchange ends at its
// command's time-out whatever the daemon does (connect, write and read share one deadline). A stalled command therefore
// delays nothing but the commands queued after it, and the heartbeat is late by at most its
// own 5-second time-out, well inside the daemon's 15-second lease. At most two connections
// are open at a time, one per lane.
//
// The typed methods block their caller for one exchange; the interface never calls them from
// the main thread but hands the work to `submit`, which runs it on the queue and delivers the
// result on the main queue. Work that talks to the daemon in several steps runs on the command
// lane itself (`commandLane()`), so no other queue's thread sits waiting for the lane.
//
// The lanes are handed in: the app gives serial queues, tests hand-run ones.
class DaemonClient {
public:
    using Reply = nlohmann::json;
    using OptionalReply = std::optional<Reply>;
    using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

    // Whether a sleep request also becomes the user's stored intent on the daemon's side.
    enum class SleepIntent { runtimeOnly, persistUserIntent };

    // Posted on the main queue whenever the daemon cannot be reached.
    static constexpr std::string_view daemonConnectionDidFail = "DaemonConnectionDidFail";
    // Posted on the main queue once when an exchange is answered after one that found no daemon.
    static constexpr std::string_view daemonConnectionDidAnswer = "DaemonConnectionDidAnswer";
    static constexpr std::string_view updateStatusMacPath =
        "/Library/Application Support/Quillmar/UpdateStatus/status.json";

    struct Configuration {
        std::filesystem::path socketPath;
        std::filesystem::path updateStatusPath;
        // The daemon's user: root, or the current user under a private host root. Both the
        // socket's listener and the update status file's owner must be this user.
        uid_t daemonUid = 0;
        std::vector<gid_t> updateStatusGroups;
        // Full socket logging: "QUILLMAR_VERBOSE_IPC" is exactly "1".
        bool verboseIPC = false;
        std::size_t replyLimit = 4 * 1024 * 1024;
        // Replaces the per-command read time-outs (tests use short ones).
        std::function<std::chrono::milliseconds(std::string_view command)> timeoutOverride;
        // Where the connections come from (shared::DaemonConnector); none: connected directly.
        const platform::SocketConnector* connector = nullptr;
    };

    // The two serial queues the exchanges run on. Their owner stops them (letting them finish
    // what is due) before the client goes.
    struct Lanes {
        platform::DispatchQueue& commands;
        platform::DispatchQueue& heartbeat;
    };
    static constexpr std::string_view commandLaneLabel = "com.quillmar.ui.daemon-client.ipc";
    static constexpr std::string_view heartbeatLaneLabel = "com.quillmar.ui.daemon-client.heartbeat";

    static Configuration productionConfiguration(const platform::HostRoot& root, const EnvironmentLookup& environment);
    static bool verboseIPCFromEnvironment(const EnvironmentLookup& environment);
    // The app's defaults key that turns the same debug log on (true).
    static constexpr const char* kVerboseIPCDefaultsKey = "debugLogDaemonExchanges";
    static EnvironmentLookup processEnvironment();

    DaemonClient(Configuration configuration, Lanes lanes, platform::DispatchQueue& mainQueue,
                 AppNotificationCenter& notifications, const AppConsole& console = AppConsole::standard());
    ~DaemonClient();

    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;

    const Configuration& configuration() const { return configuration_; }
    // Where exchanges run in the order they were sent; work queued here may call the blocking
    // methods without waiting on another queue.
    platform::DispatchQueue& commandLane() const { return lanes_.commands; }

    // The commands logged only when verbose logging is on.
    static bool isQuietReadbackCommand(std::string_view command);
    // 10 s for ownership, vanilla reset and debug release; 3 s for read-backs and other
    // "get_" commands; for update verification and installation 30 s and a second more for
    // every 4 MiB of the package (`packageBytes`); 5 s for the rest.
    static std::chrono::seconds timeoutForCommand(std::string_view command, std::uint64_t packageBytes = 0);
    // The wait for this request's reply: by its command, and for the package commands by the
    // size of the package "pkg_path" names.
    static std::chrono::seconds timeoutForRequest(const nlohmann::json& request);

    // When the daemon last answered an exchange of any lane (its time on the main queue's
    // clock); none while it never has. Any thread.
    std::optional<platform::Clock::WallTime> lastAnsweredAt() const;

    // One exchange, blocking the caller; absent when no usable reply came. The transport never
    // interprets the reply.
    OptionalReply sendCommand(const nlohmann::json& request);

    // An exchange together with whether its request left for the daemon. A request that was
    // sent but not answered (a time-out: the daemon may still be at work on it) is not the
    // same as one that never reached the daemon, and callers that start long work must not
    // take the one for the other.
    struct CommandOutcome {
        OptionalReply reply;  // as sendCommand gives it
        bool requestSent = false;
    };
    CommandOutcome sendCommandOutcome(const nlohmann::json& request);

    // Several exchanges at once on the command lane, each on a connection of its own, the
    // requests all written before any reply is read: a refresh that asks several things waits
    // once, not once a question. The replies in the requests' order, each as sendCommand gives it.
    std::vector<OptionalReply> sendCommands(const std::vector<nlohmann::json>& requests);

    // Runs `work` (which may call the blocking methods) on the command queue and hands its
    // result to `completion` on the main queue. While work with the same non-empty key is
    // queued or running, it is not queued again: the new completion waits for that result.
    // `work` must not throw.
    template <class Result>
    void submit(std::string coalescingKey, std::function<Result(DaemonClient&)> work,
                std::function<void(const Result&)> completion);

    // Sends "app_heartbeat" on the heartbeat lane and hands the raw reply to `completion` on
    // the main queue; a heartbeat still in flight is not sent again.
    void submitAppHeartbeat(std::function<void(const OptionalReply&)> completion);

    // --- Typed commands. Boolean results are true exactly for "status" "ok". ---
    std::optional<DaemonStatus> getStatus();
    DiskEjectWarningReadback getDiskEjectWarningReadback();
    std::optional<DiskEjectWarningState> setDiskEjectWarningSuppressed(bool suppressed);
    bool setFanMode(std::int64_t index, const std::string& mode);
    bool setFanRPM(std::int64_t index, std::int64_t rpm);
    bool setChargeLimit(std::int64_t limit);
    OptionalReply setBatteryConfigResponse(bool enabled, std::int64_t limit, bool chargeProtector, std::int64_t drop,
                                           bool heat, double maxTemp, bool safetyDrain,
                                           const std::string& safetyDrainTargetMode,
                                           std::optional<std::int64_t> safetyDrainTargetPercent);
    bool sendAppHeartbeat();
    OptionalReply sendAppHeartbeatResponse();
    OptionalReply acquireDebugRuntime();
    bool releaseDebugRuntime();
    OptionalReply getRuntimeOwnership();
    OptionalReply getUserSettingsState();
    bool reloadUserSettings();
    OptionalReply reloadUserSettingsResponse();
    bool resetToVanilla();
    OptionalReply getSystemSnapshot();
    OptionalReply getHardwareProfile();
    OptionalReply getPowerPolicyState();
    // The same reply whatever its "status": one that says the last apply to the hardware failed
    // still carries the state.
    OptionalReply getPowerPolicyStateReply();
    OptionalReply getPowerSourceInfo();
    OptionalReply verifyUpdatePackage(const std::string& pkgPath, const std::string& expectedSHA256,
                                      const std::string& expectedVersion, const std::string& expectedBundleVersion);
    OptionalReply installUserInitiatedUpdatePackage(const std::string& pkgPath, const std::string& expectedSHA256,
                                                    const std::string& expectedVersion,
                                                    const std::string& expectedBundleVersion);
    // The same request with its outcome, whatever the reply's "status".
    CommandOutcome installUserInitiatedUpdatePackageOutcome(const std::string& pkgPath,
                                                            const std::string& expectedSHA256,
                                                            const std::string& expectedVersion,
                                                            const std::string& expectedBundleVersion);
    // The daemon's accepted reply, else the trusted status file.
    OptionalReply getUpdateInstallationState();
    bool acknowledgeUpdateAppRelaunch(const std::string& transactionID);
    OptionalReply getEvidenceEvents(std::int64_t limit, const std::optional<std::string>& policyPrefix);

    // The read-backs of one dashboard refresh, asked together (sendCommands); each as the
    // method of its name gives it. The event log only when `evidenceLimit` is given.
    struct Readback {
        std::optional<DaemonStatus> status;
        OptionalReply hardwareProfile;
        OptionalReply systemSnapshot;
        OptionalReply powerPolicyStateReply;
        OptionalReply evidenceEvents;
    };
    Readback getReadback(std::optional<std::int64_t> evidenceLimit);
    OptionalReply getDiagnosticEvents(std::int64_t limit);
    bool requestOneTimeFullCharge(std::optional<std::int64_t> restoreLimit);
    bool setCloudAlertSettings(bool enabled, const std::string& userID, const std::string& webhookURL,
                               std::int64_t intervalSeconds);
    // The same, returning the reply whatever its "status" (the daemon's error code, or the
    // settings it kept), or nothing when no reply came.
    OptionalReply setCloudAlertSettingsResponse(bool enabled, const std::string& userID, const std::string& webhookURL,
                                                std::int64_t intervalSeconds);
    // The alert settings as the daemon keeps them, its webhook address redacted.
    OptionalReply getCloudAlertSettings();
    bool clearCloudAlertSettings();
    bool setSmartTargetConfig(bool enabled, double targetTemperature, double memoryPressureBoost);
    bool setSmartTargetConfig(bool enabled, double cpuTarget, double gpuTarget, double ssdTarget);
    bool setSurvivalThrottling(bool enabled, double thermalTripCelsius, double memoryTripRatio);
    SleepRuntimeApplyResult setSystemSleepDisabledResult(bool enabled, std::optional<std::int64_t> batteryCutoffPercent,
                                                         SleepIntent intent);
    // Without a preset name the left curve's name is sent.
    bool setFanConfig(FanMode mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                      const fancurve::FanCurveSettings& rightCurve, const std::optional<std::string>& presetName,
                      bool smartAppPreset);
    // The same exchange with the daemon's whole reply, for callers that show its answer.
    OptionalReply setFanConfigResponse(FanMode mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                                       const fancurve::FanCurveSettings& rightCurve,
                                       const std::optional<std::string>& presetName, bool smartAppPreset);

    // --- Diagnostic export. ---
    using PreviewResult = std::variant<DiagnosticPackagePreview, DiagnosticSupportError>;
    using ExportResult = std::variant<DiagnosticExportResult, DiagnosticSupportError>;
    PreviewResult getDiagnosticPackagePreview(bool includeProcessNames, bool includeReportContexts);
    ExportResult exportDiagnosticBundle(const DiagnosticExportRequest& request);

    // The update status file, when it passes every trust check.
    OptionalReply readTrustedUpdateInstallationStatus() const;

    // Decoders shared by the blocking methods and tests.
    static DiskEjectWarningReadback decodeDiskEjectWarningReadback(const OptionalReply& reply);
    static SleepRuntimeApplyResult decodeSleepRuntimeApplyResult(const OptionalReply& reply, bool requestedEnabled);

private:
    using ErasedResult = std::shared_ptr<const void>;
    using ErasedWork = std::function<ErasedResult()>;
    using ErasedCompletion = std::function<void(const ErasedResult&)>;

    OptionalReply sendCommandLocked(const nlohmann::json& request, bool* requestSent = nullptr);
    std::vector<OptionalReply> sendCommandsLocked(const std::vector<nlohmann::json>& requests);
    // A request as the socket carries it, with its command and the wait for its reply; none
    // when it cannot be written as JSON text.
    struct Outgoing {
        std::string command;
        std::string bytes;
        std::chrono::milliseconds timeout{};
    };
    std::optional<Outgoing> outgoing(const nlohmann::json& request) const;
    // The reply an exchange brought, said on the console when there is none. With
    // `failureSaid`, a lost daemon is announced only when no exchange before it said so.
    OptionalReply replyOf(const std::string& command, const shared::DaemonSocketExchange::Result& exchange,
                          bool* requestSent, bool* failureSaid = nullptr);
    shared::DaemonSocketExchange::Endpoint endpoint() const;
    platform::DispatchQueue& laneFor(std::string_view command);
    void enqueue(platform::DispatchQueue& lane, std::string coalescingKey, ErasedWork work,
                 ErasedCompletion completion);
    void postConnectionFailure(const std::string& line);
    void noteAnswered();
    bool sendForStatus(const nlohmann::json& request);
    OptionalReply sendForOkReply(const nlohmann::json& request);

    const Configuration configuration_;
    platform::DispatchQueue& mainQueue_;
    AppNotificationCenter& notifications_;
    const AppConsole& console_;

    const Lanes lanes_;

    // The last exchange found no daemon at the socket.
    std::atomic<bool> unreachable_{false};
    mutable std::mutex lastAnswerMutex_;
    std::optional<platform::Clock::WallTime> lastAnswerAt_;

    std::mutex pendingMutex_;
    std::map<std::string, std::vector<ErasedCompletion>> pending_;
};

template <class Result>
void DaemonClient::submit(std::string coalescingKey, std::function<Result(DaemonClient&)> work,
                          std::function<void(const Result&)> completion) {
    enqueue(
        lanes_.commands, std::move(coalescingKey),
        [this, work = std::move(work)]() -> ErasedResult { return std::make_shared<const Result>(work(*this)); },
        [completion = std::move(completion)](const ErasedResult& result) {
            completion(*static_cast<const Result*>(result.get()));
        });
}

}  // namespace quillmar::controlcore
