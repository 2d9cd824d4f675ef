#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quillmar::platform {

// The `spctl` stand-in ("/usr/sbin/spctl"), the assessment of an update package before it is
// installed:
//   spctl -a -vv -t install PKG     on standard error, for a package whose "<PKG>.qmsig"
//                                   verifies with the publisher key:
//                                     PKG: accepted
//                                     source=Notarized Developer ID
//                                     origin=Developer ID Installer: IDENTIFIER (TEAM)
//                                   exit 0; otherwise "PKG: rejected" and "source=" the reason,
//                                   exit 3. Only the "install" type is assessed.
class SpctlTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const std::filesystem::path& publicKeyPath);
};

}  // namespace quillmar::platform
