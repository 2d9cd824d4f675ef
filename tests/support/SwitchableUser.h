#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

// An account this machine already has, for tests that switch users for real: "nobody", which
// every Debian machine has. Tests never add or remove accounts. Only root can switch to it, so
// elsewhere (or on a machine without it) `nobody` answers nothing and the test skips.
struct SwitchableUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    static std::optional<SwitchableUser> nobody();
    // Some other account than root and `other` (a rule or a job that names someone else).
    static std::optional<SwitchableUser> otherThan(uid_t other);

    // Makes the calling process this user for good: its user and group, no supplementary
    // groups. For a child a root test forked; false when the kernel refused.
    bool become() const;

    // `command` run as this user by a real switch (setpriv with the account's ids and groups),
    // for a root test that starts it through a runner or inside another root.
    std::vector<std::string> command(std::vector<std::string> command) const;
    // The switch itself, for tests that enter a root with it.
    static constexpr const char* setpriv = "/usr/bin/setpriv";
};

}  // namespace quillmar::testing
