/*
 * Gives 0:0 for "/", else the process's effective user and group.
 */
#include "platform/core/PrivilegedUser.h"

#include <unistd.h>

namespace quillmar::platform {

PrivilegedUser PrivilegedUser::forHost(const HostRoot& root) {
    if (root.root() == "/") return {};
    return {::geteuid(), ::getegid()};
}

}  // namespace quillmar::platform
