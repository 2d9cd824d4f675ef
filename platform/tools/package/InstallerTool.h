#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::platform {

// The `installer` stand-in ("/usr/sbin/installer"): `installer -pkg PKG -target /` installs an
// update package (see InstallerPackage) below the host root: runs "Scripts/preinstall", puts
// every "Payload/" item at its path (each file replaced by a rename, so a reader never sees
// half a file), runs "Scripts/postinstall", then writes the package's receipt. Scripts get the
// system installer's arguments (package path, target, target volume, "/") and run with a
// time-out through the process runner. Exit 0 on success, 1 on any failure.
class InstallerTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const HostRoot& root, ProcessRunner& scripts);
};

}  // namespace quillmar::platform
