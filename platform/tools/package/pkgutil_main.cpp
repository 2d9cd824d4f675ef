// The `pkgutil` stand-in, installed as "/usr/sbin/pkgutil" below the host root.
#include <iostream>

#include "platform/security/SignatureVerifier.h"
#include "platform/tools/package/PkgutilTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    return PkgutilTool::run({argv + 1, argv + argc}, std::cout, std::cerr, HostRoot::fromEnvironment(),
                            SignatureVerifier::defaultPublicKeyPath());
}
