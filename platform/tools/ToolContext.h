#pragma once

#include <chrono>
#include <filesystem>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// Where a stand-in tool finds the simulated Mac and the host root; taken from the
// environment by the executables, built by hand in tests.
struct ToolContext {
    std::filesystem::path hwsimSocket;
    HostRoot root{"/"};
    std::chrono::milliseconds timeout{2000};

    static ToolContext fromEnvironment();
};

}  // namespace quillmar::platform
