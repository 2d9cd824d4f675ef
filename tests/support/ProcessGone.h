#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quillmar::testing {

// A process has gone once nothing answers for its number, or it has finished and only waits to
// be reaped: an orphan's reaper can be slow to collect it on a busy machine.
inline bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace quillmar::testing
