#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <system_error>

#include "daemon/service/AppRightsCheck.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/PeerCredentials.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/RequestWriter.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::service {

using Steady = std::chrono::steady_clock;
using platform::UniqueFd;

struct IPCManager::Connection {
    UniqueFd socket;
    IPCConnectionBudget::Slot slot;
    std::string buffer;
    Steady::time_point acceptedAt;
    // First the first-byte time-out, from the first byte on the whole request's.
    Steady::time_point deadline;
    // The kernel's word on who wrote what has been read: the one process that wrote all of it,
    // or none once a part came from another or without a word.
    std::optional<platform::PeerCredentials> writer;
    // Answered already (an over-size request): what the client still sends is read and
    // dropped until it closes its side, so that it reads the reply instead of a reset.
    bool draining = false;
    // The client closed its side: nothing more can come, so a close never resets the connection.
    bool clientDone = false;
};

struct IPCManager::ReadyRequest {
    UniqueFd socket;
    IPCConnectionBudget::Slot slot;
    std::string text;
    std::optional<platform::PeerCredentials> writer;  // the request's one writer, as the kernel named it
    platform::Clock::Duration readAt{};               // on the reply-deadline queue's clock
    bool clientDone = false;                          // the client closed its side after the request
};

// A reply owed by a command on a lane: the command's own, or the time-out at its deadline,
// whichever comes first; the other is dropped.
struct IPCManager::PendingReply {
    std::mutex lock;
    UniqueFd socket;
    IPCConnectionBudget::Slot slot;
    bool clientDone = false;
    // The rest of a command whose first part is in force: it runs even after its caller has
    // been told it is still being carried out.
    bool continues = false;
    bool started = false;
    bool answered = false;

    // The lane is about to run the command; false when it is to be dropped (its caller was
    // told it was not carried out).
    bool begin() {
        std::lock_guard guard(lock);
        if (answered && !continues) return false;
        started = true;
        return true;
    }
};

namespace {

// Accepted per round of the loop, so that a flood of connections cannot keep it from
// reading the ones it holds.
constexpr int kAcceptsPerRound = 64;
// A user at its share of connections is reported at most this often.
constexpr auto kLimitReportInterval = std::chrono::seconds(10);

std::string errnoText(int error) {
    return std::system_category().message(error);
}

// Only the bind below creates a file; the guard keeps it owner-only until its owner, group
// and mode are set.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

private:
    mode_t saved_;
};

std::optional<gid_t> groupNamed(const std::string& name) {
    if (name.empty()) return std::nullopt;
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> scratch(16384);
    if (::getgrnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A client that writes its request and waits, without closing its side, is served as soon
// as what it sent is one whole JSON value.
bool holdsCompleteRequest(std::string_view buffer) {
    const auto text = trimmed(buffer);
    return !text.empty() && text.back() == '}' && nlohmann::json::accept(text);
}

std::size_t descriptorLimit(std::size_t fallback) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fallback;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t openDescriptorCount() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Said to a connection that is closed before its request was read (beyond its user's share, a
// silent one giving way, or silent past the first-byte time-out): a client that writes its
// request late still reads why, and tells a full daemon from one that crashed.
const std::string& tooManyConnections() {
    static const std::string kBusy = errorResponse("ERR_DAEMON_BUSY", "busy: too many connections; try again shortly");
    return kBusy;
}
const std::string& nothingInTime() {
    static const std::string kBusy =
        errorResponse("ERR_DAEMON_BUSY", "busy: no request came in time; connect again when it is ready");
    return kBusy;
}

// Ends a connection after its last word: the client's further writes are refused from here on
// (they fail at once with EPIPE, the client then reads what was written to it) and what it had
// already sent is read away. A close that left bytes of the client's unread would reset the
// connection, and the client would lose the reply waiting for it.
void closeAfterLastWord(UniqueFd& socket) {
    if (!socket) return;
    ::shutdown(socket.get(), SHUT_RDWR);
    char chunk[16384];
    while (::recv(socket.get(), chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
    socket.reset();
}

// After a reply to a client that has closed its side already nothing can be left unread: the
// close alone ends the connection. Callers free the connection's place first, so a client that
// connects again as soon as it sees the close finds it free.
void closeAfterReply(UniqueFd& socket, bool clientDone) {
    if (clientDone) {
        socket.reset();
        return;
    }
    closeAfterLastWord(socket);
}

// The same, with a busy word said first. It fits the socket's buffer, so the send never waits.
void closeBusy(UniqueFd& socket, const std::string& word = tooManyConnections()) {
    if (!socket) return;
    [[maybe_unused]] const auto sent = ::send(socket.get(), word.data(), word.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    closeAfterLastWord(socket);
}

// What a caller is told when its command's lane has not answered by the deadline. The codes
// are those of the hardware lanes, which callers already handle; the words say what the
// caller actually waited for.
struct LaneDeadlineWords {
    const char* stillRunning;
    const char* notStarted;
    const char* waitedFor;
};
constexpr LaneDeadlineWords kHardwareDeadlineWords{
    "the hardware has not finished the command in time; it is still being carried out",
    "the hardware is busy with an earlier command; this one was not carried out", "the hardware"};
constexpr LaneDeadlineWords kDiskDeadlineWords{"the file has not been written in time; it is still being written",
                                               "an earlier change is still being written; this one was not carried out",
                                               "the disk"};

}  // namespace

IPCManager::IPCManager(Options options, Environment environment)
    : options_(std::move(options)),
      environment_(std::move(environment)),
      socketPath_(options_.socketPath),
      requestWindowStart_(environment_.clock->now()) {}

IPCManager::~IPCManager() {
    stop();
}

IPCConnectionBudget::Limits IPCManager::connectionLimits() const {
    return budget_ ? budget_->limits() : IPCConnectionBudget::Limits{};
}

std::size_t IPCManager::connectionsInUse() const {
    return budget_ ? budget_->inUse() : 0;
}

bool IPCManager::start() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (acceptThread_.joinable() || stopping_.load()) return listening_.load();
        if (socketPath_.empty()) {
            log("No socket path was given; the server does not listen.");
            return false;
        }
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            log("Failed to create the wake-up descriptor: " + errnoText(errno));
            return false;
        }
        wakeFd_.store(wake);
        const auto lane = [&](platform::DispatchQueue* given, std::unique_ptr<platform::DispatchQueue>& own,
                              const char* label) {
            if (given != nullptr) return given;
            own = std::make_unique<platform::SerialQueue>(label, *environment_.clock);
            return own.get();
        };
        longWorkLane_ = lane(environment_.longWorkLane, ownLongWorkLane_, "com.quillmar.ipc.long-work");
        hardwareLane_ = lane(environment_.hardwareLane, ownHardwareLane_, "com.quillmar.ipc.hardware");
        settingsWriteLane_ =
            lane(environment_.settingsWriteLane, ownSettingsWriteLane_, "com.quillmar.ipc.settings-write");
        runtimeControlLane_ =
            lane(environment_.runtimeControlQueue, ownRuntimeControlLane_, "com.quillmar.ipc.runtime-control");
        replyDeadlines_ = lane(environment_.replyDeadlines, ownReplyDeadlines_, "com.quillmar.ipc.reply-deadlines");

        listening_.store(setUpListeningSocket());
        const std::size_t limit = descriptorLimit(2 * options_.maximumOpenConnections);
        budget_ = std::make_unique<IPCConnectionBudget>(
            IPCConnectionBudget::limitsFor(limit, openDescriptorCount(), options_.minimumDescriptorReserve,
                                           options_.maximumOpenConnections, options_.maximumConnectionsPerUser));
        log("Serving up to " + std::to_string(budget_->limits().total) + " connections, " +
            std::to_string(budget_->limits().perUser) + " per user, under a limit of " + std::to_string(limit) +
            " descriptors");
        const std::size_t workers = std::max<std::size_t>(1, options_.workerCount);
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
        // Without acceptors the reader accepts every connection itself.
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) log("Failed to create the acceptors' stop descriptor: " + errnoText(errno));
        for (std::size_t i = 0; stopFd_ >= 0 && i < workers; ++i) {
            // Made here, so that the server's descriptors are all open once start() returns.
            UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
            epoll_event stop{};
            stop.events = EPOLLIN;
            stop.data.fd = stopFd_;
            if (!events || ::epoll_ctl(events.get(), EPOLL_CTL_ADD, stopFd_, &stop) != 0) {
                log("An acceptor could not wait for connections: " + errnoText(errno));
                break;
            }
            acceptorsRunning_.fetch_add(1);
            acceptors_.emplace_back([this, events = std::move(events)] {
                acceptorLoop(events.get());
                acceptorsRunning_.fetch_sub(1);
                this->wake();  // the reader accepts in its place
            });
        }
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }
    return listening_.load();
}

void IPCManager::stop() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (stopping_.exchange(true)) return;
    }
    wake();
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    }
    { std::lock_guard lock(lifecycleMutex_); }
    lifecycleChanged_.notify_all();
    readyChanged_.notify_all();
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& acceptor : acceptors_) acceptor.join();
    acceptors_.clear();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    ready_.clear();
    handedOver_.clear();
    waitingForPlace_.clear();
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    // Commands already on a lane finish and answer; deadlines not yet due are dropped. The
    // engine's queue outlives the server: what the server queued there must have run first.
    if (auto* engineLane = environment_.runtimeControlQueue; engineLane && !engineLane->isCurrent()) {
        // A marker queued behind that work; the sync runs a queue that only runs when told
        // (a test's), and a worker reaches the marker on its own.
        std::promise<void> reached;
        auto drained = reached.get_future();
        engineLane->asyncAt(engineLane->clock().uptime(), [&reached] { reached.set_value(); });
        engineLane->sync([] {});
        drained.wait();
    }
    ownHardwareLane_.reset();
    ownSettingsWriteLane_.reset();
    ownRuntimeControlLane_.reset();
    ownLongWorkLane_.reset();
    ownReplyDeadlines_.reset();
    if (listeningSocket_ >= 0) ::close(listeningSocket_);
    listeningSocket_ = -1;
    listening_.store(false);
    if (const int wake = wakeFd_.exchange(-1); wake >= 0) ::close(wake);
}

bool IPCManager::waitUntilListening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lifecycleMutex_);
    return lifecycleChanged_.wait_for(lock, timeout, [&] { return listening_.load(); });
}

void IPCManager::wake() {
    const int wake = wakeFd_.load();
    if (wake < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
}

bool IPCManager::clearSocketPath(const std::string& path) {
    // unlink never follows a link at the last component: whatever stands there goes, and
    // nothing it may point to is touched.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
    if (errno != EISDIR && errno != EPERM) {
        log("Failed to remove the old socket at " + path + ": " + errnoText(errno));
        return false;
    }
    // A folder (someone's, perhaps with their files in it) is not ours to delete: it is moved
    // aside, beside the path, under a name nothing else uses.
    const auto stamp = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(environment_.clock->now().time_since_epoch()).count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = path + ".moved-aside-" + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            log("Moved aside the folder at " + path + " to " + aside);
            return true;
        }
        if (errno != EEXIST) break;
    }
    log("Failed to move aside what stands at " + path + ": " + errnoText(errno));
    return false;
}

bool IPCManager::setUpListeningSocket() {
    const std::string path = socketPath_.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        log("Failed to bind socket to " + path + " (path too long)");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    std::error_code ignored;
    std::filesystem::create_directories(socketPath_.parent_path(), ignored);
    if (!clearSocketPath(path)) return false;

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        log("Failed to create socket");
        return false;
    }
    // Every connection accepted from it then carries the kernel's word on who wrote each part
    // of a request, from the first byte, even one written before the accept.
    const int passCredentials = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
        log("Failed to ask for the writers' credentials (" + errnoText(errno) + "); no request can hold app rights");
    }
    int bound = 0;
    int bindError = 0;
    {
        const UmaskGuard mask(0077);
        bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        bindError = errno;
    }
    if (bound != 0) {
        log("Failed to bind socket to " + path + " (" + errnoText(bindError) + ")");
        return false;
    }
    const auto discard = [&] { ::unlink(path.c_str()); };
    if (::listen(listener.get(), kListenBacklog) != 0) {
        log("Failed to listen on socket");
        discard();
        return false;
    }

    const uid_t owner = ::geteuid();
    const gid_t ownGroup = ::getegid();
    gid_t group = ownGroup;
    if (!options_.socketGroup.empty()) {
        if (const auto named = groupNamed(options_.socketGroup)) {
            group = *named;
        } else {
            log("The group " + options_.socketGroup +
                " does not exist; the socket keeps the daemon's own group, so no app can connect");
        }
    }
    int owned = ::fchownat(AT_FDCWD, path.c_str(), owner, group, AT_SYMLINK_NOFOLLOW);
    if (owned != 0 && group != ownGroup) {
        log("Could not give the socket to group " + options_.socketGroup + " (" + errnoText(errno) +
            "); using the daemon's group");
        group = ownGroup;
        owned = ::fchownat(AT_FDCWD, path.c_str(), owner, group, AT_SYMLINK_NOFOLLOW);
    }
    if (owned != 0) {
        log("Failed to set the owner of " + path + " (" + errnoText(errno) + ")");
        discard();
        return false;
    }
    if (::fchmodat(AT_FDCWD, path.c_str(), 0660, AT_SYMLINK_NOFOLLOW) != 0) {
        log("Failed to set the mode of " + path + " (" + errnoText(errno) + ")");
        discard();
        return false;
    }

    appGroup_.store(group);
    listeningSocket_ = listener.release();
    log("Listening on " + path);
    return true;
}

void IPCManager::acceptLoop() {
    std::vector<std::unique_ptr<Connection>> open;
    auto retryDelay = options_.setupRetryInterval;
    Steady::time_point acceptPausedUntil{};
    const auto isSilent = [](const std::unique_ptr<Connection>& c) { return c->buffer.empty() && !c->draining; };

    while (!stopping_.load()) {
        if (!listening_.load()) {
            // The daemon must not stay without its command channel: keep trying, loudly.
            pollfd waitForStop{wakeFd_.load(), POLLIN, 0};
            ::poll(&waitForStop, 1, static_cast<int>(retryDelay.count()));
            if (stopping_.load()) break;
            if (setUpListeningSocket()) {
                {
                    std::lock_guard lock(lifecycleMutex_);
                    listening_.store(true);
                }
                lifecycleChanged_.notify_all();
            } else {
                retryDelay = std::min(retryDelay * 2, options_.setupRetryMaximum);
                log("Socket set-up failed; retrying in " + std::to_string(retryDelay.count()) + " ms");
            }
            continue;
        }

        takeHandedOver(open);
        const auto now = Steady::now();
        // At the limit a new connection is taken only in place of one that has not said a word.
        // Below it the acceptors take them, while there are any.
        const bool full = budget_->isFull();
        const bool room = !full || std::any_of(open.begin(), open.end(), isSilent);
        const bool wantsToAccept = room && (full || acceptorsRunning_.load() == 0);
        const bool accepting = now >= acceptPausedUntil && wantsToAccept;
        std::vector<pollfd> watched;
        watched.push_back({wakeFd_.load(), POLLIN, 0});
        if (accepting) watched.push_back({listeningSocket_, POLLIN, 0});
        const std::size_t firstConnection = watched.size();
        Steady::time_point nextDeadline = wantsToAccept && !accepting ? acceptPausedUntil : Steady::time_point::max();
        for (const auto& connection : open) {
            watched.push_back({connection->socket.get(), POLLIN, 0});
            nextDeadline = std::min(nextDeadline, connection->deadline);
        }
        int timeout = -1;
        if (nextDeadline != Steady::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - now).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
            log("poll failed: " + errnoText(errno));
            pollfd pause{wakeFd_.load(), POLLIN, 0};
            ::poll(&pause, 1, 100);
            continue;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd_.load(), &drained, sizeof drained);
        }
        if (stopping_.load()) break;

        // Connections first, so the indices still match `open`.
        std::vector<std::unique_ptr<Connection>> stillOpen;
        const auto afterPoll = Steady::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            auto& connection = open[i];
            const bool ready = watched[firstConnection + i].revents != 0;
            if (connection->draining) {
                if (ready) drain(*connection);
                if (connection->socket && afterPoll < connection->deadline) stillOpen.push_back(std::move(connection));
                continue;
            }
            // At its deadline a connection is read once more: what came since the poll counts, and a
            // first byte that did earns the rest of the read time-out.
            const bool due = afterPoll >= connection->deadline;
            bool done = (ready || due) && readFrom(*connection);
            if (!done && afterPoll >= connection->deadline) {
                if (connection->buffer.empty()) {
                    connection->slot.release();
                    closeBusy(connection->socket, nothingInTime());
                    continue;
                }
                done = true;
            }
            if (done) {
                if (auto request = finishReading(connection)) serveLater(std::move(request));
                if (!connection) continue;
            }
            stillOpen.push_back(std::move(connection));
        }
        open = std::move(stillOpen);

        if (accepting && (watched[1].revents & POLLIN) && !acceptPending(open)) {
            // Out of descriptors or similar: pause instead of spinning on a readable socket.
            acceptPausedUntil = Steady::now() + std::chrono::milliseconds(100);
        }
    }
}

bool IPCManager::acceptPending(std::vector<std::unique_ptr<Connection>>& open) {
    const auto oldestSilent = [&] {
        return std::find_if(open.begin(), open.end(), [](const auto& c) { return c->buffer.empty() && !c->draining; });
    };
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        if (budget_->isFull() && oldestSilent() == open.end()) return true;  // the backlog waits
        UniqueFd client(::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) {
            // A client that gave up while queued is no reason to pause.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        }
        const auto credentials = platform::PeerCredentials::fromSocket(client.get());
        place(std::move(client), credentials ? credentials->uid : static_cast<uid_t>(-1), open);
    }
    return true;
}

void IPCManager::place(UniqueFd client, uid_t uid, std::vector<std::unique_ptr<Connection>>& open) {
    IPCConnectionBudget::Refusal refusal = IPCConnectionBudget::Refusal::none;
    auto slot = budget_->take(uid, &refusal);
    if (!slot && refusal == IPCConnectionBudget::Refusal::totalAtLimit && giveWay(open))
        slot = budget_->take(uid, &refusal);
    if (!slot && refusal == IPCConnectionBudget::Refusal::userAtLimit) slot = reservedWayFor(client.get());
    if (!slot) {
        refuseOverLimit(std::move(client), uid, refusal);
        return;
    }
    auto connection = connectionFor(std::move(client), std::move(slot));
    // Most clients have written their request before we get here.
    if (readFrom(*connection)) {
        if (auto request = finishReading(connection)) serveLater(std::move(request));
        if (!connection) return;
    }
    open.push_back(std::move(connection));
}

bool IPCManager::giveWay(std::vector<std::unique_ptr<Connection>>& open) {
    const auto silent = [](const Connection& c) { return c.buffer.empty() && !c.draining; };
    for (auto it = open.begin(); it != open.end();) {
        if (!silent(**it)) {
            ++it;
            continue;
        }
        auto& connection = *it;
        // Silent when last looked at: what it sent since then makes it a client like any other.
        if (readFrom(*connection)) {
            auto request = finishReading(connection);
            const bool closed = !request && !connection;  // without a word: its place is free
            if (request) serveLater(std::move(request));
            if (!connection) {
                it = open.erase(it);
                if (closed) return true;
                continue;
            }
        }
        if (!silent(*connection)) {
            ++it;
            continue;
        }
        connection->slot.release();
        closeBusy(connection->socket);
        open.erase(it);
        return true;
    }
    return false;
}

std::unique_ptr<IPCManager::Connection> IPCManager::connectionFor(UniqueFd client, IPCConnectionBudget::Slot slot) {
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(client);
    connection->slot = std::move(slot);
    connection->acceptedAt = Steady::now();
    connection->deadline = connection->acceptedAt + std::min(options_.firstByteTimeout, options_.readTimeout);
    return connection;
}

void IPCManager::takeHandedOver(std::vector<std::unique_ptr<Connection>>& open) {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::pair<UniqueFd, uid_t>> waiting;
    {
        std::lock_guard lock(handOverMutex_);
        connections.swap(handedOver_);
        waiting.swap(waitingForPlace_);
    }
    for (auto& connection : connections) open.push_back(std::move(connection));
    for (auto& [client, uid] : waiting) place(std::move(client), uid, open);
}

// Each acceptor waits for a connection of its own (the kernel wakes one of them per
// connection) and serves a request that came with it on the spot, so that no other thread is
// woken on the way: most clients write their request as soon as they are connected.
void IPCManager::acceptorLoop(int events) {
    int watched = -1;
    for (;;) {
        const int listener = listenerWhenThereIsRoom();
        if (listener < 0) return;
        if (listener != watched) {
            epoll_event incoming{};
            incoming.events = EPOLLIN | EPOLLEXCLUSIVE;
            incoming.data.fd = listener;
            if (::epoll_ctl(events, EPOLL_CTL_ADD, listener, &incoming) != 0) {
                log("An acceptor could not watch the socket: " + errnoText(errno));
                return;
            }
            watched = listener;
        }
        epoll_event event{};
        const int ready = ::epoll_wait(events, &event, 1, -1);
        if (stopping_.load()) return;
        if (ready == 1 && event.data.fd == listener) acceptOne(listener);
    }
}

int IPCManager::listenerWhenThereIsRoom() {
    std::unique_lock lock(lifecycleMutex_);
    for (;;) {
        if (stopping_.load()) return -1;
        if (listening_.load() && !budget_->isFull()) return listeningSocket_;
        // Woken when a place comes free; the time limit covers only a word that crossed this
        // check.
        acceptorsWaitingForRoom_.fetch_add(1);
        lifecycleChanged_.wait_for(lock, std::chrono::milliseconds(100));
        acceptorsWaitingForRoom_.fetch_sub(1);
    }
}

void IPCManager::acceptOne(int listener) {
    UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) {
        // Another acceptor was first, or the client gave up while queued.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
        // Out of descriptors or similar: pause instead of spinning on a readable socket.
        std::unique_lock lock(lifecycleMutex_);
        lifecycleChanged_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_.load(); });
        return;
    }
    const auto credentials = platform::PeerCredentials::fromSocket(client.get());
    const uid_t uid = credentials ? credentials->uid : static_cast<uid_t>(-1);
    IPCConnectionBudget::Refusal refusal = IPCConnectionBudget::Refusal::none;
    auto slot = budget_->take(uid, &refusal);
    if (!slot && refusal == IPCConnectionBudget::Refusal::userAtLimit) slot = reservedWayFor(client.get());
    if (!slot) {
        // Every place taken since the check: the reader may give it a silent connection's.
        if (refusal == IPCConnectionBudget::Refusal::totalAtLimit) {
            handOver(std::move(client), uid);
        } else {
            refuseOverLimit(std::move(client), uid, refusal);
        }
        return;
    }
    // Who the peer is is looked at only once the request is in, by the thread that serves it.
    auto connection = connectionFor(std::move(client), std::move(slot));
    if (!readFrom(*connection)) {
        handOver(std::move(connection));  // its request is still to come
        return;
    }
    auto request = finishReading(connection);
    // An over-size request has been answered; the reader takes what its client still sends.
    if (connection) handOver(std::move(connection));
    if (!request) return;
    // Served here, as a worker serves it, so that no other thread is woken on the way; unless
    // this is the last acceptor left waiting for connections: accepting goes on, and the
    // workers take it.
    if (acceptorsServing_.fetch_add(1) + 1 < acceptorsRunning_.load()) {
        handleClient(std::move(request));
        acceptorsServing_.fetch_sub(1);
        roomFreed();
        return;
    }
    acceptorsServing_.fetch_sub(1);
    serveLater(std::move(request));
}

void IPCManager::handOver(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(handOverMutex_);
        handedOver_.push_back(std::move(connection));
    }
    wake();
}

void IPCManager::handOver(UniqueFd client, uid_t uid) {
    {
        std::lock_guard lock(handOverMutex_);
        waitingForPlace_.emplace_back(std::move(client), uid);
    }
    wake();
}

void IPCManager::roomFreed() {
    // Without acceptors the reader takes the next connection once there is room.
    if (acceptorsRunning_.load() == 0) wake();
    if (acceptorsWaitingForRoom_.load() == 0) return;
    { std::lock_guard lock(lifecycleMutex_); }
    lifecycleChanged_.notify_all();
}

void IPCManager::refuseOverLimit(UniqueFd client, uid_t uid, IPCConnectionBudget::Refusal refusal) {
    reportOverLimit(uid, refusal);
    closeBusy(client);
}

void IPCManager::reportOverLimit(uid_t uid, IPCConnectionBudget::Refusal refusal) {
    const auto now = Steady::now();
    std::lock_guard lock(limitReportLock_);
    auto& reported = limitReportedAt_;
    if (auto last = reported.find(uid); last != reported.end() && now - last->second < kLimitReportInterval) return;
    std::erase_if(reported, [&](const auto& entry) { return now - entry.second >= kLimitReportInterval; });
    reported[uid] = now;
    const auto& limits = budget_->limits();
    log(refusal == IPCConnectionBudget::Refusal::userAtLimit
            ? "Refusing connections of uid " + std::to_string(uid) + ": it holds its " +
                  std::to_string(limits.perUser) + " already"
            : "Refusing connections: all " + std::to_string(limits.total) + " are in use");
}

bool IPCManager::readFrom(Connection& connection) {
    char chunk[4096];
    for (;;) {
        const std::size_t room = kMaximumRequestBytes + 1 - connection.buffer.size();
        std::optional<platform::PeerCredentials> writer;
        const auto got = platform::PeerCredentials::receiveFromWriter(connection.socket.get(), chunk,
                                                                      std::min(room, sizeof chunk), writer);
        if (got > 0) {
            // Past its first byte a client has the whole read time-out for the rest.
            if (connection.buffer.empty()) {
                connection.deadline = connection.acceptedAt + options_.readTimeout;
                connection.writer = writer;
            } else if (writer != connection.writer) {
                // Once gone the word stays gone: no later part can match an empty one.
                connection.writer.reset();
            }
            connection.buffer.append(chunk, static_cast<std::size_t>(got));
            if (connection.buffer.size() > kMaximumRequestBytes) return true;
            continue;
        }
        if (got == 0) {
            connection.clientDone = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return holdsCompleteRequest(connection.buffer);
        connection.buffer.clear();  // a broken connection gets no reply
        return true;
    }
}

void IPCManager::drain(Connection& connection) {
    char chunk[16384];
    for (;;) {
        const auto got = ::read(connection.socket.get(), chunk, sizeof chunk);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The client has closed its side: nothing is left unread, so closing sends no reset.
        connection.socket.reset();
        return;
    }
}

std::unique_ptr<IPCManager::ReadyRequest> IPCManager::finishReading(std::unique_ptr<Connection>& connection) {
    if (connection->buffer.empty()) {  // closed (or timed out) without a word
        connection.reset();
        return nullptr;
    }
    if (connection->buffer.size() > kMaximumRequestBytes) {
        // Answered at once; then whatever the client still sends is taken and dropped until it
        // closes its side, so that the reply is not lost in a reset of the connection.
        writeReply(connection->socket.get(),
                   errorResponse("ERR_REQUEST_TOO_LARGE", "requests are limited to 8192 bytes"));
        ::shutdown(connection->socket.get(), SHUT_WR);
        connection->buffer.clear();
        connection->buffer.shrink_to_fit();
        connection->draining = true;
        connection->deadline = Steady::now() + options_.readTimeout;
        return nullptr;
    }
    if (!shared::Utf8Text::isValid(connection->buffer)) {  // not text: no reply
        connection.reset();
        return nullptr;
    }
    auto ready = std::make_unique<ReadyRequest>();
    ready->socket = std::move(connection->socket);
    ready->slot = std::move(connection->slot);
    ready->text = std::move(connection->buffer);
    ready->writer = connection->writer;
    ready->readAt = replyDeadlines_->clock().uptime();
    ready->clientDone = connection->clientDone;
    connection.reset();
    return ready;
}

void IPCManager::serveLater(std::unique_ptr<ReadyRequest> ready) {
    {
        std::lock_guard lock(readyMutex_);
        ready_.push_back(std::move(ready));
    }
    readyChanged_.notify_one();
}

void IPCManager::workerLoop() {
    for (;;) {
        std::unique_ptr<ReadyRequest> ready;
        {
            std::unique_lock lock(readyMutex_);
            readyChanged_.wait(lock, [&] { return stopping_.load() || !ready_.empty(); });
            if (stopping_.load()) return;
            ready = std::move(ready_.front());
            ready_.pop_front();
        }
        handleClient(std::move(ready));
        roomFreed();
    }
}

IPCCaller IPCManager::identify(const ReadyRequest& ready) {
    IPCCaller caller;
    // Judged now that the request is in. A peer refused on its credentials or its name (most
    // callers that are no app) has its executable left unread: nothing asks for it once it is
    // refused, and the check turns it away whatever it holds.
    const uid_t daemonUID = environment_.effectiveUserID ? environment_.effectiveUserID() : ::geteuid();
    const AppRightsCheck check(appGroup_.load(), daemonUID);
    const bool judged = static_cast<bool>(environment_.identifyPeer);
    auto connection = std::make_shared<const platform::PeerIdentity>(platform::PeerIdentity::fromSocket(
        ready.socket.get(),
        [&](const platform::PeerIdentity& partial) { return !judged || check.needsExecutable(partial); }));
    caller.identity = connection;
    caller.pid = connection->pid();
    caller.uid = connection->uid();
    if (!caller.pid || !environment_.identifyPeer) return caller;
    const auto refuse = [&](const std::string& reason) {
        if (check.isWorthReporting(*connection)) {
            log("No app rights for process " + std::to_string(*caller.pid) + " of uid " + std::to_string(*caller.uid) +
                ": " + reason);
        }
        return caller;
    };
    if (const auto refusal = check.refusal(*connection)) return refuse(*refusal);
    // The app writes on what its connector made: its own identity is what holds the rights.
    if (!ready.writer) return refuse("the kernel names no one process that wrote its request");
    const auto writer = platform::RequestWriter::identify(*ready.writer, *connection, ready.socket.get());
    if (const auto refusal = check.refusal(*connection, writer)) return refuse(*refusal);
    auto identity = std::make_shared<const platform::PeerIdentity>(writer.identity);
    caller.identity = identity;
    caller.pid = identity->pid();
    // The signature is checked here, off the runtime-control queue: it reads the whole
    // executable, and the tick must not wait for that.
    caller.peer = environment_.identifyPeer(*identity);
    return caller;
}

void IPCManager::handleClient(std::unique_ptr<ReadyRequest> ready) {
    const std::string_view request = trimmed(ready->text);
    const IPCCaller caller = identify(*ready);
    if (const auto refused = refusalOnReservedWay(ready->slot, request, caller)) {
        writeReply(ready->socket.get(), *refused);
        ready->slot.release();
        closeAfterReply(ready->socket, ready->clientDone);
        return;
    }
    OffQueueWork offQueue;
    std::string reply;
    try {
        auto* queue = environment_.requestQueue;
        reply = queue == nullptr || queue->isCurrent()
                    ? processSerializedRequest(request, caller, &offQueue)
                    : queue->sync([&] { return processSerializedRequest(request, caller, &offQueue); });
    } catch (const std::exception&) {
        reply = errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
        offQueue.run = nullptr;
    }
    if (offQueue.run) {
        runOffQueue(std::move(offQueue), std::move(ready));
        return;
    }
    writeReply(ready->socket.get(), reply);
    ready->slot.release();
    closeAfterReply(ready->socket, ready->clientDone);
}

void IPCManager::runOffQueue(OffQueueWork work, std::unique_ptr<ReadyRequest> ready) {
    auto pending = std::make_shared<PendingReply>();
    pending->socket = std::move(ready->socket);
    pending->slot = std::move(ready->slot);
    pending->clientDone = ready->clientDone;
    pending->continues = work.continues;
    // Whatever waits on the hardware or the disk answers by its deadline.
    const bool deadline = work.lane == IPCCommandLane::hardware || work.lane == IPCCommandLane::runtimeControl ||
                          work.lane == IPCCommandLane::settingsWrite;
    if (deadline) {
        const bool isReturn = work.deadline == IPCReplyDeadline::returnToDefaults;
        replyDeadlines_->asyncAt(
            ready->readAt + (isReturn ? options_.returnReplyDeadline : options_.hardwareReplyDeadline),
            [this, pending, command = work.command,
             words = work.lane == IPCCommandLane::settingsWrite ? &kDiskDeadlineWords : &kHardwareDeadlineWords] {
                bool started = false;
                {
                    std::lock_guard guard(pending->lock);
                    if (pending->answered) return;
                    started = pending->started || pending->continues;
                }
                if (started) {
                    if (answer(*pending, errorResponse("ERR_HARDWARE_TIMEOUT", words->stillRunning))) {
                        log(command + " is still waiting for " + words->waitedFor + "; its caller was told");
                    }
                } else if (answer(*pending, errorResponse("ERR_HARDWARE_BUSY", words->notStarted))) {
                    log(command + " was not carried out: " + words->waitedFor + " was busy until its reply deadline");
                }
            });
    }
    auto* lane = laneQueue(work.lane);
    const bool engineLane = work.lane == IPCCommandLane::runtimeControl;
    auto run = [this, pending, work = std::move(work)] {
        if (!pending->begin()) return;
        const std::string reply = work.run();
        if (!answer(*pending, reply)) log(work.command + " finished after its caller had been told it timed out");
    };
    if (lane != nullptr && engineLane) {
        // In turn with the tick (due now, not ahead of everything due): however many callers
        // hand work to the engine, its tick keeps coming every second.
        lane->asyncAt(lane->clock().uptime(), std::move(run));
    } else if (lane != nullptr) {
        lane->async(std::move(run));
    } else {
        run();
    }
}

bool IPCManager::answer(PendingReply& pending, const std::string& reply) {
    {
        std::lock_guard guard(pending.lock);
        if (pending.answered) return false;
        pending.answered = true;
        writeReply(pending.socket.get(), reply);
        pending.slot.release();
        closeAfterReply(pending.socket, pending.clientDone);
    }
    roomFreed();
    return true;
}

void IPCManager::writeReply(int socket, const std::string& reply) {
    std::size_t written = 0;
    const auto deadline = Steady::now() + options_.writeTimeout;
    while (written < reply.size()) {
        const auto sent = ::send(socket, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            pollfd writable{socket, POLLOUT, 0};
            if (left > 0 && ::poll(&writable, 1, static_cast<int>(left)) > 0) continue;
        }
        break;
    }
    if (written != reply.size()) {
        log("Incomplete socket write (" + std::to_string(written) + "/" + std::to_string(reply.size()) + ")");
    }
}

std::optional<std::int32_t> IPCManager::peerProcessID(int socket) {
    // The kernel's record of who connected; nothing in the request can change it.
    const auto credentials = platform::PeerCredentials::fromSocket(socket);
    if (!credentials || credentials->pid <= 0) return std::nullopt;
    return static_cast<std::int32_t>(credentials->pid);
}

}  // namespace quillmar::service
