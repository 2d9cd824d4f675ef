#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
#include "daemon/service/BackendHardwareCapabilities.h"
#include "daemon/service/CloudAlertSettingsError.h"
#include "daemon/service/IPCCommandLane.h"
#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/IPCConnectionBudget.h"
#include "daemon/store/CloudAlertQueueError.h"
#include "daemon/store/FleetDeviceSetting.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/UniqueFd.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "shared/FanCurve/CurvePoint.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::service {

// The daemon's only command channel: a local stream socket, one JSON request and one JSON
// reply per connection. Acceptor threads take connections and serve at once the requests that
// came with them, with no other thread woken on the way; a connection whose request is not
// there yet goes to the reader, which reads such connections concurrently (an idle or slow
// client costs its socket's descriptor, never a thread) and hands their requests to workers.
// Every request then passes the admission order, one at a time, on the request queue, and its
// command runs there or on its lane (IPCCommandLane). Nothing on the request queue waits on
// the hardware, a tool or another process: what must wait (the policy engine's hardware
// work, the fan unlock, long outside work) runs on a lane and answers by a deadline, so a
// slow, hung or missing machine never keeps a request from its reply.
//
// What turns results into reply text and request values into records is in IPCReplies.h and
// IPCRequestValues.h, so stores and the self-test never need the socket class.
class IPCManager {
public:
    static constexpr std::string_view kDefaultSocketPath = shared::DaemonSocketExchange::kMacPath;
    static constexpr std::size_t kMaximumRequestBytes = 8192;
    static constexpr int kListenBacklog = 10;

    // Transport settings; tests shorten the time-outs and point the socket into a temporary
    // folder.
    struct Options {
        // Where to listen (kDefaultSocketPath below the daemon's host root); empty: the server only
        // answers requests handed to it in-process.
        std::filesystem::path socketPath;
        // A client that has not sent a byte by then is closed without a reply.
        std::chrono::milliseconds firstByteTimeout{1000};
        // A client that has not finished its request by then gets what it sent so far
        // answered (nothing sent: closed without a reply). An over-size request's reply is
        // followed by this long for the client to finish sending, so that the reply is not
        // lost in a reset.
        std::chrono::milliseconds readTimeout{5000};
        // A client that does not take its reply by then is dropped.
        std::chrono::milliseconds writeTimeout{5000};
        // A command on the hardware, the runtime-control or the settings-write lane that has not
        // answered by then (counted from the end of its request) has its caller told so, below
        // the app's 5 s time-out for such commands; the hardware keeps its own waits.
        std::chrono::milliseconds hardwareReplyDeadline{4000};
        // The same for a return to defaults (commands registered with that deadline:
        // "reset_to_vanilla", "release_debug_runtime"), which the app waits 10 s for.
        std::chrono::milliseconds returnReplyDeadline{8000};
        // A failed socket set-up is logged and tried again after this long, doubling up to
        // the maximum, for as long as the daemon runs.
        std::chrono::milliseconds setupRetryInterval{1000};
        std::chrono::milliseconds setupRetryMaximum{30000};
        // Threads that judge who wrote each finished request, take it through admission and
        // write its reply; and as many acceptor threads, which only accept and read.
        std::size_t workerCount = 4;
        // Connections held at once (from accept until the reply is written): sized at start
        // from the descriptor limit (IPCConnectionBudget::limitsFor) within these bounds.
        std::size_t maximumOpenConnections = 4096;
        std::size_t maximumConnectionsPerUser = 128;
        std::size_t minimumDescriptorReserve = 64;
        // The socket's group, which is also the app group: only a peer that connected with it
        // as its effective group can hold app rights (AppRightsCheck). Empty: the daemon's own
        // group. A named group that does not exist is reported and the daemon's own group used.
        std::string socketGroup;
        // A caller without a signed app identity may return the hardware to defaults at most
        // once per interval (per user id).
        std::chrono::milliseconds openResetInterval{5000};
    };

    // Everything outside the socket that admission consults. Each empty hook has the
    // documented safe default, so a test fills in only what it exercises; the daemon's
    // composition root wires its own objects.
    struct Environment {
        const platform::Clock* clock = &platform::SystemClock::shared();
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
        // Where admission and the commands of the request lane run; null runs them on the
        // calling thread (tests, fuzzing).
        platform::DispatchQueue* requestQueue = nullptr;
        // The policy engine's runtime-control queue, the lane of the commands that drive the
        // hardware through the engine; null: the server's own serial queue. The server waits
        // for it to have run what it gave it before it stops.
        platform::DispatchQueue* runtimeControlQueue = nullptr;
        // The other lanes of socket commands, and where reply deadlines fall due; null: the
        // server's own serial queues. An injected queue must have run everything the server
        // gave it before the server is destroyed.
        platform::DispatchQueue* longWorkLane = nullptr;
        platform::DispatchQueue* hardwareLane = nullptr;
        platform::DispatchQueue* settingsWriteLane = nullptr;
        platform::DispatchQueue* replyDeadlines = nullptr;

        // The signed-app identity of a request's writer that passed AppRightsCheck (default: none),
        // and of a bare process id for callers that have no socket (default: none).
        std::function<std::optional<AuthorizedQuillmarRuntimePeer>(const platform::PeerIdentity&)> identifyPeer;
        std::function<std::optional<AuthorizedQuillmarRuntimePeer>(std::int32_t pid)> identifyProcess;
        // Default: the process's effective user id.
        std::function<uid_t()> effectiveUserID;

        // Leases count on the clock's uptime (`now` below), never on dates.
        // Admission step 1 (default: nothing to expire).
        std::function<void(platform::Clock::Duration now)> expireDebugLeaseIfNeeded;
        // The channel owning the runtime now (default: production).
        std::function<policy::QuillmarRuntimeChannel()> currentRuntimeOwner;
        // Whether the caller may change the hardware for `channel` (default: no).
        std::function<bool(policy::QuillmarRuntimeChannel channel, const IPCCaller& caller,
                           platform::Clock::Duration now)>
            allowsMutation;
        // Default: no update fence.
        std::function<bool()> mutationFenceIsActive;
        // Default: not shutting down.
        std::function<bool()> isShuttingDown;
        // Default: no hardware capabilities (fan and battery commands refused).
        std::function<BackendHardwareCapabilities()> hardwareCapabilities;
        // The settings store of a channel, handed to handlers (default: none).
        std::function<store::QuillmarUserSettingsStore*(policy::QuillmarRuntimeChannel channel)> settingsStore;
    };

    IPCManager(Options options, Environment environment);
    ~IPCManager();
    IPCManager(const IPCManager&) = delete;
    IPCManager& operator=(const IPCManager&) = delete;

    // Binds the socket and starts serving; returns at once. When the socket cannot be set
    // up, the failure is logged and set-up is tried again in the background until it works.
    // Returns whether the socket listens on return.
    bool start();
    // Stops accepting, drops connections still being read and waits for running requests.
    // The daemon never calls it; tests and the destructor do.
    void stop();
    bool isListening() const { return listening_.load(); }
    // The limits the server runs with, and the connections it holds now; set by start().
    IPCConnectionBudget::Limits connectionLimits() const;
    std::size_t connectionsInUse() const;
    // Waits until the socket listens (set-up may be retrying); false after `timeout`.
    bool waitUntilListening(std::chrono::milliseconds timeout);
    const std::filesystem::path& socketPath() const { return socketPath_; }

    IPCCommandTable& commands() { return commands_; }

    // Serves one request text for a caller identified elsewhere, in process: hops onto the
    // request queue unless already there, and waits for the command's lane (no deadline).
    std::string processRequest(std::string_view request, const IPCCaller& caller);
    // The same for a bare process and user id; the signed-app identity comes from the pid.
    std::string processRequest(std::string_view request, std::optional<std::int32_t> peerPID,
                               std::optional<std::uint32_t> peerUID);
    // An admitted command (or the rest of one) that runs off the request queue, handed back by
    // admission.
    struct OffQueueWork {
        std::string command;
        IPCCommandLane lane = IPCCommandLane::longWork;
        IPCReplyDeadline deadline = IPCReplyDeadline::hardware;
        std::function<std::string()> run;
        // The rest of a command whose first part is in force already: never dropped, and its
        // caller told at the deadline that it is still being carried out.
        bool continues = false;
    };
    // Only on the request queue: rate window, parsing, admission and dispatch. When `offQueue`
    // is given, an admitted command of another lane (or the rest of one) is handed back through
    // it instead of running here (the reply is then empty); the caller runs it off the queue.
    std::string processSerializedRequest(std::string_view request, const IPCCaller& caller,
                                         OffQueueWork* offQueue = nullptr);

    // Counts one request in the one-second measuring window.
    void recordRequestForRateLimit();
    // Requests per second over the last completed window; safe from any thread.
    double currentRequestsPerSecond() const { return currentRequestsPerSecond_.load(); }

    // Mutating commands the debug app build may send.
    static const std::set<std::string, std::less<>>& debugAllowedMutationCommands();

    const Environment& environment() const { return environment_; }

    // The process id of the peer of a connected local socket, from the kernel; nothing when
    // the kernel does not answer plausibly.
    static std::optional<std::int32_t> peerProcessID(int socket);

private:
    struct Connection;
    struct ReadyRequest;
    struct PendingReply;

    std::string admit(const std::string& command, const nlohmann::json& request, const IPCCaller& caller,
                      OffQueueWork* offQueue);
    std::string dispatch(const IPCCommandContext& context, OffQueueWork* offQueue = nullptr);
    // Runs a handler on the request queue; a continued command's rest is handed back through
    // `offQueue`, or run here when there is none.
    std::string runHandler(const IPCCommandHandler& handler, const IPCCommandContext& context, OffQueueWork* offQueue);
    // The lane queue `lane` runs on (not the request lane).
    platform::DispatchQueue* laneQueue(IPCCommandLane lane) const;
    // An off-queue command run in process: on its lane when that is the runtime-control queue,
    // else here; its caller waits.
    std::string runInProcess(const OffQueueWork& work);
    std::optional<std::string> refuseOpenReset(const IPCCaller& caller);
    platform::Clock::WallTime now() const;
    void log(std::string_view message) const;

    // Transport (IPCManagerSocket.cpp).
    bool setUpListeningSocket();
    bool clearSocketPath(const std::string& path);
    // The reader: sets the socket up (again), reads connections whose request had not come
    // with them, and accepts in place of a silent connection when every place is taken.
    void acceptLoop();
    bool acceptPending(std::vector<std::unique_ptr<Connection>>& open);
    void takeHandedOver(std::vector<std::unique_ptr<Connection>>& open);
    // Gives an accepted connection its place (a silent connection's, when every place is
    // taken) and reads it; without a place it is told the daemon is busy and closed.
    void place(platform::UniqueFd client, uid_t uid, std::vector<std::unique_ptr<Connection>>& open);
    // Every place taken: the oldest connection that has not said a word gives way (told busy).
    // One that has spoken since it was last read is served instead, and the next is looked at.
    // False when none is silent.
    bool giveWay(std::vector<std::unique_ptr<Connection>>& open);
    std::unique_ptr<Connection> connectionFor(platform::UniqueFd client, IPCConnectionBudget::Slot slot);
    void refuseOverLimit(platform::UniqueFd client, uid_t uid, IPCConnectionBudget::Refusal refusal);
    // Reserved way (IPCManagerReservedWay.cpp): a place beyond its user's share for a client
    // that connected as an app's connector, one per process; serves only the signed app's lease
    // heartbeat (anything else on it is answered busy, once the worker has judged its writer).
    IPCConnectionBudget::Slot reservedWayFor(int socket);
    static std::optional<std::string> refusalOnReservedWay(const IPCConnectionBudget::Slot& slot,
                                                           std::string_view request, const IPCCaller& caller);
    // Logged at most every ten seconds per user.
    void reportOverLimit(uid_t uid, IPCConnectionBudget::Refusal refusal);
    bool readFrom(Connection& connection);
    void drain(Connection& connection);
    // The request a finished read holds, if any; `connection` is left only while it still has
    // to be read (the rest of an over-size request, drained).
    std::unique_ptr<ReadyRequest> finishReading(std::unique_ptr<Connection>& connection);
    void serveLater(std::unique_ptr<ReadyRequest> ready);
    // The acceptors: accept while there is room, read what came along and serve it as a worker
    // would (or hand it to the workers, so that one acceptor always stays accepting), hand the
    // rest to the reader. Who the peer is is looked at only once a request is in.
    // `events`: an epoll set that holds the stop descriptor.
    void acceptorLoop(int events);
    int listenerWhenThereIsRoom();
    void acceptOne(int listener);
    void handOver(std::unique_ptr<Connection> connection);
    void handOver(platform::UniqueFd client, uid_t uid);
    void roomFreed();
    void workerLoop();
    void handleClient(std::unique_ptr<ReadyRequest> ready);
    IPCCaller identify(const ReadyRequest& ready);
    void runOffQueue(OffQueueWork work, std::unique_ptr<ReadyRequest> ready);
    bool answer(PendingReply& pending, const std::string& reply);
    void writeReply(int socket, const std::string& reply);
    void wake();

    const Options options_;
    const Environment environment_;
    const std::filesystem::path socketPath_;
    IPCCommandTable commands_;

    int listeningSocket_ = -1;
    std::atomic<int> wakeFd_{-1};
    std::atomic<bool> listening_{false};
    std::atomic<bool> stopping_{false};
    std::mutex lifecycleMutex_;
    std::condition_variable lifecycleChanged_;
    std::thread acceptThread_;
    std::vector<std::thread> acceptors_;
    // Readable from stop() on: ends the acceptors' waits.
    int stopFd_ = -1;
    std::atomic<int> acceptorsRunning_{0};
    // Acceptors serving a request that came with its connection (never all of them at once).
    std::atomic<int> acceptorsServing_{0};
    std::atomic<int> acceptorsWaitingForRoom_{0};
    std::vector<std::thread> workers_;
    // From acceptors to the reader: connections still to be read, and accepted ones that
    // found every place taken (for the reader to give one a silent connection's place).
    std::mutex handOverMutex_;
    std::vector<std::unique_ptr<Connection>> handedOver_;
    std::vector<std::pair<platform::UniqueFd, uid_t>> waitingForPlace_;
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    std::deque<std::unique_ptr<ReadyRequest>> ready_;
    // Set by start(); the accept loop takes places, the connections give them back.
    std::unique_ptr<IPCConnectionBudget> budget_;
    // The group the socket was given; peers need it for app rights.
    std::atomic<gid_t> appGroup_{static_cast<gid_t>(-1)};
    // When a user at its limit was last reported.
    std::mutex limitReportLock_;
    std::map<uid_t, std::chrono::steady_clock::time_point> limitReportedAt_;

    std::mutex rateLock_;
    platform::Clock::WallTime requestWindowStart_;
    std::int64_t requestCountInWindow_ = 0;
    std::atomic<double> currentRequestsPerSecond_{0};

    // On the runtime-control queue: when each user id without a signed app identity last had
    // its reset carried out.
    std::map<uid_t, platform::Clock::WallTime> lastOpenReset_;

    // Last, so that they go first: their tasks use everything above. Created by start()
    // unless the environment names its own.
    std::unique_ptr<platform::DispatchQueue> ownLongWorkLane_;
    std::unique_ptr<platform::DispatchQueue> ownHardwareLane_;
    std::unique_ptr<platform::DispatchQueue> ownSettingsWriteLane_;
    std::unique_ptr<platform::DispatchQueue> ownRuntimeControlLane_;
    std::unique_ptr<platform::DispatchQueue> ownReplyDeadlines_;
    platform::DispatchQueue* longWorkLane_ = nullptr;
    platform::DispatchQueue* hardwareLane_ = nullptr;
    platform::DispatchQueue* settingsWriteLane_ = nullptr;
    platform::DispatchQueue* runtimeControlLane_ = nullptr;
    platform::DispatchQueue* replyDeadlines_ = nullptr;
};

}  // namespace quillmar::service
