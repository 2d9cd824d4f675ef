#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace quillmar::testing {

// This machine's "/" as a throwaway copy: an overlay of it in a mount and PID namespace of the
// test's own, where programs run as on the machine itself (root's changes included) while
// everything they change lands in a folder of the test's (`upper()`). The machine's own files
// never change. Inside, /tmp, /run and /home are empty; /proc is the namespace's own; /dev and
// /sys are the machine's. Each folder of `shared` is the machine's own at its own path, and
// writable (a build folder, whose files a build may touch). Each of `placed` puts a folder of
// the machine's at another path inside, over what is there (a fake sysfs tree of the test's
// where the kernel's would be); the path inside must exist. Needs root and a kernel that
// allows the namespaces and the overlay; `failure()` says why not.
//
// A process that sleeps in the namespace holds it. When the object goes (or the test process
// ends abruptly) that process is killed; the kernel then ends every process of the namespace
// and the mounts go with it.
class OverlayRoot {
public:
    // A folder of the machine's (`from`) seen inside at `at`.
    struct Placement {
        std::filesystem::path from;
        std::filesystem::path at;
    };

    OverlayRoot(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& shared,
                const std::vector<Placement>& placed = {});
    ~OverlayRoot();
    OverlayRoot(const OverlayRoot&) = delete;
    OverlayRoot& operator=(const OverlayRoot&) = delete;

    // Why no such root can be made here (not root, the tools missing), before trying.
    static std::optional<std::string> unavailable();
    // Why making it failed; absent once it is up.
    const std::optional<std::string>& failure() const { return failure_; }

    // Where the overlay keeps what changed, as the machine sees it.
    const std::filesystem::path& upper() const { return upper_; }
    // A path inside, as this process reaches it.
    std::filesystem::path outside(const std::filesystem::path& inside) const;

    // One program inside (as root; `SwitchableUser::command` makes a command line another account's).
    class Process {
    public:
        Process(const OverlayRoot& root, const std::vector<std::string>& command,
                const std::map<std::string, std::string>& environment, const std::filesystem::path& output);
        // Sends `number` to the program itself (not the launcher that entered the namespace).
        void signal(int number);
        std::optional<int> waitForExit(std::chrono::milliseconds limit) { return process_.waitForExit(limit); }
        bool running() const { return process_.running(); }

    private:
        ChildProcess process_;
    };

    struct Result {
        std::optional<int> status;  // absent: still running at the limit (then killed)
        std::string output;         // standard output and error
    };

    std::unique_ptr<Process> start(const std::vector<std::string>& command,
                                   const std::map<std::string, std::string>& environment,
                                   const std::filesystem::path& output) const;
    // Runs a command inside to its end, with a plain environment (PATH) and `extra`.
    Result run(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra = {},
               std::chrono::milliseconds limit = std::chrono::minutes(5)) const;

private:
    // Whether the holder's root is the overlay, not the machine's "/".
    bool isolated() const;
    // The holder's number, once it is isolated; throws otherwise.
    pid_t enterable() const;

    std::filesystem::path folder_;
    std::filesystem::path upper_;
    std::unique_ptr<ChildProcess> holder_;
    pid_t inside_ = -1;  // the holding process, as this process numbers it
    std::optional<std::string> failure_;
};

}  // namespace quillmar::testing
