#pragma once

#include <pthread.h>

#include <string>

namespace quillmar::platform {

// The label's last part, cut to the 15 characters a thread name holds, so a profile or `top -H`
// says which queue a busy thread serves.
inline void nameThisThread(const std::string& label) {
    const auto dot = label.rfind('.');
    const std::string name = label.substr(dot == std::string::npos ? 0 : dot + 1, 15);
    if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace quillmar::platform
