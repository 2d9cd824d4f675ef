/*
 * Runs a command-line tool inside the simulator for a remote caller and packs its exit status,
 * output and error text into one reply frame. The payload is split into words, the first picks an
 * entry from a fixed table, and the tool works on a machine object carrying the caller's
 * privilege.
 */
#include "platform/hwsim/HwsimToolHost.h"

#include <algorithm>
#include <vector>

#include "platform/hwsim/HwsimToolMachine.h"
#include "platform/simlink/HwsimProtocol.h"
#include "platform/tools/PmsetTool.h"
#include "platform/tools/SmcTool.h"

namespace quillmar::platform {
namespace {

using ToolRun = ToolOutput (*)(const std::vector<std::string>&, ToolMachine&);

struct HostedTool {
    std::string_view name;
    ToolRun run;
};

constexpr HostedTool kTools[] = {
    {"smc", &SmcTool::run},
    {"pmset", &PmsetTool::run},
};

// The name and the arguments, each ended by a zero byte; absent when one is not.
std::optional<std::vector<std::string>> words(std::string_view text) {
    std::vector<std::string> result;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        // Two zero bytes in a row give an empty argument, which is kept.
        result.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

void append32(std::string& out, std::uint32_t value) {
    // The lowest byte goes first on any host: 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::optional<std::string> HwsimToolHost::answer(std::string_view payload, SimulationDriver& driver, bool privileged) {
    if (payload.empty() || static_cast<std::uint8_t>(payload[0]) != HwsimProtocol::kToolFrame) return std::nullopt;
    auto parts = words(payload.substr(1));
    if (!parts) return std::nullopt;
    const std::string name = parts->front();
    const std::vector<std::string> arguments(parts->begin() + 1, parts->end());

    ToolOutput output;
    const auto* tool = std::find_if(std::begin(kTools), std::end(kTools),
                                    [&](const HostedTool& hosted) { return hosted.name == name; });
    // An unknown tool is reported as a failed run, so the caller still gets a reply; only a
    // malformed payload returns nothing.
    if (tool == std::end(kTools)) {
        output.status = 1;
        output.err = name + ": not a tool the simulator runs\n";
    } else {
        HwsimToolMachine machine(driver, privileged);
        output = tool->run(arguments, machine);
    }

    // Whatever does not fit the frame is cut from the end, error text first.
    constexpr std::size_t kHeader = 1 + 4 + 4;
    const std::size_t room = HwsimProtocol::kMaxPayload - kHeader;
    // Output is cut to the room first, so the subtraction below cannot wrap. If the room were 100,
    // with 90 bytes of output and 30 of error text, 10 bytes of error text would remain.
    if (output.out.size() > room) output.out.resize(room);
    if (output.err.size() > room - output.out.size()) output.err.resize(room - output.out.size());
    std::string reply;
    reply.reserve(kHeader + output.out.size() + output.err.size());
    reply.push_back(static_cast<char>(HwsimProtocol::kToolFrame));
    append32(reply, static_cast<std::uint32_t>(output.status));
    // Only the output length is sent; the error text is whatever follows it in the frame.
    append32(reply, static_cast<std::uint32_t>(output.out.size()));
    reply += output.out;
    reply += output.err;
    return reply;
}

}  // namespace quillmar::platform
