// The `spctl` stand-in, installed as "/usr/sbin/spctl" below the host root.
#include <iostream>

#include "platform/security/SignatureVerifier.h"
#include "platform/tools/package/SpctlTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    return SpctlTool::run({argv + 1, argv + argc}, std::cout, std::cerr, SignatureVerifier::defaultPublicKeyPath());
}
