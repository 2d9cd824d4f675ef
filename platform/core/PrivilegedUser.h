#pragma once

#include <sys/types.h>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// Who stands for root below a host root: user and group 0 at "/", the running user under a
// private root, where the whole product runs unprivileged. What root owns there, this user
// owns; a check for "owned by root" asks for this user.
struct PrivilegedUser {
    uid_t user = 0;
    gid_t group = 0;

    static PrivilegedUser forHost(const HostRoot& root);
};

}  // namespace quillmar::platform
