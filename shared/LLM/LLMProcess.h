#pragma once

#include <cstdint>
#include <string>

namespace quillmar::shared {

// One running process of a local language-model runtime.
struct LLMProcess {
    std::string name;
    std::int32_t pid = 0;
    // Not a measured share: 10 for a process running more than one thread, 1 otherwise. It
    // tells a runtime that is working from one that only keeps a model loaded, cheaply.
    double cpuPercent = 1.0;

    friend bool operator==(const LLMProcess&, const LLMProcess&) = default;
};

}  // namespace quillmar::shared
