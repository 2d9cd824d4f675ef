#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/launchd/Launchd.h"

namespace quillmar::platform {

// The `launchctl` stand-in ("/bin/launchctl"), as much of it as the product runs:
//   submit -l <label> [-o <stdout>] [-e <stderr>] -- <program> [<argument>…]
//   bootstrap system <plist>          bootout system/<label> | bootout system <plist>
//   kickstart [-k] system/<label>     print system/<label>     list
// Exit status 0 on success, else launchd's error number (113 for an unknown service).
class LaunchctlTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, Launchd& launchd,
                   pid_t caller);
};

}  // namespace quillmar::platform
