/*
 * Exchanges JSON requests and replies with the daemon over its local socket. A caller either waits
 * for the reply or queues work whose completion later runs on the main queue. Exchanges run on one
 * of two lanes, one for the heartbeat and one for other commands. On a lane the request is encoded
 * and given a time-out, exchanged, and its result checked by replyOf, which turns failures into an
 * empty reply and a console line. The same step tracks whether the daemon is reachable and when it
 * last answered, and posts changes to the main queue.
 */
#include "Quillmar/ControlCore/DaemonClient.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Quillmar/ControlCore/QuillmarIPCLogRedactor.h"
#include "Quillmar/ControlCore/TrustedUpdateStatusReader.h"
#include "platform/core/ProcessEnvironment.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

namespace DaemonCommand = shared::DaemonCommand;

// A command listed here gets the three-second time-out whatever its name starts with. Keep the
// size equal to the number of names: a spare slot would be an empty string, which a request
// without a command would match.
constexpr std::array<std::string_view, 6> kQuietReadbackCommands = {
    DaemonCommand::getStatus,          DaemonCommand::getPowerPolicyState, DaemonCommand::getPowerSourceInfo,
    DaemonCommand::getHardwareProfile, DaemonCommand::getSystemSnapshot,   DaemonCommand::getUpdateInstallationState};

constexpr std::string_view kHeartbeatCommand = DaemonCommand::appHeartbeat;

// Redacts before turning the value into text. Invalid UTF-8 is replaced instead of throwing, so
// logging a malformed request cannot stop the caller.
std::string render(const nlohmann::json& value) {
    return QuillmarIPCLogRedactor::redact(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// getgrnam_r returns 0 with a null result when the group does not exist, so both are checked. A
// failed lookup, including an entry too big for the buffer, also gives nothing. The entry's
// strings live in the local buffer, so just the number is returned.
std::optional<gid_t> groupNamed(const char* name) {
    std::array<char, 4096> buffer{};
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->gr_gid;
}

std::optional<gid_t> primaryGroupOf(uid_t uid) {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_gid;
}

bool isPackageCommand(std::string_view command) {
    return command == DaemonCommand::verifyUpdatePackage || command == DaemonCommand::installUpdatePackage;
}

// The slowest the daemon is allowed to work through a package: 4 MiB a second, for all its
// passes over it together.
constexpr std::uint64_t kPackageBytesPerSecond = 4 * 1'048'576;

}  // namespace

// Exactly "1" turns it on; an unset variable, any other value or an empty lookup function leaves
// it off.
bool DaemonClient::verboseIPCFromEnvironment(const EnvironmentLookup& environment) {
    return environment && environment("QUILLMAR_VERBOSE_IPC") == std::optional<std::string>("1");
}

DaemonClient::EnvironmentLookup DaemonClient::processEnvironment() {
    return [](const std::string& name) { return platform::ProcessEnvironment::current().value(name); };
}

DaemonClient::Configuration DaemonClient::productionConfiguration(const platform::HostRoot& root,
                                                                  const EnvironmentLookup& environment) {
    Configuration configuration;
    configuration.socketPath = root.resolve(shared::DaemonSocketExchange::kMacPath);
    configuration.updateStatusPath = root.resolve(updateStatusMacPath);
    // Under a private host root the daemon runs unprivileged as the current user.
    configuration.daemonUid = root.root() == "/" ? 0 : ::getuid();
    // The daemon gives its files the product's group when the system has one, else its own.
    if (auto productGroup = groupNamed("quillmar")) configuration.updateStatusGroups.push_back(*productGroup);
    // Added even when the product's group was found, so the list can hold two groups, or none if
    // both lookups fail.
    if (auto ownGroup = primaryGroupOf(configuration.daemonUid)) configuration.updateStatusGroups.push_back(*ownGroup);
    configuration.verboseIPC = verboseIPCFromEnvironment(environment);
    configuration.connector = shared::DaemonConnector::ofThisProcess();
    return configuration;
}

DaemonClient::DaemonClient(Configuration configuration, Lanes lanes, platform::DispatchQueue& mainQueue,
                           AppNotificationCenter& notifications, const AppConsole& console)
    : configuration_(std::move(configuration)),
      mainQueue_(mainQueue),
      notifications_(notifications),
      console_(console),
      lanes_(lanes) {}

DaemonClient::~DaemonClient() = default;

bool DaemonClient::isQuietReadbackCommand(std::string_view command) {
    return std::find(kQuietReadbackCommands.begin(), kQuietReadbackCommands.end(), command) !=
           kQuietReadbackCommands.end();
}

// The order of the tests matters: the ten-second commands come first, so that one whose name
// starts with "get_" is not cut to three seconds by the prefix rule. Whatever matches no rule gets
// five seconds.
std::chrono::seconds DaemonClient::timeoutForCommand(std::string_view command, std::uint64_t packageBytes) {
    using std::chrono::seconds;
    if (command == DaemonCommand::getRuntimeOwnership || command == DaemonCommand::resetToVanilla ||
        command == DaemonCommand::releaseDebugRuntime)
        return seconds(10);
    if (isQuietReadbackCommand(command)) return seconds(3);
    if (command.starts_with("get_")) return seconds(3);
    // The size is rounded up to whole seconds at 4,194,304 bytes each. A package of 10,000,000
    // bytes gives 14,194,303 / 4,194,304 = 3, so 33 seconds in all; a size of 0 leaves the basic
    // 30.
    if (isPackageCommand(command)) {
        // The daemon hashes the package, expands it, copies it and checks the copy again: a
        // large package on a slow disk takes far longer than a small one, and a reply given up
        // on too early makes the app throw away a package that was good.
        return seconds(30) + seconds((packageBytes + kPackageBytesPerSecond - 1) / kPackageBytesPerSecond);
    }
    return seconds(5);
}

std::chrono::seconds DaemonClient::timeoutForRequest(const nlohmann::json& request) {
    const std::string command = shared::ReplyFields::text(request, shared::DaemonField::command).value_or("");
    std::uint64_t packageBytes = 0;
    if (isPackageCommand(command)) {
        std::error_code error;
        // On failure file_size returns the largest possible number, not 0, so the error must be
        // checked before the size is used. A missing path or unreadable file leaves 0 and the
        // basic 30 seconds.
        const auto size = std::filesystem::file_size(
            shared::ReplyFields::text(request, shared::DaemonField::packagePath).value_or(""), error);
        if (!error) packageBytes = size;
    }
    return timeoutForCommand(command, packageBytes);
}

// With a lane of its own the heartbeat need not wait behind a package command, which may hold the
// command lane for more than 30 seconds.
platform::DispatchQueue& DaemonClient::laneFor(std::string_view command) {
    return command == kHeartbeatCommand ? lanes_.heartbeat : lanes_.commands;
}

DaemonClient::OptionalReply DaemonClient::sendCommand(const nlohmann::json& request) {
    return sendCommandOutcome(request).reply;
}

// Blocks the caller until the exchange ends. Besides the reply it reports whether the request may
// have reached the daemon, which an empty reply alone does not tell; sendCommand drops that part.
DaemonClient::CommandOutcome DaemonClient::sendCommandOutcome(const nlohmann::json& request) {
    CommandOutcome outcome;
    // Work already running on a lane sends from there: hopping to the other lane could wait
    // on a queue that is itself waiting for this one.
    if (lanes_.commands.isCurrent() || lanes_.heartbeat.isCurrent()) {
        outcome.reply = sendCommandLocked(request, &outcome.requestSent);
        return outcome;
    }
    auto& lane = laneFor(shared::ReplyFields::text(request, shared::DaemonField::command).value_or(""));
    try {
        // An exception becomes a console line and an empty reply. requestSent keeps whatever was
        // written to it before the exception.
        outcome.reply = lane.sync([&] { return sendCommandLocked(request, &outcome.requestSent); });
    } catch (const std::exception& error) {
        console_.print(std::string("🚨 [DaemonClient] Error: ") + error.what());
        outcome.reply.reset();
    }
    return outcome;
}

// Heartbeats asked for while one is still pending share its result. A daemon that gives no reply
// still produces a result, an empty optional inside a non-null pointer, so the completion is
// called for that too.
void DaemonClient::submitAppHeartbeat(std::function<void(const OptionalReply&)> completion) {
    enqueue(
        lanes_.heartbeat, std::string(kHeartbeatCommand),
        [this]() -> ErasedResult { return std::make_shared<const OptionalReply>(sendAppHeartbeatResponse()); },
        [completion = std::move(completion)](const ErasedResult& result) {
            // The cast relies on the work above producing exactly this type. Callers who share a
            // lane and key receive the result of whichever work was queued first, so they must all
            // agree on the type.
            completion(*static_cast<const OptionalReply*>(result.get()));
        });
}

// Runs work on a lane and hands its result to the completion on the main queue. An empty key means
// the work stands alone. With a key, a second call made before the first has finished adds just
// its completion, and its own work is discarded. The queued block holds a plain `this`, so the
// client must outlive what is queued on its lanes.
void DaemonClient::enqueue(platform::DispatchQueue& lane, std::string coalescingKey, ErasedWork work,
                           ErasedCompletion completion) {
    // The lane's label is part of the key, so the same name on two lanes is not merged.
    const std::string key = coalescingKey.empty() ? std::string() : lane.label() + "/" + coalescingKey;
    if (!key.empty()) {
        std::lock_guard lock(pendingMutex_);
        auto found = pending_.find(key);
        if (found != pending_.end()) {
            found->second.push_back(std::move(completion));
            return;
        }
        // From here the completion lives in the pending list; the copy captured by the block below
        // is used only when there is no key.
        pending_[key].push_back(std::move(completion));
    }
    lane.async([this, key, work = std::move(work), completion = std::move(completion)] {
        ErasedResult result;
        try {
            result = work();
        } catch (...) {
            // Caught here so that the pending entry below is still removed; left in place, it
            // would make later calls with this key wait for work that never runs.
            result = nullptr;
        }
        std::vector<ErasedCompletion> completions;
        if (key.empty()) {
            completions.push_back(completion);
        } else {
            // Taking the list and erasing the entry happen under one lock, so no completion can be
            // added in between and lost. A call arriving while the work runs still joins it and
            // gets a result begun before it asked; one arriving after this starts new work.
            std::lock_guard lock(pendingMutex_);
            completions = std::move(pending_[key]);
            pending_.erase(key);
        }
        // A null result means the work threw. None of the waiting completions is called, so a
        // caller cannot count on hearing back.
        if (!result) {
            console_.print("🚨 [DaemonClient] Error: A queued daemon task failed; its result is dropped.");
            return;
        }
        mainQueue_.async([completions = std::move(completions), result] {
            for (const auto& done : completions) done(result);
        });
    });
}

// Said once when the daemon is lost, not at every exchange that finds it still gone (the
// heartbeat alone tries every few seconds); the first answer after that says it is back.
void DaemonClient::postConnectionFailure(const std::string& line) {
    // exchange returns the earlier value, so the line is printed on the change from reachable to
    // unreachable, or each time in verbose mode. The notification below is posted at every call.
    if (!unreachable_.exchange(true) || configuration_.verboseIPC) console_.print(line);
    mainQueue_.async([&notifications = notifications_] { notifications.post(daemonConnectionDidFail); });
}

std::optional<platform::Clock::WallTime> DaemonClient::lastAnsweredAt() const {
    std::lock_guard lock(lastAnswerMutex_);
    return lastAnswerAt_;
}

// Reached for a completed exchange unless it timed out without a byte, so even an unreadable reply
// updates the time. The notification goes out just when the daemon had been marked unreachable.
void DaemonClient::noteAnswered() {
    {
        std::lock_guard lock(lastAnswerMutex_);
        lastAnswerAt_ = mainQueue_.clock().now();
    }
    if (!unreachable_.exchange(false)) return;
    mainQueue_.async([&notifications = notifications_] { notifications.post(daemonConnectionDidAnswer); });
}

// Returns one entry per request, in the same order, empty where there was no usable reply. The
// whole batch uses the command lane, or the lane it is already running on.
std::vector<DaemonClient::OptionalReply> DaemonClient::sendCommands(const std::vector<nlohmann::json>& requests) {
    if (lanes_.commands.isCurrent() || lanes_.heartbeat.isCurrent()) return sendCommandsLocked(requests);
    try {
        return lanes_.commands.sync([&] { return sendCommandsLocked(requests); });
    } catch (const std::exception& error) {
        console_.print(std::string("🚨 [DaemonClient] Error: ") + error.what());
        return std::vector<OptionalReply>(requests.size());
    }
}

shared::DaemonSocketExchange::Endpoint DaemonClient::endpoint() const {
    return {configuration_.socketPath, {configuration_.daemonUid}, configuration_.replyLimit, configuration_.connector};
}

std::optional<DaemonClient::Outgoing> DaemonClient::outgoing(const nlohmann::json& request) const {
    Outgoing out;
    out.command = shared::ReplyFields::text(request, shared::DaemonField::command).value_or("");
    // Requests and replies are the debug log's: the app talks to the daemon every few seconds at
    // rest, and the log stays quiet unless asked.
    if (configuration_.verboseIPC) console_.print("Quillmar UI -> daemon: " + render(request));
    try {
        out.bytes = request.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // not representable as JSON text (invalid UTF-8)
    }
    // An override replaces the whole calculation, so the package size is then not looked up.
    out.timeout = configuration_.timeoutOverride
                      ? configuration_.timeoutOverride(out.command)
                      : std::chrono::duration_cast<std::chrono::milliseconds>(timeoutForRequest(request));
    return out;
}

// A request that cannot be encoded returns before any exchange and leaves requestSent as the
// caller had it.
DaemonClient::OptionalReply DaemonClient::sendCommandLocked(const nlohmann::json& request, bool* requestSent) {
    const auto out = outgoing(request);
    if (!out) return std::nullopt;
    return replyOf(out->command, shared::DaemonSocketExchange::exchange(endpoint(), out->bytes, out->timeout),
                   requestSent);
}

std::vector<DaemonClient::OptionalReply> DaemonClient::sendCommandsLocked(const std::vector<nlohmann::json>& requests) {
    std::vector<OptionalReply> replies(requests.size());
    // What goes out, with each one's command and place among the requests.
    std::vector<std::string> bytes;
    // Keeps each request's original place, since skipped ones shift the rest. If the second of
    // three cannot be encoded, this holds places 0 and 2, the second exchange fills replies[2],
    // and replies[1] stays empty.
    std::vector<std::pair<std::size_t, std::string>> sent;
    std::chrono::milliseconds timeout{0};
    for (std::size_t at = 0; at < requests.size(); ++at) {
        auto out = outgoing(requests[at]);
        if (!out) continue;
        // One deadline for all: the longest any of them is allowed.
        timeout = std::max(timeout, out->timeout);
        bytes.push_back(std::move(out->bytes));
        sent.emplace_back(at, std::move(out->command));
    }
    if (sent.empty()) return replies;
    const auto exchanges = shared::DaemonSocketExchange::exchangeAll(endpoint(), bytes, timeout);
    bool failureSaid = false;
    for (std::size_t at = 0; at < sent.size(); ++at)
        replies[sent[at].first] = replyOf(sent[at].second, exchanges[at], nullptr, &failureSaid);
    return replies;
}

DaemonClient::OptionalReply DaemonClient::replyOf(const std::string& command,
                                                  const shared::DaemonSocketExchange::Result& exchange,
                                                  bool* requestSent, bool* failureSaid) {
    using Status = shared::DaemonSocketExchange::Status;
    // Exchanges made together that all found no daemon tell it once, as one exchange would.
    const auto postConnectionFailure = [&](const std::string& line) {
        // Sets the batch's flag and returns if it was already set. A single exchange passes no
        // flag and reports each failure.
        if (failureSaid && std::exchange(*failureSaid, true)) return;
        this->postConnectionFailure(line);
    };
    // Set before the status is looked at, so that failed exchanges report it too.
    if (requestSent) *requestSent = exchange.requestMayHaveArrived();
    // Three outcomes count as losing the daemon: no connection, a rejected listener, and a
    // time-out without a byte. The other failures print a line and leave the reachable state as it
    // was.
    switch (exchange.status) {
        case Status::socketFailed:
            console_.print("🚨 [DaemonClient] Fatal: Cannot create socket.");
            return std::nullopt;
        case Status::connectFailed:
            postConnectionFailure(
                "🚨 [DaemonClient] Error: Connection to daemon failed! Is quillmar-node running as root?");
            return std::nullopt;
        case Status::peerRejected:
            postConnectionFailure("🚨 [DaemonClient] Error: The socket's listener is not quillmar-node (" +
                                  exchange.detail + "); nothing was sent.");
            return std::nullopt;
        case Status::writeFailed:
            console_.print("🚨 [DaemonClient] Error: Failed to write full command to daemon.");
            return std::nullopt;
        case Status::replyTooLarge:
            console_.print("🚨 [DaemonClient] Error: Response from daemon exceeds " +
                           std::to_string(configuration_.replyLimit) + " bytes.");
            return std::nullopt;
        case Status::completed:
            // A daemon that let the whole time-out pass without a byte is not answering: it is
            // hung or stopped, which the user must hear about as much as about one that is gone.
            if (exchange.timedOut && exchange.reply.empty()) {
                postConnectionFailure("🚨 [DaemonClient] Error: The daemon did not answer " + command + " in time.");
                return std::nullopt;
            }
            // A time-out after some bytes also gets here: the daemon is there, and a reply cut
            // short then fails to parse below.
            noteAnswered();
            break;
    }

    if (exchange.reply.empty()) {
        console_.print("🚨 [DaemonClient] Error: Empty response from daemon.");
        return std::nullopt;
    }
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(exchange.reply);
    } catch (const nlohmann::json::parse_error& error) {
        console_.print("🚨 [DaemonClient] JSON parse failed for " + command + ": " + error.what() +
                       ". bytes=" + std::to_string(exchange.reply.size()));
        return std::nullopt;
    }
    // Valid JSON such as a list or a bare number is refused here, so callers can look up fields by
    // name in whatever reply they get.
    if (!reply.is_object()) {
        console_.print("🚨 [DaemonClient] JSON parse failed for " + command + ": response root is not an object.");
        return std::nullopt;
    }
    if (configuration_.verboseIPC) console_.print("Quillmar daemon -> UI: " + render(reply));
    return reply;
}

DaemonClient::OptionalReply DaemonClient::readTrustedUpdateInstallationStatus() const {
    // Reads the status file directly, with no socket exchange and no lane, so the caller does not
    // wait behind queued commands.
    return TrustedUpdateStatusReader::read(configuration_.updateStatusPath,
                                           {configuration_.daemonUid, configuration_.updateStatusGroups});
}

}  // namespace quillmar::controlcore
