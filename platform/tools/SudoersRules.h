#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillmar::platform {

// The part of sudoers that the `sudo` stand-in honours: command aliases and rules that let a
// user run exact command lines as root without a password:
//   Cmnd_Alias NAME = /path/to/program arg arg, /path/to/program arg
//   user ALL = (root) NOPASSWD: NAME, /path/to/program arg
// A line ending in a backslash goes on on the next one; "#" starts a comment. Anything else
// (rules that ask for a password, run as another user, or permit a command with any arguments
// or "ALL") permits nothing here.
class SudoersRules {
public:
    static SudoersRules parse(const std::string& text);

    // Whether `user` may run exactly `commandLine` (the program's path and its arguments, each
    // separated by one space) as root.
    bool permits(const std::string& user, const std::string& commandLine) const;

private:
    std::map<std::string, std::vector<std::string>> aliases_;
    std::vector<std::pair<std::string, std::vector<std::string>>> rules_;  // user and command lines
};

}  // namespace quillmar::platform
