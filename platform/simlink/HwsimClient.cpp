/*
 * Opens a connection to the simulator's Unix socket, checks who listens there, and carries SMC
 * calls and JSON requests over it one at a time. The public calls take the mutex, and the private
 * helpers rely on it being held. Single calls and JSON go through exchange(), while batches write
 * all their frames first and then match the answers to the calls by position. A failed transfer
 * sets the broken flag, which is never cleared, so a caller has to connect anew.
 */
#include "platform/simlink/HwsimClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {
namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Splits the milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero
// would mean waiting without limit to the socket.
void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

HwsimClient::ConnectResult HwsimClient::connect(const std::filesystem::path& socket,
                                                std::chrono::milliseconds timeout) {
    BlockingCall blocking{"simulator socket connect", socket.native()};
    ConnectResult result;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path must leave room for its ending zero byte, which the copy below includes, so a path
    // exactly as long as sun_path is refused too.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        result.error = "hwsim socket path is empty or too long: " + path;
        return result;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = systemError("cannot create socket");
        return result;
    }
    // The send time-out also bounds connect() when the listener's backlog is full.
    setTimeout(fd, SO_RCVTIMEO, timeout);
    setTimeout(fd, SO_SNDTIMEO, timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is kept at once, since building the message and closing the socket may change it.
        const int error = errno;
        result.status = (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) ? ConnectStatus::absent
                                                                                       : ConnectStatus::failed;
        result.error = "cannot connect to " + path + ": " + std::strerror(error);
        ::close(fd);
        return result;
    }
    // Anyone who can create a file at the path could pose as the hardware; only a listener
    // run by root or by our own user is believed.
    ucred peer{};
    socklen_t length = sizeof peer;
    // Not being able to learn the peer's user counts the same as a foreign user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != ::geteuid())) {
        result.status = ConnectStatus::untrusted;
        result.error = "hwsim listener at " + path + " runs as an untrusted user";
        ::close(fd);
        return result;
    }
    result.status = ConnectStatus::connected;
    // The client owns the descriptor from here on and closes it in its destructor; the failing
    // paths above close it themselves.
    result.client.reset(new HwsimClient(fd, timeout));
    return result;
}

HwsimClient::HwsimClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

HwsimClient::~HwsimClient() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller holds mutex_. The reply is usable only when this returns true.
bool HwsimClient::exchange(const std::string& payload, std::string& reply) {
    BlockingCall blocking{"simulator socket round trip"};
    if (broken_) {
        lastError_ = "hwsim connection is closed";
        return false;
    }
    auto status = HwsimProtocol::writeFrame(fd_, payload);
    if (status == HwsimProtocol::IOStatus::ok) status = HwsimProtocol::readFrame(fd_, reply);
    if (status == HwsimProtocol::IOStatus::ok) return true;
    breakConnection(status);
    return false;
}

// Shuts the stream down but leaves the descriptor open until the destructor, so its number cannot
// pass to another file while this object still holds it.
void HwsimClient::breakConnection(HwsimProtocol::IOStatus status) {
    broken_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    switch (status) {
        case HwsimProtocol::IOStatus::timedOut:
            lastError_ = "hwsim did not answer in time";
            break;
        case HwsimProtocol::IOStatus::closed:
            lastError_ = "hwsim closed the connection";
            break;
        default:
            lastError_ = "hwsim connection failed";
            break;
    }
}

// Relies on every answer having the same size, so answer n starts at n * kFrame and no lengths
// need to be followed. Calls before the returned count hold their results; the caller fills in the
// rest. The caller holds mutex_ and has checked that the connection is not broken.
std::size_t HwsimClient::exchangeSMCBatch(std::span<SMCCall> calls) {
    constexpr std::size_t kFrame = HwsimProtocol::kSMCFrameSize;
    std::string requests;
    requests.reserve(calls.size() * kFrame);
    for (const auto& call : calls)
        HwsimProtocol::appendFrame(requests, HwsimProtocol::encodeSMCRequest(call.selector, call.input));
    auto status = HwsimProtocol::writeAll(fd_, requests);

    // Exactly the answers to these calls are read, never a byte beyond them.
    std::string replies(calls.size() * kFrame, '\0');
    std::size_t received = 0;
    std::size_t answered = 0;
    bool malformed = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (status == HwsimProtocol::IOStatus::ok && answered < calls.size() && !malformed) {
        std::size_t got = 0;
        status = HwsimProtocol::readUpTo(fd_, replies.data() + received, replies.size() - received, got);
        received += got;
        // One read may bring several answers or part of one, so every complete frame is taken
        // before reading again.
        for (; answered < calls.size(); ++answered) {
            const std::string_view frame = std::string_view(replies).substr(answered * kFrame, kFrame);
            // Bytes of this frame received so far. With 89-byte frames and 100 bytes received, the
            // second frame has 11; with 50 received, the inner min makes it 0 instead of letting
            // the unsigned subtraction wrap.
            const std::size_t have = std::min(received - std::min(received, answered * kFrame), kFrame);
            // A length other than an SMC answer's is known wrong as soon as it is in.
            if (have >= 4 && HwsimProtocol::frameLength(frame) != kFrame - 4) malformed = true;
            if (malformed || have < kFrame) break;
            auto& call = calls[answered];
            call.output = SMCKeyData_t{};
            if (!HwsimProtocol::decodeSMCReply(frame.substr(4), call.result, call.output)) {
                malformed = true;
                break;
            }
        }
        // The socket's own time-out starts over with each read, so a peer that sends a few bytes
        // at a time is stopped by the deadline for the whole batch.
        if (status == HwsimProtocol::IOStatus::ok && answered < calls.size() &&
            std::chrono::steady_clock::now() >= deadline)
            status = HwsimProtocol::IOStatus::timedOut;
    }
    // breakConnection() sets a general message, so the more exact one has to be written after it.
    if (malformed) {
        breakConnection(HwsimProtocol::IOStatus::failed);
        lastError_ = "hwsim sent a malformed SMC reply";
    } else if (status != HwsimProtocol::IOStatus::ok) {
        breakConnection(status);
    }
    return answered;
}

void HwsimClient::smcCalls(std::span<SMCCall> calls) {
    std::lock_guard lock(mutex_);
    // Chosen before the loop, because a batch that fails sets broken_ itself and its calls must
    // still answer kIOReturnNotResponding.
    const IOReturn unanswered = broken_ ? kIOReturnNotOpen : kIOReturnNotResponding;
    std::size_t answered = 0;
    while (!broken_ && answered < calls.size()) {
        // 150 calls go out as batches of 64, 64 and 22. If the second batch answers only 10, the
        // first 74 calls keep their results and those from index 74 on are filled in below.
        const auto batch = calls.subspan(answered, std::min(kMaxBatch, calls.size() - answered));
        const std::size_t done = exchangeSMCBatch(batch);
        answered += done;
        if (done < batch.size()) break;
    }
    for (std::size_t i = answered; i < calls.size(); ++i) {
        calls[i].output = SMCKeyData_t{};
        calls[i].result = unanswered;
    }
}

// Unlike smcCalls(), this leaves `output` untouched when the transport fails, so the caller must
// look at the result first.
IOReturn HwsimClient::smcCall(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) {
    std::lock_guard lock(mutex_);
    if (broken_) return kIOReturnNotOpen;
    std::string reply;
    if (!exchange(HwsimProtocol::encodeSMCRequest(selector, input), reply)) return kIOReturnNotResponding;
    IOReturn result = kIOReturnError;
    if (!HwsimProtocol::decodeSMCReply(reply, result, output)) {
        broken_ = true;
        lastError_ = "hwsim sent a malformed SMC reply";
        return kIOReturnNotResponding;
    }
    return result;
}

std::optional<nlohmann::json> HwsimClient::request(const nlohmann::json& request) {
    std::lock_guard lock(mutex_);
    std::string reply;
    // Text that is not valid UTF-8 is sent with replacement characters; by default dump() would
    // throw on it.
    if (!exchange(HwsimProtocol::encodeJson(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                  reply))
        return std::nullopt;
    if (reply.empty() || static_cast<std::uint8_t>(reply[0]) != HwsimProtocol::kJsonFrame) {
        broken_ = true;
        lastError_ = "hwsim sent a malformed reply";
        return std::nullopt;
    }
    // The kind byte in front is skipped, and with exceptions turned off bad JSON gives a discarded
    // value.
    auto parsed = nlohmann::json::parse(reply.begin() + 1, reply.end(), nullptr, false);
    // The frame was read to its end, so the stream is still in step and the connection stays
    // usable despite the bad content.
    if (parsed.is_discarded() || !parsed.is_object()) {
        lastError_ = "hwsim sent a reply that is not a JSON object";
        return std::nullopt;
    }
    return parsed;
}

bool HwsimClient::isBroken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

// Holds the latest failure; a later success does not clear it, so it says something only after a
// call has failed.
std::string HwsimClient::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::optional<nlohmann::json> hwsimRequest(const nlohmann::json& request, const std::filesystem::path& socket,
                                           std::chrono::milliseconds timeout, std::string* error) {
    auto connection = HwsimClient::connect(socket, timeout);
    if (!connection.client) {
        if (error) *error = connection.error;
        return std::nullopt;
    }
    // The connection closes when this function returns, so the error text is copied out before
    // that.
    auto reply = connection.client->request(request);
    if (!reply && error) *error = connection.client->lastError();
    return reply;
}

}  // namespace quillmar::platform
