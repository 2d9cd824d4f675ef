#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// What a set-group-ID program does with the group it was started with once it has no more use
// for it (its SocketConnector keeps the group for the one thing that needs it).
class GroupPrivilege {
public:
    // Gives up for good every group id the program was started with beyond its user's own: the
    // real, effective and saved group all become the real one, checked afterwards. Files it
    // makes then belong to its user's group, and it may look at its user's other processes as
    // they may look at each other. Its supplementary groups are its user's and stay as they are.
    // With `keepUntraceable` (a program started in secure-execution mode) the process stays
    // non-dumpable, which a change of ids resets to the system's default, so its user still
    // cannot trace it or read its memory. Absent on success, else why it failed.
    static std::optional<std::string> giveUpForGood(bool keepUntraceable);
};

}  // namespace quillmar::platform
