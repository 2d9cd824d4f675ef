// The `smc` stand-in, installed as "/usr/local/quillmar/smc" below the host root.
#include <iostream>

#include "platform/tools/SmcTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    return SmcTool::run({argv + 1, argv + argc}, std::cout, std::cerr, ToolContext::fromEnvironment());
}
