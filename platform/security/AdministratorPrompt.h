#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// One program to run as root once an administrator has agreed. The program and its arguments
// stay an argument list all the way: nothing is joined into shell text on the way.
struct AdministratorRequest {
    std::string executable;  // an absolute path
    std::vector<std::string> arguments;
    std::string prompt;  // why the password is asked for, shown where the system lets us

    bool operator==(const AdministratorRequest&) const = default;
};

// Asks an administrator for the right to run one program as root, and runs it.
class AdministratorPrompt {
public:
    virtual ~AdministratorPrompt() = default;
    // The program's standard output when it ran and exited with 0. Absent when the
    // administrator cancelled or refused, or the program could not run or failed.
    virtual std::optional<std::string> run(const AdministratorRequest& request) = 0;
};

}  // namespace quillmar::platform
