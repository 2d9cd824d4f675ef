/*
 * Looks up accounts in the user database and switches to one, either in the calling process or
 * through a setpriv command line. The lookups pass over user ID 0, so a switch never ends as root.
 */
#include "tests/support/SwitchableUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillmar::testing {

std::optional<SwitchableUser> SwitchableUser::nobody() {
    if (::geteuid() != 0) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) != 0 || !found || found->pw_uid == 0)
        return std::nullopt;
    return SwitchableUser{found->pw_name, found->pw_uid, found->pw_gid};
}

std::optional<SwitchableUser> SwitchableUser::otherThan(uid_t other) {
    std::optional<SwitchableUser> chosen;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_uid == 0 || entry->pw_uid == other) continue;
        // The entry lies in storage the library reuses, so its name is copied before the database
        // is closed.
        chosen = SwitchableUser{entry->pw_name, entry->pw_uid, entry->pw_gid};
        break;
    }
    ::endpwent();
    return chosen;
}

bool SwitchableUser::become() const {
    // The user ID goes last: once it is no longer root, the process may not change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

std::vector<std::string> SwitchableUser::command(std::vector<std::string> command) const {
    // The "--" ends setpriv's own options, so dashes in the command reach the program.
    std::vector<std::string> switched{SwitchableUser::setpriv, "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(gid), "--init-groups", "--"};
    switched.insert(switched.end(), command.begin(), command.end());
    return switched;
}

}  // namespace quillmar::testing
