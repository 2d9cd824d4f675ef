// The `battery` stand-in, installed as "/usr/local/quillmar/battery" below the host root.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/tools/BatteryTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    std::error_code error;
    BatteryTool::Invocation invocation;
    invocation.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The worker's command line names the tool by the path it was started as, so the
    // daemon's process patterns ("/usr/local/quillmar/battery maintain_synchronous") find it
    // even when the tool is a link to the build output.
    const std::string invoked = argc > 0 ? argv[0] : "";
    if (invoked.find('/') != std::string::npos) {
        invocation.invokedPath = std::filesystem::absolute(invoked, error).lexically_normal().string();
    } else {
        invocation.invokedPath = invocation.executable.string();
    }
    if (invocation.executable.empty()) invocation.executable = invocation.invokedPath;
    return BatteryTool::run({argv + 1, argv + argc}, std::cout, std::cerr, ToolContext::fromEnvironment(), invocation);
}
