// The `ditto` stand-in, installed as "/usr/bin/ditto" below the host root.
#include <iostream>

#include "platform/tools/DittoTool.h"

int main(int argc, char** argv) {
    return quillmar::platform::DittoTool::run({argv + 1, argv + argc}, std::cerr);
}
