#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/HostRoot.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::platform {

// The wire between quillmar-hwsim and its clients: a stream of frames, each a 4-byte
// little-endian payload length followed by the payload, whose first byte says what it is.
// An SMC call carries the selector and the 80-byte record and is answered with the kernel
// result and the record; a JSON frame carries one request or reply object. A tool frame
// runs a stand-in tool the simulator answers for: the request holds the tool's name and its
// arguments, each followed by a zero byte; the reply holds the exit status and the length
// of the standard output (4 bytes each, little-endian), the standard output, and the
// standard error up to the end of the frame.
class HwsimProtocol {
public:
    static constexpr std::uint8_t kSMCCallFrame = 'S';
    static constexpr std::uint8_t kJsonFrame = 'J';
    static constexpr std::uint8_t kToolFrame = 'T';
    // Large enough for any status reply; a longer frame means a confused or hostile peer.
    static constexpr std::size_t kMaxPayload = 256 * 1024;
    // An SMC call or its answer with the frame's length in front.
    static constexpr std::size_t kSMCFrameSize = 4 + 1 + 4 + kSMCKeyDataSize;

    static constexpr const char* kSocketEnvironmentVariable = "QUILLMAR_HWSIM_SOCKET";
    static constexpr std::string_view kSocketMacPath = "/var/run/quillmar-hwsim.sock";

    // QUILLMAR_HWSIM_SOCKET when set, else the Mac path below the host root.
    static std::filesystem::path defaultSocketPath();
    // The simulator's socket below `root`, unless the environment names another.
    static std::filesystem::path socketPath(const HostRoot& root);

    enum class IOStatus { ok, closed, timedOut, failed };
    // Sends the whole frame (retrying short writes); never raises SIGPIPE.
    static IOStatus writeFrame(int fd, std::string_view payload);
    // Reads one whole frame; `closed` only when the peer ended the stream between frames.
    static IOStatus readFrame(int fd, std::string& payload);
    // The payload length a frame starts with; `header` holds at least its first four bytes.
    static std::uint32_t frameLength(std::string_view header);
    // The frame of `payload` added to `out`, for several frames sent in one write.
    static void appendFrame(std::string& out, std::string_view payload);
    // Sends all of `bytes` (retrying short writes); never raises SIGPIPE.
    static IOStatus writeAll(int fd, std::string_view bytes);
    // Up to `size` bytes, waiting for all of them in one read where the stream allows; `read`
    // tells how many came, also when the stream ended or timed out before the rest.
    static IOStatus readUpTo(int fd, char* into, std::size_t size, std::size_t& read);

    static std::string encodeSMCRequest(std::uint32_t selector, const SMCKeyData_t& input);
    static bool decodeSMCRequest(std::string_view payload, std::uint32_t& selector, SMCKeyData_t& input);
    static std::string encodeSMCReply(IOReturn result, const SMCKeyData_t& output);
    static bool decodeSMCReply(std::string_view payload, IOReturn& result, SMCKeyData_t& output);
    static std::string encodeJson(std::string_view text);
};

}  // namespace quillmar::platform
