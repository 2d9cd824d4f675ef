// The `system_profiler` stand-in, installed as "/usr/sbin/system_profiler" below the host root.
#include <iostream>

#include "platform/tools/SystemProfilerTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    return SystemProfilerTool::run({argv + 1, argv + argc}, std::cout, std::cerr, ToolContext::fromEnvironment());
}
