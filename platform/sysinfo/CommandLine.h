#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// A process's arguments as the kernel shows them ("/proc/<pid>/cmdline").
struct CommandLine {
    std::vector<std::string> arguments;

    // Each argument ends in a zero byte; the last one may not, when a process wrote over its
    // own arguments. A kernel thread has none.
    static CommandLine fromProcText(std::string_view text);

    // The arguments joined with single blanks, as "ps" shows them. Empty arguments at the end
    // (and the zero padding of a process that shortened its arguments) are left out.
    std::string joined() const;

    bool operator==(const CommandLine&) const = default;
};

}  // namespace quillmar::platform
