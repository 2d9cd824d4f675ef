/*
 * Encodes and decodes the simulator's frames and moves them over a stream socket. The encoders
 * build a payload without its length; appendFrame() puts the length in front, and readFrame()
 * strips it again before a decoder sees the payload. Socket errors are reduced to a few statuses,
 * so callers need not look at errno. After any status but ok, part of a frame may already have
 * passed, and the stream can no longer be relied on to start at a frame.
 */
#include "platform/simlink/HwsimProtocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"

namespace quillmar::platform {
namespace {

// Kind byte, then the selector or the result, then the record: 1 + 4 + 80 = 85 bytes. Requests and
// replies have the same size and kind, so only the direction tells them apart.
constexpr std::size_t kSMCRequestSize = 1 + 4 + kSMCKeyDataSize;
constexpr std::size_t kSMCReplySize = 1 + 4 + kSMCKeyDataSize;

// Lowest byte first, whatever the host's order: 0x12345678 goes out as 78 56 34 12.
void append32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The caller makes sure four bytes follow `at`. Going through uint8_t keeps a byte such as 0xF0
// from being sign-extended over the higher bytes.
std::uint32_t read32(std::string_view in, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
    return value;
}

// The end of the stream is an orderly close only before a frame's first byte; anywhere later it
// cuts a frame short and counts as failed.
HwsimProtocol::IOStatus readExactly(int fd, char* into, std::size_t size, bool atFrameStart) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::recv(fd, into + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            return atFrameStart && done == 0 ? HwsimProtocol::IOStatus::closed : HwsimProtocol::IOStatus::failed;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return HwsimProtocol::IOStatus::timedOut;
        if (errno == ECONNRESET && atFrameStart && done == 0) return HwsimProtocol::IOStatus::closed;
        return HwsimProtocol::IOStatus::failed;
    }
    return HwsimProtocol::IOStatus::ok;
}

}  // namespace

std::filesystem::path HwsimProtocol::defaultSocketPath() {
    return socketPath(HostRoot::fromEnvironment());
}

// A variable that is set but empty counts as unset. A value from the environment is used as it
// stands, not placed below the root.
std::filesystem::path HwsimProtocol::socketPath(const HostRoot& root) {
    if (auto value = ProcessEnvironment::current().value(kSocketEnvironmentVariable); value && !value->empty())
        return *value;
    return root.resolve(kSocketMacPath);
}

HwsimProtocol::IOStatus HwsimProtocol::writeFrame(int fd, std::string_view payload) {
    if (payload.size() > kMaxPayload) return IOStatus::failed;
    std::string frame;
    frame.reserve(4 + payload.size());
    appendFrame(frame, payload);
    return writeAll(fd, frame);
}

void HwsimProtocol::appendFrame(std::string& out, std::string_view payload) {
    append32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
}

HwsimProtocol::IOStatus HwsimProtocol::writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        // A signal before anything was sent is no failure, so the same bytes are tried again.
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IOStatus::timedOut;
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return IOStatus::closed;
        return IOStatus::failed;
    }
    return IOStatus::ok;
}

// `size` must not be 0, since a read of nothing would look like a closed stream. An ok may bring
// fewer bytes than asked, so the caller keeps its own count and calls again.
HwsimProtocol::IOStatus HwsimProtocol::readUpTo(int fd, char* into, std::size_t size, std::size_t& read) {
    read = 0;
    // MSG_WAITALL: the answers to a batch come in one read, however the peer wrote them; the
    // receive time-out still bounds the wait, and what came before it is kept.
    ssize_t got = ::recv(fd, into, size, MSG_WAITALL);
    if (got > 0) {
        read = static_cast<std::size_t>(got);
        return IOStatus::ok;
    }
    if (got == 0) return IOStatus::closed;
    // An interrupted read answers ok with `read` at 0, which lets the caller check its deadline
    // before trying again.
    if (errno == EINTR) return IOStatus::ok;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IOStatus::timedOut;
    if (errno == ECONNRESET) return IOStatus::closed;
    return IOStatus::failed;
}

std::uint32_t HwsimProtocol::frameLength(std::string_view header) {
    return read32(header, 0);
}

HwsimProtocol::IOStatus HwsimProtocol::readFrame(int fd, std::string& payload) {
    char header[4];
    if (auto status = readExactly(fd, header, sizeof header, true); status != IOStatus::ok) return status;
    const std::uint32_t size = frameLength(std::string_view(header, 4));
    // Checked before the resize, so a wrong length cannot make the buffer grow past kMaxPayload.
    // An empty payload is refused because it lacks the kind byte.
    if (size == 0 || size > kMaxPayload) return IOStatus::failed;
    payload.resize(size);
    return readExactly(fd, payload.data(), size, false);
}

std::string HwsimProtocol::encodeSMCRequest(std::uint32_t selector, const SMCKeyData_t& input) {
    std::string out;
    out.reserve(kSMCRequestSize);
    out.push_back(static_cast<char>(kSMCCallFrame));
    append32(out, selector);
    const auto wire = encodeSMCKeyData(input);
    out.append(reinterpret_cast<const char*>(wire.data()), wire.size());
    return out;
}

// The exact size is tested first, which makes the fixed offsets below valid. On false, neither
// `selector` nor `input` has been changed.
bool HwsimProtocol::decodeSMCRequest(std::string_view payload, std::uint32_t& selector, SMCKeyData_t& input) {
    if (payload.size() != kSMCRequestSize || static_cast<std::uint8_t>(payload[0]) != kSMCCallFrame) return false;
    selector = read32(payload, 1);
    SMCKeyDataWire wire{};
    std::memcpy(wire.data(), payload.data() + 5, wire.size());
    input = decodeSMCKeyData(wire);
    return true;
}

std::string HwsimProtocol::encodeSMCReply(IOReturn result, const SMCKeyData_t& output) {
    std::string out;
    out.reserve(kSMCReplySize);
    out.push_back(static_cast<char>(kSMCCallFrame));
    append32(out, static_cast<std::uint32_t>(result));
    const auto wire = encodeSMCKeyData(output);
    out.append(reinterpret_cast<const char*>(wire.data()), wire.size());
    return out;
}

bool HwsimProtocol::decodeSMCReply(std::string_view payload, IOReturn& result, SMCKeyData_t& output) {
    if (payload.size() != kSMCReplySize || static_cast<std::uint8_t>(payload[0]) != kSMCCallFrame) return false;
    result = static_cast<IOReturn>(read32(payload, 1));
    SMCKeyDataWire wire{};
    // The record starts at offset 5, after the kind byte and the four bytes of the result.
    std::memcpy(wire.data(), payload.data() + 5, wire.size());
    output = decodeSMCKeyData(wire);
    return true;
}

// Adds only the kind byte; the size limit is applied when writeFrame() sends the payload.
std::string HwsimProtocol::encodeJson(std::string_view text) {
    std::string out;
    out.reserve(1 + text.size());
    out.push_back(static_cast<char>(kJsonFrame));
    out.append(text);
    return out;
}

}  // namespace quillmar::platform
