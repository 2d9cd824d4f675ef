/*
 * Runs smc or pmset in this process when HostHardware reports the kernel's device for that tool,
 * and passes the run on through ToolClient otherwise. KernelTools::run decides and collects the
 * output as text; main sets up the hardware, then prints that output or forwards the arguments.
 */
#include "platform/tools/KernelTools.h"

#include <unistd.h>

#include "platform/simlink/HwsimProtocol.h"
#include "platform/tools/HostToolMachine.h"
#include "platform/tools/PmsetTool.h"
#include "platform/tools/SmcTool.h"
#include "platform/tools/ToolClient.h"

namespace quillmar::platform {
namespace {

// Repeats after short writes and gives up silently on an error, so the tool's exit status stays as
// it was.
void print(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::optional<ToolOutput> KernelTools::run(const std::string& tool, const std::vector<std::string>& arguments,
                                           HostHardware& hardware) {
    if (tool == "smc" && hardware.kernelSMC()) {
        HostToolMachine machine(hardware);
        // Asking for the error opens the SMC, so a failure is reported here before SmcTool sends
        // anything to it.
        if (!machine.smcError().empty())
            return ToolOutput{1, "", "smc: no SMC available: " + machine.smcError() + "\n"};
        return SmcTool::run(arguments, machine);
    }
    if (tool == "pmset" && hardware.kernelPowerSources()) {
        HostToolMachine machine(hardware);
        return PmsetTool::run(arguments, machine);
    }
    return std::nullopt;
}

int KernelTools::main(int argc, char** argv) {
    if (argc < 2) {
        print(STDERR_FILENO, "usage: kernel-tools smc|pmset ARGUMENTS…\n");
        return 2;
    }
    const std::string tool = argv[1];
    const char* unreachable = tool == "smc" ? ToolClient::smcUnreachable : ToolClient::pmsetUnreachable;
    if (tool != "smc" && tool != "pmset") {
        print(STDERR_FILENO, "kernel-tools: " + tool + " is not a tool it runs\n");
        return 2;
    }
    HostHardware::Options options;
    options.root = HostRoot::fromEnvironment();
    options.hwsimSocket = HwsimProtocol::defaultSocketPath();
    HostHardware hardware(options);
    const auto output = run(tool, {argv + 2, argv + argc}, hardware);
    // Shifting by one makes the tool's name the first argument: "kernel-tools smc X" is passed on
    // as "smc X".
    if (!output) return ToolClient::ask(argv[1], unreachable, argc - 1, argv + 1);
    print(STDOUT_FILENO, output->out);
    print(STDERR_FILENO, output->err);
    return output->status;
}

}  // namespace quillmar::platform
