#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ConsoleLog.h"

namespace quillmar::platform {

// The variables a program was started with, as far as it may trust them. The apps are
// installed set-group-ID to the socket's group, so the kernel starts them in secure-execution
// mode; their user could otherwise point them at a folder of their own ("QUILLMAR_ROOT", a
// plug-in path) and have their own code run with that group. In that mode only the way to the
// user's session is believed (display, X authority, Wayland, runtime folder, session bus, home,
// locale): a desktop program needs it, and none of it names code to load or moves what the
// program trusts. Every other lookup answers absent.
class ProcessEnvironment {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

    ProcessEnvironment(Lookup lookup, bool secureExecution);

    // This process: its own variables and whether the kernel started it in secure-execution mode.
    static ProcessEnvironment current();

    bool secureExecution() const { return secureExecution_; }

    // The variable's value; absent when it is unset, and in secure-execution mode unless it is
    // one of the session's (isTrusted).
    std::optional<std::string> value(const std::string& name) const;

    // Where temporary files go: TMPDIR when it may be believed and names an absolute folder,
    // else "/tmp".
    std::filesystem::path temporaryFolder() const;

    // Whether a program in secure-execution mode believes the variable `name`.
    static bool isTrusted(std::string_view name);

    // The names among `names` that a program in secure-execution mode removes from its own
    // environment: all but what reaches the user's display, session bus and language.
    static std::vector<std::string> untrustedNames(const std::vector<std::string>& names);

    // First thing in the main of a set-group-ID program: in secure-execution mode removes every
    // untrusted variable from the process's environment (so neither a library such as Qt nor a
    // program it starts can be steered by one) and says once, on `log`, which were ignored.
    // Outside that mode it does nothing. Answers the names removed.
    static std::vector<std::string> dropUntrustedVariables(std::string_view program,
                                                           const ConsoleLog& log = ConsoleLog::standard());

private:
    Lookup lookup_;
    bool secureExecution_;
};

}  // namespace quillmar::platform
