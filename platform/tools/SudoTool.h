#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quillmar::platform {

// The `sudo` stand-in, installed as "/usr/bin/sudo" below a private host root, as the product
// uses sudo:
//   sudo -H -u USER COMMAND…   root (the daemon) runs a command as USER, with USER's home (below
//                              a private root, the root's one user home)
//   sudo -n COMMAND…           a user runs one of the command lines the host root's sudoers rules
//                              permit (its "/private/etc/sudoers.d") as root, without a password
// The host root is where this program lies ("<root>/usr/bin/sudo"), never what the environment
// says; to let a user run anything as root it must be installed set-user-ID root, it and every
// folder above it root's and unchanged by anyone else, like each rule file and the program run.
// The command's environment is made afresh (PATH, HOME, USER, LOGNAME, SUDO_USER, SUDO_UID, and
// QUILLMAR_ROOT below a private root). A command run as the caller's own user needs no rule.
class SudoTool {
public:
    struct Invocation {
        bool setHome = false;              // -H
        bool nonInteractive = false;       // -n: never ask for a password (there is none to ask)
        std::optional<std::string> user;   // -u; root without
        std::vector<std::string> command;  // the program's path first
    };

    // The process that asks: its real user and group, its effective user (root when installed
    // set-user-ID), and where its program lies.
    struct Caller {
        uid_t uid = 0;
        gid_t gid = 0;
        uid_t effectiveUID = 0;
        std::filesystem::path executable;
    };

    struct Plan {
        std::string program;
        std::vector<std::string> arguments;  // argv, the program first
        std::vector<std::string> environment;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

    static std::optional<Invocation> parse(const std::vector<std::string>& arguments);
    // "<root>/usr/bin/sudo" gives the root; absent for a program anywhere else.
    static std::optional<std::filesystem::path> hostRootOf(const std::filesystem::path& executable);
    // What would run and as whom, or why not.
    static std::variant<Plan, std::string> plan(const Invocation& invocation, const Caller& caller);

    // Plans and, when allowed, becomes the command (exec); otherwise reports on `err` and
    // answers the exit status (1 refused, 2 bad usage).
    static int run(const std::vector<std::string>& arguments, std::ostream& err);
};

}  // namespace quillmar::platform
