/*
 * Listens on a Unix socket and answers framed requests against one shared simulated machine. The
 * accept thread records each peer's privilege and queues the connection; a server thread takes it,
 * reads its frames and sends each payload to the SMC, JSON or tool handler by its first byte. The
 * client queue, the set of descriptors in service, the thread list and the idle count are shared
 * under clientsMutex_, which is not held while a client is being served. Stopping ends the accept
 * thread first, then the server threads, and removes the socket file last.
 */
#include "platform/hwsim/HwsimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/AtomicFile.h"
#include "platform/hwsim/HwsimCommands.h"
#include "platform/hwsim/HwsimToolHost.h"
#include "platform/simlink/HwsimClient.h"

namespace quillmar::platform {
namespace {

constexpr const char* kComponent = "quillmar-hwsim";
constexpr int kBacklog = 64;
constexpr std::size_t kMaxHeldReplies = 64 * 1024;

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

HwsimServer::HwsimServer(SimulationDriver& driver, Options options) : driver_(driver), options_(std::move(options)) {}

HwsimServer::~HwsimServer() {
    stop();
}

bool HwsimServer::prepareSocketPath(std::string& error) {
    const auto& path = options_.socket;
    if (auto result = createDirectories(path.parent_path(), 0755); !result) {
        error = result.error;
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path is judged as itself and refused
    // below instead of having its target examined.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        error = errnoText("cannot inspect " + path.string());
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        error = path.string() + " exists and is not a socket; not replacing it";
        return false;
    }
    // A socket file outlives a crashed process, so its presence alone proves nothing. Any probe
    // result other than absent counts as a live listener, and the file stays.
    auto probe = HwsimClient::connect(path, std::chrono::milliseconds(500));
    if (probe.status != HwsimClient::ConnectStatus::absent) {
        error = "another simulator already listens on " + path.string();
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errnoText("cannot remove the stale socket " + path.string());
        return false;
    }
    return true;
}

bool HwsimServer::start(std::string* errorOut) {
    std::string error;
    auto fail = [&](std::string message) {
        if (errorOut) *errorOut = message;
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    if (running_) return fail("already running");
    const std::string path = options_.socket.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes. With the
    // 108 bytes Linux provides, the longest path is 107 bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return fail("socket path is empty or too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (!prepareSocketPath(error)) return fail(error);

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(errnoText("cannot create socket"));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(errnoText("cannot bind " + path));
    }
    // Like the SMC itself, the simulator may be read by every local user; who may change
    // anything is decided per request from the peer's credentials.
    if (::chmod(path.c_str(), 0666) != 0) return fail(errnoText("cannot set the mode of " + path));
    struct stat info {};
    // The inode number lets stop() tell this socket file from one created later at the same path.
    if (::lstat(path.c_str(), &info) == 0) socketInode_ = info.st_ino;
    if (::listen(listenFd_, kBacklog) != 0) return fail(errnoText("cannot listen on " + path));
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) return fail(errnoText("cannot create the wake pipe"));

    // Set before the thread starts, because acceptLoop returns as soon as it sees the flag false.
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    options_.log->log(kComponent, "listening on " + path);
    return true;
}

void HwsimServer::stop() {
    // The exchange lets one caller through, so the destructor does nothing after an explicit
    // stop().
    if (!running_.exchange(false)) return;
    // The accept thread polls without a timeout; this byte is what wakes it.
    [[maybe_unused]] auto ignored = ::write(wakePipe_[1], "x", 1);
    // Once this thread has ended, no client or server thread can be added and nothing polls the
    // descriptors closed next.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;

    std::list<std::unique_ptr<Server>> servers;
    {
        // The flag went false before this lock is taken. A server thread checking its wait
        // condition under the same mutex therefore either sees the change or is already waiting
        // when notify_all runs, so no wakeup is lost.
        std::lock_guard lock(clientsMutex_);
        for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
        for (const auto& client : waiting_) ::close(client.fd);
        waiting_.clear();
        // The list is moved out so that the joins below run without the mutex, which the server
        // threads need in order to finish.
        servers.swap(servers_);
    }
    clientWaiting_.notify_all();
    for (auto& server : servers) {
        if (server->thread.joinable()) server->thread.join();
    }
    // Remove the socket only if it is still the one we bound; a newer simulator may own the path.
    struct stat info {};
    if (::lstat(options_.socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == socketInode_) {
        ::unlink(options_.socket.c_str());
    }
    options_.log->log(kComponent, "stopped");
}

std::size_t HwsimServer::activeClients() const {
    std::lock_guard lock(clientsMutex_);
    return serving_.size() + waiting_.size();
}

void HwsimServer::reapFinishedServers() {
    for (auto it = servers_.begin(); it != servers_.end();) {
        // A thread sets done while holding clientsMutex_, and this runs under the same mutex.
        // Seeing done true thus means the thread has already released the lock, so the join cannot
        // deadlock.
        if ((*it)->done) {
            (*it)->thread.join();
            it = servers_.erase(it);
        } else {
            ++it;
        }
    }
}

void HwsimServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            options_.log->log(kComponent, errnoText("poll failed"));
            return;
        }
        if (fds[1].revents != 0 || !running_) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;

        ucred peer{};
        socklen_t length = sizeof peer;
        const bool credentialsKnown = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        // Unknown credentials leave the peer unprivileged. The result is stored with the client
        // and holds for the whole connection.
        const bool privileged = credentialsKnown && (peer.uid == 0 || peer.uid == ::geteuid());

        std::lock_guard lock(clientsMutex_);
        reapFinishedServers();
        // Queued clients count towards the limit too. One too many is closed without a reply.
        if (serving_.size() + waiting_.size() >= options_.maxClients) {
            ::close(fd);
            continue;
        }
        waiting_.push_back({fd, privileged});
        // A notified thread still counts as idle until it runs, so the count is compared with the
        // whole queue, including this client. With one idle thread, a first client finds 1 >= 1
        // and wakes it; a second arriving before it runs finds 1 < 2 and gets a new thread.
        if (idleServers_ >= waiting_.size()) {
            clientWaiting_.notify_one();
            continue;
        }
        auto server = std::make_unique<Server>();
        Server* raw = server.get();
        servers_.push_back(std::move(server));
        raw->thread = std::thread([this, raw] { serverLoop(*raw); });
    }
}

void HwsimServer::serverLoop(Server& self) {
    std::unique_lock lock(clientsMutex_);
    for (;;) {
        ++idleServers_;
        clientWaiting_.wait(lock, [&] { return !running_ || !waiting_.empty(); });
        --idleServers_;
        if (!running_) break;
        const Client client = waiting_.front();
        waiting_.pop_front();
        serving_.insert(client.fd);
        lock.unlock();
        serve(client.fd, client.privileged);
        // The peer learns at once that we are done; the descriptor is closed under the lock,
        // so its number cannot be reused while stop() may still shut it down.
        ::shutdown(client.fd, SHUT_RDWR);
        lock.lock();
        serving_.erase(client.fd);
        ::close(client.fd);
        // This thread is not in the idle count here, so it ends if eight others are already
        // waiting.
        if (idleServers_ >= kIdleThreads) break;
    }
    self.done = true;
}

std::string HwsimServer::answerJson(const std::string& payload, bool privileged) {
    nlohmann::json answer;
    // The first byte is the frame kind, not JSON. With exceptions turned off, bad input gives a
    // discarded value and the client gets an error reply instead of losing its connection.
    auto request = nlohmann::json::parse(payload.begin() + 1, payload.end(), nullptr, false);
    if (request.is_discarded()) {
        answer = {{"status", "error"}, {"message", "the request is not valid JSON"}};
    } else {
        try {
            answer = HwsimCommands::handle(driver_, request, privileged);
        } catch (const std::exception& e) {
            answer = {{"status", "error"}, {"message", std::string("request failed: ") + e.what()}};
        }
    }
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The payload must not be empty; serve() drops zero-length frames before calling this. A failing
// SMC call still gets a reply carrying its result code, while an undecodable request ends the
// connection.
std::optional<std::string> HwsimServer::answer(const std::string& payload, bool privileged) {
    const auto kind = static_cast<std::uint8_t>(payload[0]);
    if (kind == HwsimProtocol::kSMCCallFrame) {
        std::uint32_t selector = 0;
        SMCKeyData_t input;
        if (!HwsimProtocol::decodeSMCRequest(payload, selector, input)) return std::nullopt;
        SMCKeyData_t output;
        const IOReturn result = driver_.withMachine(
            [&](SimulatedMachine& machine) { return machine.smcCall(selector, input, output, privileged); });
        return HwsimProtocol::encodeSMCReply(result, output);
    }
    if (kind == HwsimProtocol::kJsonFrame) return HwsimProtocol::encodeJson(answerJson(payload, privileged));
    if (kind == HwsimProtocol::kToolFrame) return HwsimToolHost::answer(payload, driver_, privileged);
    return std::nullopt;  // not our protocol: drop the connection rather than guess
}

void HwsimServer::serve(int fd, bool privileged) {
    // Frames that came back to back are answered in order, one reply each, and the replies
    // written together: a client that sends many calls at once wakes once for their answers.
    std::string received;
    std::string replies;
    std::string chunk(16 * 1024, '\0');
    for (;;) {
        std::size_t used = 0;
        bool drop = false;
        // Each frame is a 4-byte length and its payload. With 30 bytes received and two 10-byte
        // payloads, used reaches 28 and the last 2 bytes wait for the next read.
        while (received.size() - used >= 4) {
            const std::uint32_t size = HwsimProtocol::frameLength(std::string_view(received).substr(used, 4));
            // Checked before waiting for the payload, so a huge announced length cannot make the
            // buffer grow to match.
            if (size == 0 || size > HwsimProtocol::kMaxPayload) {
                drop = true;
                break;
            }
            if (received.size() - used - 4 < size) break;
            auto reply = answer(received.substr(used + 4, size), privileged);
            used += 4 + size;
            if (!reply) {
                drop = true;
                break;
            }
            HwsimProtocol::appendFrame(replies, *reply);
            // Many small requests with long replies are answered as they go, not held in memory.
            if (replies.size() >= kMaxHeldReplies) {
                if (HwsimProtocol::writeAll(fd, replies) != HwsimProtocol::IOStatus::ok) return;
                replies.clear();
            }
        }
        received.erase(0, used);
        // This comes before the drop test, so frames answered ahead of a bad one still get their
        // replies.
        if (!replies.empty() && HwsimProtocol::writeAll(fd, replies) != HwsimProtocol::IOStatus::ok) return;
        replies.clear();
        if (drop) return;
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got > 0) {
            received.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace quillmar::platform
