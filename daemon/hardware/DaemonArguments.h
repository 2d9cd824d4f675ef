#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::hardware {

// The daemon's command line as the hardware layer sees it. Callers ask at the moment of each
// kernel call or process start rather than once, so objects created before anyone looked at
// the command line still obey the self-test switch.
class DaemonArguments {
public:
    // While present, the hardware layer makes no kernel call and starts no process.
    static constexpr std::string_view kVirtualSMCSmoke = "--virtual-smc-smoke";

    virtual ~DaemonArguments() = default;

    // The program name first, as the process was started.
    virtual std::vector<std::string> arguments() const = 0;

    bool contains(std::string_view argument) const;
    bool isVirtualSMCSmoke() const { return contains(kVirtualSMCSmoke); }

    // The running process's own command line.
    static const DaemonArguments& process();
};

}  // namespace quillmar::hardware
