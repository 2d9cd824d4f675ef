#pragma once

#include <string>

namespace quillmar::platform {

// What a stand-in tool run produced: its exit status and both output streams, so the tool's
// work can run inside the simulator and be tested without a process.
struct ToolOutput {
    int status = 0;
    std::string out;
    std::string err;
};

}  // namespace quillmar::platform
