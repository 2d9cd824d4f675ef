#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::platform {

struct SpawnRequest {
    enum class Group {
        inherited,   // ours
        own,         // a process group of its own, in our session
        ownSession,  // a session and process group of its own, with no controlling terminal
    };
    enum class OtherDescriptors {
        inherited,  // whatever we hold without close-on-exec goes along
        closed,     // only standard input, output and error and those in `descriptors`
    };

    std::string executable;                               // the file run; no search through PATH
    std::vector<std::string> arguments;                   // argv, argv[0] included
    std::optional<std::vector<std::string>> environment;  // "NAME=value"; absent: ours
    std::optional<std::string> workingDirectory;          // absent: ours
    // (number in the child, our descriptor): each of ours is placed at that number in the child,
    // without close-on-exec. A pair that names one number twice passes that descriptor on as it is.
    std::vector<std::pair<int, int>> descriptors;
    Group group = Group::inherited;
    OtherDescriptors otherDescriptors = OtherDescriptors::inherited;
    // Forked once more, the middle process ending at once: the program belongs to the system
    // from the start, and no caller has to wait for it.
    bool orphaned = false;
    // Another user to run the program as (only root may switch): its groups, its group, then
    // the user, set just before the program starts. Absent: ours.
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };
    std::optional<Identity> identity;
};

struct SpawnResult {
    enum class Step {
        none,              // it runs
        pipe,              // the pipe that carries the answer could not be made
        fork,              //
        descriptors,       // a descriptor could not be placed
        workingDirectory,  //
        identity,          // the user could not be switched to
        exec,              // the program could not be executed
    };

    pid_t pid = -1;  // the program's; -1 when it never ran (a failed start may keep the pid it had)
    Step failedStep = Step::none;
    int errorNumber = 0;

    bool ok() const { return failedStep == Step::none; }
};

// Starts a program, and returns only once it runs or has failed to start: posix_spawn where
// the request allows (no copy of our address space), else fork and exec with a pipe that
// closes on exec to carry the reason of a failure back. A caller that records the
// pid (in a pid file, a job record) thus never records a process that is still a copy of
// itself. The child starts with no signal blocked and SIGPIPE at its default action, whatever
// this process set up for itself. Unless `orphaned`, the caller reaps the program; a child that
// failed to start has been reaped already.
class ProcessSpawner {
public:
    static SpawnResult spawn(const SpawnRequest& request);
};

}  // namespace quillmar::platform
