// The `pmset` stand-in, installed as "/usr/bin/pmset" below the host root.
#include <iostream>

#include "platform/tools/PmsetTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    return PmsetTool::run({argv + 1, argv + argc}, std::cout, std::cerr, ToolContext::fromEnvironment());
}
