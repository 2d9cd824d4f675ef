#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// The `pkgutil` stand-in ("/usr/sbin/pkgutil"), for update packages (see InstallerPackage):
//   pkgutil --check-signature PKG      the package's signature, in the system's words:
//                                        Package "NAME":
//                                           Status: signed by a developer certificate issued by Apple for distribution
//                                           Notarization: trusted by the Apple notary service
//                                           Certificate Chain:
//                                            1. Developer ID Installer: IDENTIFIER (TEAM)
//                                      exit 0; a missing or invalid signature exits 1
//   pkgutil --expand-full PKG DIR      expands the package into DIR (which must not exist)
//   pkgutil --pkg-info-plist ID        the receipt of an installed package as an XML property
//                                      list; exit 1 when there is none
// A package is signed when "<PKG>.qmsig" verifies with the publisher key; that key is the only
// anchor, so a valid signature counts as a notarized installer signature of its team.
class PkgutilTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const HostRoot& root, const std::filesystem::path& publicKeyPath);
};

}  // namespace quillmar::platform
