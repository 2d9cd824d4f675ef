#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace quillmar::platform {

// What a program that starts others needs to end everything they left, as a service manager
// ends what remains of a service: the processes below it whose parents are gone come to it
// (it becomes their "child subreaper") instead of to the system's first process, however they
// detached themselves (a session of their own, a double fork). They are then its children, so
// their numbers stay theirs until it reaps them. Who is whose child it reads from the process
// table ("/proc").
class OrphanReaper {
public:
    OrphanReaper() = delete;

    // Makes this process the one that orphans below it come to; false when the kernel refused.
    static bool adoptOrphans();

    // Ends every child of this process but those `keep` accepts, and then those that came to it
    // meanwhile (what one of them had started just before it ended): SIGTERM, then SIGKILL for
    // any still running after `grace`, every one reaped. Returns the children it ended.
    static std::vector<pid_t> endChildren(const std::function<bool(pid_t)>& keep, std::chrono::milliseconds grace);

private:
    static std::vector<pid_t> children(const std::function<bool(pid_t)>& keep);
    static void end(const std::vector<pid_t>& children, std::chrono::milliseconds grace);
};

}  // namespace quillmar::platform
