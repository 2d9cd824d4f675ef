// The `sudo` stand-in, installed as "/usr/bin/sudo" below a private host root (set-user-ID root
// where users are to run the battery tool's permitted SMC writes).
#include <iostream>

#include "platform/tools/SudoTool.h"

int main(int argc, char** argv) {
    return quillmar::platform::SudoTool::run({argv + 1, argv + argc}, std::cerr);
}
