#pragma once

namespace quillmar::platform {

// The program of a stand-in tool the simulator answers for (HwsimToolHost): it sends the
// tool's name and arguments to quillmar-hwsim in one exchange and prints what the tool wrote.
// It calls on nothing but a handful of system calls, so the same source also builds into a
// program without the C library (FreestandingStart.cpp), which starts in a fraction of the
// time: the sensor refresh starts `smc` once per key every second.
class ToolClient {
public:
    // Runs `tool` with argv[1…] and returns its exit status: in the kernel tools' program where
    // the host root has a "/sys" (it may be the kernel's machine; see KernelTools), else
    // through `ask`.
    static int run(const char* tool, const char* unreachable, int argc, char** argv);
    // What each tool prints before the reason when it cannot reach its service.
    static constexpr const char* smcUnreachable = "smc: no SMC available: ";
    static constexpr const char* pmsetUnreachable = "pmset: cannot reach the power management service: ";
    // Asks the simulator to run `tool`. When it cannot be asked, prints `unreachable` followed
    // by the reason on standard error and returns 1.
    static int ask(const char* tool, const char* unreachable, int argc, char** argv);
};

}  // namespace quillmar::platform
