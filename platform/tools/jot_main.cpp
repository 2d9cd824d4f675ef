// The `jot` stand-in, installed as "/usr/bin/jot" below the host root.
#include <iostream>

#include "platform/tools/JotTool.h"

int main(int argc, char** argv) {
    return quillmar::platform::JotTool::run({argv + 1, argv + argc}, std::cout, std::cerr);
}
