// The `installer` stand-in, installed as "/usr/sbin/installer" below the host root.
#include <iostream>

#include "platform/tools/package/InstallerTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    // Scripts are named by their real paths in the work folder, not by Mac paths.
    SystemProcessRunner scripts(ToolPaths(HostRoot("/")));
    return InstallerTool::run({argv + 1, argv + argc}, std::cout, std::cerr, HostRoot::fromEnvironment(), scripts);
}
