/*
 * Sets all three group ids to the real one, reads them back, then restores the non-dumpable state
 * if asked.
 */
#include "platform/security/GroupPrivilege.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::platform {

std::optional<std::string> GroupPrivilege::giveUpForGood(bool keepUntraceable) {
    const gid_t own = ::getgid();
    // The saved id must change too, or the process could switch back to it.
    if (::setresgid(own, own, own) != 0) return std::string("cannot give up the group: ") + std::strerror(errno);
    gid_t real = 0;
    gid_t effective = 0;
    gid_t saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0 || real != own || effective != own || saved != own)
        return "the group ids did not all become " + std::to_string(own);
    // Must follow the id change, which would undo it.
    if (keepUntraceable && ::prctl(PR_SET_DUMPABLE, 0) != 0)
        return std::string("cannot stay non-dumpable: ") + std::strerror(errno);
    return std::nullopt;
}

}  // namespace quillmar::platform
