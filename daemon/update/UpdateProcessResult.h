#pragma once

#include <cstdint>
#include <string>

namespace quillmar::update {

// What a tool run through the installer's runner left behind.
struct UpdateProcessResult {
    std::int32_t exitCode = 0;   // the exit status, or the signal number of a child ended by one
    std::string standardOutput;  // decoded as UTF-8; empty when the bytes are not valid UTF-8
    std::string standardError;   // the same for standard error
    std::string combinedOutput;  // standard output, one line feed, standard error
};

}  // namespace quillmar::update
